structpf_filter <- function(params, x0 = NULL, equity, debt, maturity, seed, horizon = NULL, threads = 1,
                            particles = NULL) {
  call <- sys.call()
  if (!is.null(x0)) {
    x0 <- finite_series(x0, "x0", call)
  }
  equity <- finite_series(equity, "equity", call, not_negative = TRUE)
  terms <- observation_terms(params, length(equity), call)
  p <- model_params(terms$params, call)
  debt <- finite_series(debt, "debt", call, not_negative = TRUE)
  maturity <- finite_series(maturity, "maturity", call, not_negative = TRUE)
  seed <- seed_value(seed, call)
  horizon <- horizon_value(horizon, call)
  threads <- whole_number(threads, "threads", 1, .max_threads(), call)
  if (!is.null(particles)) {
    particles <- whole_number(particles, "particles", 3, .Machine$integer.max, call)
  }
  if (is.null(x0)) {
    if (is.null(particles)) {
      refuse(paste("particles must be given when x0 is left out: every particle then starts at the inversion of",
                   "the first observation"), call)
    }
    x0 <- numeric(0)
  } else {
    if (length(x0) < 3L) {
      refuse(sprintf("x0 must hold at least 3 particles, got %d", length(x0)), call)
    }
    if (!is.null(particles) && particles != length(x0)) {
      refuse(sprintf("particles is %d but x0 holds %d particles; they must be equal", particles, length(x0)), call)
    }
    particles <- length(x0)
  }
  equal_lengths(equity, debt, maturity, call)
  if (!length(x0) && !length(equity)) {
    refuse("equity must hold at least one observation when x0 is left out: the particles start at its inversion",
           call)
  }
  warn_of_units(list(equity = equity, debt = debt, maturity = maturity),
                if (length(terms$dt)) terms$dt else p[["dt"]], NULL, call)

  out <- as.data.frame(core_value(.filter_run(p, x0, particles, equity, debt, maturity, seed, horizon, threads,
                                              terms$dt, terms$r), call))
  stop_at <- .filter_stop(equity, debt, maturity, out$mean_asset_value)
  if (stop_at$observation > 0L) {
    warning(structure(class = c("structpf_filter_stopped_warning", "warning", "condition"),
                      list(message = stop_at$message, call = call, observation = stop_at$observation)))
  }
  out
}
