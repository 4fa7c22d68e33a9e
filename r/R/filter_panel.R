structpf_filter_panel <- function(data, params, firm = "firm", particles, seed, r = NULL, dt = NULL,
                                  horizon = NULL, threads = 1, one_firm = FALSE, date = "date", sort = FALSE,
                                  steps = NULL, calendar = NULL, draws = NULL) {
  call <- sys.call()
  series <- firm_data(data, call)
  if (!nrow(data)) {
    refuse("data has no rows; expected at least one observation of each firm, to start its particles at", call)
  }
  particles <- whole_number(particles, "particles", 3, .Machine$integer.max, call)
  seed <- seed_value(seed, call)
  if (!is.null(r)) {
    r <- finite_number(r, "r", call)
  }
  if (!is.null(dt)) {
    dt <- positive_number(dt, "dt", call)
  }
  horizon <- horizon_value(horizon, call)
  threads <- whole_number(threads, "threads", 1, .max_threads(), call)
  draws <- panel_draws(params, draws, call)
  outputs <- c(.filter_column_names(), if (draws > 0) .interval_column_names())
  taken <- intersect(names(data), outputs)
  if (length(taken)) {
    refuse(sprintf("data already has a column named '%s', which the filter's output takes; expected another name for it",
                   taken[1L]), call)
  }
  one_firm <- flag_value(one_firm, "one_firm", call)
  sort <- flag_value(sort, "sort", call)
  refuse_one_firm(data, firm, one_firm, call)
  days <- sorting_days(data, date, missing(date), sort, call)
  groups <- firm_groups(data, firm, days, sort, call)
  # Every firm's parameters before any work: a firm without them is refused
  # at once.
  firm_params <- panel_params(params, groups$labels, r, dt, draws, call)
  counts <- step_counts(groups, steps, calendar, call)

  n_firms <- length(firm_params)
  columns <- lapply(outputs, function(name) rep(NaN, nrow(data)))
  names(columns) <- outputs
  failures <- character(0)
  for (i in seq_len(n_firms)) {
    place <- if (is.null(groups$labels)) "the firm" else sprintf("firm '%s'", groups$labels[i])
    p <- firm_params[[i]]
    if (is.null(p$values)) {
      failures <- c(failures, sprintf("%s: its estimation failed (%s)", place, p$note))
      next
    }
    # The firm's rows of data in time order; its results go back to them.
    rows <- groups$order[groups$group == i]
    dts <- if (is.null(counts)) numeric(0) else counts[groups$group == i] * p$values[["dt"]]
    report <- .filter_run(p$values, numeric(0), particles, series$equity[rows], series$debt[rows],
                          series$maturity[rows], seed, horizon, threads, dts, numeric(0))
    for (text in report$warnings) {
      warning(structure(class = c("structpf_maxiter_warning", "warning", "condition"),
                        list(message = sprintf("%s: %s", place, text), call = call)))
    }
    problem <- if (!is.null(report$bracket)) report$bracket$message else report$error
    if (!is.null(problem)) {
      failures <- c(failures, sprintf("%s: %s", place, problem))
      next
    }
    for (name in .filter_column_names()) {
      columns[[name]][rows] <- report$value[[name]]
    }
    if (draws > 0) {
      bands <- .filter_intervals_run(p$values, p$cells, particles, series$equity[rows], series$debt[rows],
                                     series$maturity[rows], seed, horizon, threads, draws, dts, numeric(0))
      problem <- if (!is.null(bands$bracket)) bands$bracket$message else bands$error
      if (!is.null(problem)) {
        failures <- c(failures, sprintf("%s: the intervals of V and pd: %s", place, problem))
        next
      }
      for (name in .interval_column_names()) {
        columns[[name]][rows] <- bands$value[[name]]
      }
    }
  }
  if (length(failures)) {
    warning(simpleWarning(sprintf("%d of %d firms not filtered: %s", length(failures), n_firms,
                                  paste(failures, collapse = "; ")), call))
  }
  out <- data
  for (name in outputs) {
    out[[name]] <- columns[[name]]
  }
  out
}

# The parameter draws of the intervals of V and pd: `draws` as given, else
# those a data frame of estimates with the estimates' covariance records (its
# column draws, else the default), else none.
panel_draws <- function(params, draws, call) {
  covariance <- FALSE
  if (is.data.frame(params)) {
    found <- .draw_columns(names(params))
    if (nzchar(found$problem)) {
      refuse(found$problem, call)
    }
    covariance <- found$covariance
  }
  if (is.null(draws)) {
    if (!covariance) {
      return(0L)
    }
    # The column as the program's file has it, read as numbers or as text.
    recorded <- if ("draws" %in% names(params)) unique(as.character(params$draws[!is.na(params$draws)])) else
      character(0)
    return(if (length(recorded) == 1L) whole_number(as.numeric(recorded), "params' draws", 0, .max_draws(), call)
           else .default_draws())
  }
  draws <- whole_number(draws, "draws", 0, .max_draws(), call)
  if (draws > 0 && !covariance) {
    refuse(if (is.data.frame(params))
      sprintf(paste("params has no covariance of the estimates (columns cov_lnsigma_lnsigma, ...), which draws = %d",
                    "draws the parameters from; re-run structpf_estimate to get it, or pass draws = 0"), draws) else
      sprintf(paste("draws = %d needs a data frame of estimates, whose covariance the parameters are drawn from;",
                    "expected structpf_estimate's result, or draws = 0"), draws), call)
  }
  draws
}

# Each firm's model parameters, in the order of `labels` (NULL: the data is
# one firm), as list(values, note, cells): values in the order the core takes
# them, or NULL with the estimation's note for a firm whose estimation failed;
# with draws, cells its row's columns that the draws take.
panel_params <- function(params, labels, r, dt, draws, call) {
  firm_column <- .estimate_column_names(TRUE)[1L]
  n <- if (is.null(labels)) 1L else length(labels)
  if (!is.data.frame(params)) {
    if (!(is.list(params) || is.numeric(params)) || is.null(names(params))) {
      refuse(sprintf(paste("params must be a data frame of estimates, one row per firm named in its column '%s',",
                           "or one set of parameters for every firm (a named list or named numeric vector), got %s"),
                     firm_column, describe(params)), call)
    }
    return(rep(list(list(values = one_set(params, r, dt, call))), n))
  }

  for (name in c("sigma", "mu", "delta")) {
    if (!name %in% names(params)) {
      refuse(sprintf("params has no column '%s'; expected the columns of structpf_estimate's result", name), call)
    }
  }
  if (is.null(labels) || !firm_column %in% names(params)) {
    # One row for every firm.
    if (nrow(params) != 1L) {
      refuse(sprintf(if (is.null(labels)) "with firm = NULL params must hold one row of estimates, got %d" else
                       paste0("params has no column '", firm_column, "' and %d rows; expected a row per firm ",
                              "named there, or one row for every firm"), nrow(params)), call)
    }
    at <- rep(1L, n)
  } else {
    keys <- as.character(params[[firm_column]])
    twice <- which(duplicated(keys))
    if (length(twice)) {
      refuse(sprintf("params has firm '%s' twice; expected one row per firm", keys[twice[1L]]), call)
    }
    at <- match(labels, keys)
    if (anyNA(at)) {
      refuse(sprintf("params has no estimate of firm '%s'; expected a row for every firm of data",
                     labels[which(is.na(at))[1L]]), call)
    }
  }
  status <- if ("status" %in% names(params)) as.character(params$status) else rep("ok", nrow(params))
  note <- if ("note" %in% names(params)) as.character(params$note) else rep("", nrow(params))
  given <- list(r = r, dt = dt)
  warned <- character(0)
  lapply(at, function(row) {
    if (!identical(status[row], "ok")) {
      return(list(values = NULL, note = note[row]))
    }
    values <- as.list(params[row, c("sigma", "mu", "delta"), drop = FALSE])
    for (name in names(given)) {
      recorded <- if (name %in% names(params)) params[[name]][row] else NULL
      if (is.null(given[[name]])) {
        if (is.null(recorded)) {
          refuse(sprintf("params has no column '%s'; expected %s = as an argument, or the column", name, name), call)
        }
        values[[name]] <- recorded
        next
      }
      # As the program does with a flag that differs from the settings its
      # estimates file records: the argument is taken, with a word.
      if (is.numeric(recorded) && !isTRUE(recorded == given[[name]]) && !name %in% warned) {
        warned <<- c(warned, name)
        warning(simpleWarning(sprintf("%s = %s where params records %s; filtering at the estimates with %s = %s",
                                      name, describe(given[[name]]), describe(recorded), name,
                                      describe(given[[name]])), call))
      }
      values[[name]] <- given[[name]]
    }
    values <- model_params(values, call)
    if (draws == 0) {
      return(list(values = values))
    }
    cells <- as.list(params[row, intersect(.draw_column_names(), names(params)), drop = FALSE])
    where <- if (firm_column %in% names(params)) sprintf("params, firm '%s'", params[[firm_column]][row]) else "params"
    problem <- .recorded_draws_problem(cells, values, where)
    if (nzchar(problem)) {
      refuse(problem, call)
    }
    list(values = values, cells = cells)
  })
}

# One set of parameters for every firm, with r and dt from the arguments
# where it has none; where it has them too, the two must agree.
one_set <- function(params, r, dt, call) {
  params <- as.list(params)
  given <- list(r = r, dt = dt)
  for (name in names(given)) {
    if (is.null(given[[name]])) {
      next
    }
    own <- params[names(params) == name]
    if (length(own) == 1L && !isTRUE(is.numeric(own[[1L]]) && length(own[[1L]]) == 1L && own[[1L]] == given[[name]])) {
      refuse(sprintf("params gives %s = %s but %s = %s was passed; expected one value of %s", name,
                     describe(own[[1L]]), name, describe(given[[name]]), name), call)
    }
    if (length(own) == 0L) {
      params[[name]] <- given[[name]]
    }
  }
  model_params(params, call)
}
