# The R conditions of a run, from the report of the C++ side (see
# src/structpf_r.cpp): warnings first, then the failure if there was one,
# else the value.
core_value <- function(report, call) {
  # The core's only warning is the inversion's pass limit.
  for (text in report$warnings) {
    warning(structure(class = c("structpf_maxiter_warning", "warning", "condition"),
                      list(message = text, call = call)))
  }
  if (!is.null(report$bracket)) {
    stop(bracket_error(report$bracket, call))
  }
  if (!is.null(report$error)) {
    stop(simpleError(report$error, call))
  }
  report$value
}

# The failed inversion of the call value as a condition of its own class,
# carrying the call value at the upper end of the bracket, the equity value
# to be matched and the call value at the lower end.
bracket_error <- function(bracket, call) {
  structure(class = c("structpf_bracket_error", "error", "condition"),
            list(message = bracket$message, call = call, value_upper = bracket$value_upper,
                 equity = bracket$equity, value_lower = bracket$value_lower))
}
