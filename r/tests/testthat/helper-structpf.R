# The 64-bit patterns of doubles, for comparisons that must hold bit for bit
# (identical() would take 0 and -0, or two different NaNs, as equal).
bits <- function(x) writeBin(as.double(x), raw(), endian = "little")

expect_same_bits <- function(object, expected) {
  expect_identical(bits(object), bits(expected))
}

# The command-line program of the build tree, which ctest names in
# STRUCTPF_CLI; tests that compare with it are skipped without it.
cli_program <- function() {
  program <- Sys.getenv("STRUCTPF_CLI")
  if (!nzchar(program) || !file.exists(program)) {
    skip("STRUCTPF_CLI does not name the command-line program (set by ctest)")
  }
  program
}

# Runs the program and returns its standard output; fails the test on a
# nonzero exit.
run_cli <- function(...) {
  args <- vapply(list(...), function(a) if (is.character(a)) a else sprintf("%.17g", a), "")
  out <- suppressWarnings(system2(cli_program(), shQuote(args), stdout = TRUE, stderr = FALSE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop(sprintf("structpf %s exited with %d", paste(args, collapse = " "), status))
  }
  out
}

# A CSV file of the program, every cell as text: the numbers are read with
# the library's own reader, which is correctly rounded, so that no decimal
# rounding of R's comes between the two.
read_cli_csv <- function(path) {
  table <- utils::read.csv(path, colClasses = "character", check.names = FALSE)
  table
}

cli_numbers <- function(column) structpf:::.parse_numbers(column)

# Writes a data frame for the program: 17 significant digits read back as
# the same doubles.
write_cli_csv <- function(frame, path) {
  text <- lapply(frame, function(column) if (is.double(column)) sprintf("%.17g", column) else column)
  utils::write.csv(as.data.frame(text, check.names = FALSE), path, row.names = FALSE, quote = FALSE)
}

# The firm of the golden runs of the filter's unit tests, whose values come
# from an independent implementation of the whole filter.
golden_params <- list(sigma = 0.25, r = 0.03, mu = 0.08, dt = 1 / 250, delta = 0.005)
golden_equity <- c(30.8, 31.5, 30.1, 32.6, 1e6, 31.0)
golden_debt <- c(70, 70, 71, 69.5, 70, 70)
golden_maturity <- c(1, 0.996, 0.992, 0.988, 0.984, 0.98)
golden_x0 <- function(M) log(100) + 0.03 * sin(1.7 * (seq_len(M) - 1) + 0.3)

# A simulated firm for estimations.
simulated_params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)

# `args` with the named elements of ... put in place, whole (modifyList would
# merge a list or data frame into the one it replaces).
with_args <- function(args, ...) {
  changes <- list(...)
  args[names(changes)] <- changes
  args
}

# Sends SIGINT to a callr child once it has written "estimating" (and half a
# second more, so that the estimation is under way), then waits up to
# `seconds` for it to end.
interrupt_once_estimating <- function(child, seconds) {
  polls <- 0
  while (!grepl("estimating", child$read_output()) && polls < 600) {
    Sys.sleep(0.1)
    polls <- polls + 1
  }
  Sys.sleep(0.5)
  child$interrupt()
  child$wait(seconds * 1000)
}
