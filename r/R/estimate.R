structpf_estimate <- function(data, firm = NULL, r, dt, particles, seed, threads = NULL, start = NULL,
                              horizon = NULL) {
  call <- sys.call()
  series <- firm_data(data, call)
  r <- finite_number(r, "r", call)
  dt <- positive_number(dt, "dt", call)
  particles <- whole_number(particles, "particles", 3, .Machine$integer.max, call)
  seed <- seed_value(seed, call)
  threads <- if (is.null(threads)) 0L else whole_number(threads, "threads", 1, .max_threads(), call)
  start <- start_values(start, call)
  horizon <- horizon_value(horizon, call)

  if (is.null(firm)) {
    check_length(length(series$equity), NULL, call)
    columns <- core_value(.estimate_firm_run(series$equity, series$debt, series$maturity, r, dt, particles, seed,
                                             start, horizon), call)
    return(as.data.frame(columns, stringsAsFactors = FALSE))
  }

  if (!is.character(firm) || length(firm) != 1L || is.na(firm)) {
    refuse(sprintf("firm must be NULL or the name of a column of data, got %s", describe(firm)), call)
  }
  if (!firm %in% names(data)) {
    refuse(sprintf("firm names '%s', which is not a column of data; its columns are %s", firm,
                   paste(sprintf("'%s'", names(data)), collapse = ", ")), call)
  }
  ids <- data[[firm]]
  if (!is.atomic(ids) || !is.null(dim(ids))) {
    refuse(sprintf("data column '%s' must be a vector of firm names, got %s", firm, describe(ids)), call)
  }
  if (anyNA(ids)) {
    refuse(sprintf("data column '%s' has NA at row %d; every row needs a firm", firm, which(is.na(ids))[1L]), call)
  }
  # Firms in the order of their first row, each with its rows in data order.
  firms <- unique(ids)
  group <- match(ids, firms)
  labels <- as.character(firms)
  counts <- tabulate(group, length(firms))
  for (i in seq_along(firms)) {
    check_length(counts[i], labels[i], call)
  }

  out <- core_value(.estimate_panel_run(series$equity, series$debt, series$maturity, group, labels, r, dt,
                                        particles, seed, start, threads, horizon), call)
  # What the core printed or warned for a firm as a warning under its name,
  # and one warning that names the failures, which are also in the rows'
  # status and note.
  for (i in which(nzchar(out$console))) {
    warning(simpleWarning(sprintf("firm '%s': %s", labels[i], sub("\n$", "", out$console[i])), call))
  }
  failed <- which(out$columns$status != "ok")
  if (length(failed)) {
    warning(simpleWarning(sprintf("%d of %d firms failed: %s", length(failed), length(firms),
                                  paste(sprintf("'%s': %s", labels[failed], out$columns$note[failed]),
                                        collapse = "; ")), call))
  }
  # The firm column as the library names it, with the identifiers as they
  # were in data.
  result <- data.frame(firms, stringsAsFactors = FALSE)
  names(result) <- .estimate_column_names(TRUE)[1L]
  cbind(result, as.data.frame(out$columns, stringsAsFactors = FALSE))
}

# The columns equity, debt and maturity of the data frame, checked, as a
# list of three double vectors: positive and finite, as in a file of firm
# data.
firm_data <- function(data, call) {
  if (!is.data.frame(data)) {
    refuse(sprintf("data must be a data frame with the columns equity, debt and maturity, got %s",
                   describe(data)), call)
  }
  columns <- c("equity", "debt", "maturity")
  series <- lapply(columns, function(name) {
    if (!name %in% names(data)) {
      refuse(sprintf("data has no column '%s': expected the columns equity, debt and maturity", name), call)
    }
    finite_series(data[[name]], sprintf("data$%s", name), call, positive = TRUE)
  })
  names(series) <- columns
  series
}

# A firm has enough observations for the start values.
check_length <- function(n, firm, call) {
  if (n < 3L) {
    refuse(sprintf("%s %d observation%s; an estimation needs at least 3",
                   if (is.null(firm)) "data has" else sprintf("firm '%s' has", firm), n, if (n == 1L) "" else "s"),
           call)
  }
}

# Start values from a named list or named numeric vector with any of sigma,
# mu and delta: c(sigma, mu, delta), NA where none is given.
start_values <- function(start, call) {
  values <- c(sigma = NA_real_, mu = NA_real_, delta = NA_real_)
  if (is.null(start)) {
    return(values)
  }
  if (!(is.list(start) || is.numeric(start)) || length(start) > 0L && is.null(names(start))) {
    refuse(sprintf("start must be NULL or a named list or named numeric vector with any of sigma, mu and delta, got %s",
                   describe(start)), call)
  }
  for (name in names(start)) {
    if (!name %in% names(values)) {
      refuse(sprintf("start names '%s'; expected any of sigma, mu and delta", name), call)
    }
    if (sum(names(start) == name) > 1L) {
      refuse(sprintf("start gives '%s' %d times; expected it once", name, sum(names(start) == name)), call)
    }
    values[[name]] <- finite_number(start[[name]], paste("start", name), call)
  }
  problem <- .start_problem(values)
  if (nzchar(problem)) {
    refuse(paste("start", problem), call)
  }
  values
}
