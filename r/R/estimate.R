structpf_estimate <- function(data, firm = NULL, r, dt, particles, seed, threads = NULL, start = NULL,
                              horizon = NULL, min_observations = NULL, one_firm = FALSE, date = "date",
                              sort = FALSE, rate_unit = "decimal", draws = NULL, steps = NULL,
                              calendar = NULL) {
  call <- sys.call()
  series <- firm_data(data, call)
  # One number, or one per row: the core takes the number, or NaN and the
  # row's own.
  r <- rates_value(per_row_value(r, data, "r", call), rate_unit_value(rate_unit, call), "r", call)
  dt <- per_row_value(dt, data, "dt", call, positive = TRUE)
  rs <- if (length(r) == 1L) numeric(0) else r
  dts <- if (length(dt) == 1L) numeric(0) else dt
  r <- if (length(r) == 1L) r else NaN
  dt <- if (length(dt) == 1L) dt else NaN
  particles <- whole_number(particles, "particles", 3, .Machine$integer.max, call)
  seed <- seed_value(seed, call)
  threads <- if (is.null(threads)) 0L else whole_number(threads, "threads", 1, .max_threads(), call)
  start <- start_values(start, call)
  horizon <- horizon_value(horizon, call)
  draws <- if (is.null(draws)) .default_draws() else whole_number(draws, "draws", 0, .max_draws(), call)
  minimum <- min_observations_value(min_observations, call)
  one_firm <- flag_value(one_firm, "one_firm", call)
  sort <- flag_value(sort, "sort", call)
  refuse_one_firm(data, firm, one_firm, call)
  days <- sorting_days(data, date, missing(date), sort, call)
  groups <- firm_groups(data, firm, days, sort, call)
  series <- lapply(series, `[`, groups$order)
  if (length(rs)) rs <- rs[groups$order]
  if (length(dts)) dts <- dts[groups$order]
  counts <- step_counts(groups, steps, calendar, call, own_dt = length(dts) > 0)
  if (!is.null(counts)) {
    # Every row's own step, those of one step repeating dt (the same bits).
    dts <- counts * dt
    dt <- NaN
  }

  if (is.null(firm)) {
    n <- length(series$equity)
    check_one_firm(series, if (length(dts)) dts else dt, minimum, "an estimation", call)
    out <- core_value(.estimate_firm_run(series$equity, series$debt, series$maturity, r, dt, particles, seed,
                                         start, horizon, draws, dts, rs), call)
    result <- as.data.frame(out$columns, stringsAsFactors = FALSE)
    if (!is.null(groups$days)) {
      result <- cbind(date_span(groups$days[1L], groups$days[n]), result)
    }
    # The inverse of the observed information in (ln sigma, mu, ln delta),
    # for structpf_filter()'s draws.
    attr(result, "covariance") <- matrix(out$covariance, 3L, 3L, byrow = TRUE,
                                         dimnames = rep(list(c("ln_sigma", "mu", "ln_delta")), 2L))
    return(result)
  }

  firms <- groups$firms
  group <- groups$group
  labels <- groups$labels
  for (i in seq_along(firms)) {
    rows <- group == i
    warn_of_units(lapply(series, `[`, rows), if (length(dts)) dts[rows] else dt, labels[i], call)
  }

  out <- core_value(.estimate_panel_run(series$equity, series$debt, series$maturity, group, labels, r, dt,
                                        particles, seed, start, threads, horizon, minimum, draws, dts, rs),
                    call)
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
  if (!is.null(groups$days)) {
    counts <- tabulate(group, length(firms))
    ends <- cumsum(counts)
    result <- cbind(result, date_span(groups$days[ends - counts + 1L], groups$days[ends]))
  }
  cbind(result, as.data.frame(out$columns, stringsAsFactors = FALSE))
}

# A frame taken for one firm (firm = NULL) is refused when a column of a
# firm-like name holds several firms, unless one_firm says it is one; this
# comes before the dates, whose refusal (a date twice) would hide the
# mistake. one_firm = TRUE is for firm = NULL only.
refuse_one_firm <- function(data, firm, one_firm, call) {
  if (is.null(firm)) {
    if (!one_firm) {
      refuse_chained_firms(data, call)
    }
  } else if (one_firm) {
    refuse(sprintf("one_firm = TRUE is for firm = NULL, not with firm = %s, which names each row's firm",
                   describe(firm)), call)
  }
}

# The firms of data: for firm = NULL one firm, else the column of data named
# by `firm`, checked, with the firms in the order of their first row
# (`firms`, the identifiers as they were, and `labels`, their text). `order`
# holds the rows of data firm by firm and `group` the firm of each of them
# (an index into firms; all 1 for one firm). With dates (`days`, each row's
# day number, or NULL) a firm's rows may stand anywhere in data (sorted by
# date, then firm): they are gathered and put in date order, or refused out
# of order unless `sort`, and `days` comes back in the new order. Without
# dates each firm's rows are in data order, and a firm in two runs of rows
# is refused.
firm_groups <- function(data, firm, days, sort, call) {
  if (is.null(firm)) {
    n <- nrow(data)
    order <- if (is.null(days)) seq_len(n) else rows_by_date(days, rep(1L, n), NULL, sort, call)
    return(list(firms = NULL, labels = NULL, group = rep(1L, n), order = order,
                days = if (is.null(days)) NULL else days[order]))
  }
  if (!is.character(firm) || length(firm) != 1L || is.na(firm)) {
    refuse(sprintf("firm must be NULL or the name of a column of data, got %s", describe(firm)), call)
  }
  if (!firm %in% names(data)) {
    refuse(sprintf("firm names '%s', which is not a column of data; its columns are %s%s", firm,
                   paste(sprintf("'%s'", names(data)), collapse = ", "), case_hint(names(data), firm)), call)
  }
  ids <- data[[firm]]
  if (!is.atomic(ids) || !is.null(dim(ids))) {
    refuse(sprintf("data column '%s' must be a vector of firm names, got %s", firm, describe(ids)), call)
  }
  if (anyNA(ids)) {
    refuse(sprintf("data column '%s' has NA at row %d; every row needs a firm", firm, which(is.na(ids))[1L]), call)
  }
  if (is.double(ids)) {
    numeric <- .numeric_ids_warning(firm, ids)
    if (nzchar(numeric)) {
      warning(structure(class = c("structpf_firm_ids_warning", "warning", "condition"),
                        list(message = numeric, call = call)))
    }
  }
  firms <- unique(ids)
  group <- match(ids, firms)
  labels <- as.character(firms)
  if (is.null(days)) {
    split <- .split_firm(group, labels)
    if (nzchar(split)) {
      refuse(split, call)
    }
    order <- seq_along(group)
  } else {
    order <- rows_by_date(days, group, labels, sort, call)
    days <- days[order]
  }
  list(firms = firms, labels = labels, group = group[order], order = order, days = days)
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
      refuse(sprintf("data has no column '%s'%s: expected the columns equity, debt and maturity", name,
                     case_hint(names(data), name)), call)
    }
    finite_series(data[[name]], sprintf("data$%s", name), call, positive = TRUE)
  })
  names(series) <- columns
  series
}

# ", of which 'Equity' differs only in case (names are matched exactly)"
# when a column's name differs from the one wanted only in case, else "".
case_hint <- function(columns, name) {
  near <- columns[tolower(columns) == tolower(name)]
  if (length(near)) sprintf(", of which '%s' differs only in case (names are matched exactly)", near[1L]) else ""
}

# min_observations: NULL for the library's default, else a whole number
# from 3 up.
min_observations_value <- function(min_observations, call) {
  if (is.null(min_observations)) .default_min_observations() else
    whole_number(min_observations, "min_observations", 3, .Machine$integer.max, call)
}

# One firm's series before it is estimated or sampled (`purpose`: "an
# estimation", "a posterior"), after refuse_one_firm: refused when it has
# fewer than `minimum` observations; a warning of each unit that looks wrong.
check_one_firm <- function(series, dt, minimum, purpose, call) {
  n <- length(series$equity)
  if (n < minimum) {
    refuse(sprintf("data has %s (min_observations lowers it, down to 3)", .too_few_observations(n, minimum, purpose)),
           call)
  }
  warn_of_units(series, dt, NULL, call)
}

# A frame taken for one firm is refused when a column of a firm-like name
# holds several firms (the library's rule).
refuse_chained_firms <- function(data, call) {
  like <- which(.firm_like(names(data)))
  counts <- integer(length(names(data)))
  for (i in like) {
    counts[i] <- length(unique(data[[i]]))
  }
  refusal <- .chained_firms(names(data), counts)
  if (nzchar(refusal)) {
    refuse(refusal, call)
  }
}

# The library's warnings of units that look wrong, for one firm (named, or
# NULL), each a warning of class structpf_units_warning.
warn_of_units <- function(series, dt, firm, call) {
  for (text in .unit_warnings(series$equity, series$debt, series$maturity, dt)) {
    message <- if (is.null(firm)) text else sprintf("firm '%s': %s", firm, text)
    warning(structure(class = c("structpf_units_warning", "warning", "condition"),
                      list(message = message, call = call)))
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
