# The checks of every argument that comes from R. Each refusal is an error of
# class structpf_argument_error whose message names the argument, says what
# was wrong and what was expected, and is raised before any work starts. The
# C++ side then only ever sees plain, finite doubles.

# Signals an argument error in the call of the exported function.
refuse <- function(message, call) {
  stop(structure(class = c("structpf_argument_error", "error", "condition"),
                 list(message = message, call = call)))
}

# A short description of what was given, for messages: the value itself when
# it is a single number or string, its type and length otherwise.
describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.factor(x)) {
    return(sprintf("a factor of length %d", length(x)))
  }
  if (length(dim(x)) > 1L) {
    return(sprintf("a %s %s of dimensions %s", typeof(x), if (length(dim(x)) == 2L) "matrix" else "array",
                   paste(dim(x), collapse = " x ")))
  }
  if (is.atomic(x) && length(x) == 1L) {
    if (is.character(x)) {
      return(if (is.na(x)) "NA" else sprintf("\"%s\"", x))
    }
    if (is.numeric(x)) {
      return(format(x, digits = 15L))
    }
    return(sprintf("%s (%s)", format(x), typeof(x)))
  }
  sprintf("a %s of length %d", if (is.atomic(x)) paste(typeof(x), "vector") else class(x)[1L], length(x))
}

# One finite number: integer or double, of length one.
finite_number <- function(x, what, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    refuse(sprintf("%s must be a single finite number, got %s", what, describe(x)), call)
  }
  x <- as.double(x)
  if (!is.finite(x)) {
    refuse(sprintf("%s must be finite, got %s", what, describe(x)), call)
  }
  x
}

positive_number <- function(x, what, call) {
  x <- finite_number(x, what, call)
  if (!(x > 0)) {
    refuse(sprintf("%s must be positive, got %s", what, describe(x)), call)
  }
  x
}

# A whole number within [lowest, highest], returned as an integer.
whole_number <- function(x, what, lowest, highest, call) {
  x <- finite_number(x, what, call)
  if (x != trunc(x) || x < lowest || x > highest) {
    refuse(sprintf("%s must be a whole number from %s to %s, got %s", what, format(lowest), format(highest),
                   describe(x)), call)
  }
  as.integer(x)
}

# TRUE or FALSE, or a refusal naming the argument.
flag_value <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    refuse(sprintf("%s must be TRUE or FALSE, got %s", name, describe(x)), call)
  }
  x
}

# A numeric vector (integer or double; no factor, logical or character) of
# finite values, as doubles: none negative when `not_negative` (equity and
# debt values, maturities), every one positive when `positive` (the same in a
# data frame, as in a file of firm data).
finite_series <- function(x, what, call, not_negative = FALSE, positive = FALSE) {
  # A matrix with one row or one column is a vector too.
  if (!is.numeric(x) || sum(dim(x) > 1L) > 1L) {
    refuse(sprintf("%s must be a numeric vector, got %s", what, describe(x)), call)
  }
  if (length(x) > .Machine$integer.max) {
    refuse(sprintf("%s holds %.0f values, more than the %d the filter can index", what, length(x),
                   .Machine$integer.max), call)
  }
  x <- as.double(x)
  bad <- which(!is.finite(x))
  if (length(bad)) {
    refuse(sprintf("%s must hold finite values, but %s[%d] is %s", what, what, bad[1L], format(x[bad[1L]])), call)
  }
  if (not_negative && any(x < 0)) {
    first <- which(x < 0)[1L]
    refuse(sprintf("%s must not hold negative values, but %s[%d] is %s", what, what, first, describe(x[first])), call)
  }
  if (positive && any(x <= 0)) {
    first <- which(x <= 0)[1L]
    refuse(sprintf("%s must hold positive values, but %s[%d] is %s", what, what, first, describe(x[first])), call)
  }
  x
}

# The seed: a single finite number, truncated toward zero, which must then
# convert to a signed 64-bit integer; the core folds it to its low 32 bits.
seed_value <- function(x, call) {
  x <- finite_number(x, "seed", call)
  t <- trunc(x)
  if (!.seed_in_range(t)) {
    refuse(sprintf("seed must lie in [-2^63, 2^63) once truncated, got %s", describe(x)), call)
  }
  t
}

# The model parameters from a named list or a named numeric vector, in the
# order the core takes them, as the core's table names them (sigma, r, mu, dt,
# delta) and with its rule of which may not be negative: a volatility, a time
# step and a standard deviation, for which zero is the model's own limit.
# Other names are left alone; a name given twice is refused, as it is
# ambiguous.
model_params <- function(params, call) {
  fields <- .model_param_fields()
  last <- length(fields$name)
  expected <- sprintf("a named list or a named numeric vector with %s and %s",
                      paste(fields$name[-last], collapse = ", "), fields$name[last])
  if (!(is.list(params) || is.numeric(params)) || is.data.frame(params) && nrow(params) != 1L ||
      is.null(names(params))) {
    refuse(sprintf("params must be %s, got %s", expected, describe(params)), call)
  }
  not_negative <- fields$not_negative
  names(not_negative) <- fields$name
  vapply(fields$name, function(name) {
    at <- which(names(params) == name)
    if (length(at) == 0L) {
      refuse(sprintf("params has no '%s': expected %s", name, expected), call)
    }
    if (length(at) > 1L) {
      refuse(sprintf("params gives '%s' %d times; expected it once", name, length(at)), call)
    }
    value <- finite_number(params[[at]], paste("params", name), call)
    if (not_negative[[name]] && value < 0) {
      refuse(sprintf("params %s must not be negative, got %s", name, describe(value)), call)
    }
    value
  }, numeric(1))
}

# equity, debt and maturity of one firm: equally long.
equal_lengths <- function(equity, debt, maturity, call) {
  if (length(debt) != length(equity) || length(maturity) != length(equity)) {
    refuse(sprintf("equity, debt and maturity must have equal lengths, got %d, %d and %d", length(equity),
                   length(debt), length(maturity)), call)
  }
}

# The horizon of the credit measures: NULL for each observation's own
# maturity (NaN to the core), else a positive finite number.
horizon_value <- function(horizon, call) {
  if (is.null(horizon)) NaN else positive_number(horizon, "horizon", call)
}

# rate_unit: "decimal" (0.03) or "percent" (3).
rate_unit_value <- function(unit, call) {
  if (!is.character(unit) || length(unit) != 1L || is.na(unit) || !unit %in% c("decimal", "percent")) {
    refuse(sprintf("rate_unit must be \"decimal\" or \"percent\", got %s", describe(unit)), call)
  }
  unit
}

# Rates given in `unit` as the decimals the core takes: each a rate, a
# decimal beyond 1 in absolute value looking like a percent.
rates_value <- function(values, unit, what, call) {
  out <- .rates_run(values, unit, what)
  if (nzchar(out$problem)) {
    refuse(out$problem, call)
  }
  out$values
}

# A value of every row of data, or one per row: a number, the name of a
# column of data, or a numeric vector of one per row; as doubles, one or
# nrow(data) of them, finite (and positive where `positive`).
per_row_value <- function(x, data, what, call, positive = FALSE) {
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    if (!x %in% names(data)) {
      refuse(sprintf("%s names '%s', which is not a column of data; its columns are %s", what, x,
                     paste(sprintf("'%s'", names(data)), collapse = ", ")), call)
    }
    return(finite_series(data[[x]], sprintf("data$%s", x), call, positive = positive))
  }
  if (length(x) == 1L) {
    return(if (positive) positive_number(x, what, call) else finite_number(x, what, call))
  }
  values <- finite_series(x, what, call, positive = positive)
  if (length(values) != nrow(data)) {
    refuse(sprintf("%s must be a number, the name of a column of data or one value per row of data (%d), got %d values",
                   what, nrow(data), length(values)), call)
  }
  values
}

# dt and r of params where they come one per observation (a vector of n > 1
# values): list(params, dt, r), dt and r numeric(0) where params gives one
# number, and params with those replaced by 0, which the core does not read
# then.
observation_terms <- function(params, n, call) {
  terms <- list(params = params, dt = numeric(0), r = numeric(0))
  if (!is.list(params) || is.null(names(params))) {
    return(terms)
  }
  for (name in c("dt", "r")) {
    at <- which(names(params) == name)
    if (length(at) == 1L && length(params[[at]]) > 1L) {
      values <- finite_series(params[[at]], paste("params", name), call, not_negative = name == "dt")
      if (length(values) != n) {
        refuse(sprintf("params %s holds %d values; expected %d, one per equity value (or one number)", name,
                       length(values), n), call)
      }
      terms[[name]] <- values
      terms$params[[at]] <- 0
    }
  }
  terms
}
