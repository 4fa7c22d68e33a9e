structpf_filter <- function(params, x0 = NULL, equity, debt, maturity, seed, horizon = NULL, threads = 1,
                            particles = NULL, draws = 0, covariance = NULL) {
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
  draws <- whole_number(draws, "draws", 0, .max_draws(), call)
  covariance <- draws_covariance(covariance, draws, p, call)
  equal_lengths(equity, debt, maturity, call)
  if (!length(x0) && !length(equity)) {
    refuse("equity must hold at least one observation when x0 is left out: the particles start at its inversion",
           call)
  }
  warn_of_units(list(equity = equity, debt = debt, maturity = maturity),
                if (length(terms$dt)) terms$dt else p[["dt"]], NULL, call)

  out <- as.data.frame(core_value(.filter_run(p, x0, particles, equity, debt, maturity, seed, horizon, threads,
                                              terms$dt, terms$r, draws, covariance), call))
  stop_at <- .filter_stop(equity, debt, maturity, out$mean_asset_value)
  if (stop_at$observation > 0L) {
    warning(structure(class = c("structpf_filter_stopped_warning", "warning", "condition"),
                      list(message = stop_at$message, call = call, observation = stop_at$observation)))
  }
  out
}

# The covariance of (ln sigma, mu, ln delta) that `draws` parameter draws
# around p are made with, as its 9 values row by row: a 3 x 3 numeric matrix
# (such as attr(structpf_estimate(...), "covariance")), finite, symmetric to
# rounding and positive definite, checked whenever given; none for no draws.
draws_covariance <- function(covariance, draws, p, call) {
  if (is.null(covariance)) {
    if (draws > 0L) {
      refuse(sprintf(paste("draws = %d needs covariance, the 3 x 3 covariance of (ln sigma, mu, ln delta) the",
                           "parameters are drawn with, such as attr(fit, \"covariance\") of structpf_estimate()"),
                     draws), call)
    }
    return(NULL)
  }
  if (!is.numeric(covariance) || !identical(dim(covariance), c(3L, 3L))) {
    refuse(sprintf("covariance must be a 3 x 3 numeric matrix in (ln sigma, mu, ln delta), got %s",
                   describe(covariance)), call)
  }
  values <- as.vector(t(covariance)) + 0
  fault <- .covariance_fault(values)
  if (nzchar(fault)) {
    refuse(paste("covariance", fault), call)
  }
  if (draws > 0L) {
    fault <- .draw_centre_fault(p[["sigma"]], p[["mu"]], p[["delta"]])
    if (nzchar(fault)) {
      refuse(paste("with draws, params", fault), call)
    }
  }
  values
}
