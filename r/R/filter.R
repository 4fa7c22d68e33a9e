structpf_filter <- function(params, x0, equity, debt, maturity, seed, horizon = NULL, threads = 1) {
  call <- sys.call()
  x0 <- finite_series(x0, "x0", call)
  equity <- finite_series(equity, "equity", call, not_negative = TRUE)
  terms <- observation_terms(params, length(equity), call)
  p <- model_params(terms$params, call)
  debt <- finite_series(debt, "debt", call, not_negative = TRUE)
  maturity <- finite_series(maturity, "maturity", call, not_negative = TRUE)
  seed <- seed_value(seed, call)
  horizon <- horizon_value(horizon, call)
  threads <- whole_number(threads, "threads", 1, .max_threads(), call)
  if (length(x0) < 3L) {
    refuse(sprintf("x0 must hold at least 3 particles, got %d", length(x0)), call)
  }
  equal_lengths(equity, debt, maturity, call)

  as.data.frame(core_value(.filter_run(p, x0, equity, debt, maturity, seed, horizon, threads, terms$dt, terms$r), call))
}
