structpf_filter <- function(params, x0, equity, debt, maturity, seed, horizon = NULL, threads = 1) {
  call <- sys.call()
  p <- model_params(params, call)
  x0 <- finite_series(x0, "x0", call)
  equity <- finite_series(equity, "equity", call, not_negative = TRUE)
  debt <- finite_series(debt, "debt", call, not_negative = TRUE)
  maturity <- finite_series(maturity, "maturity", call, not_negative = TRUE)
  seed <- seed_value(seed, call)
  horizon <- horizon_value(horizon, call)
  threads <- whole_number(threads, "threads", 1, .max_threads(), call)
  if (length(x0) < 3L) {
    refuse(sprintf("x0 must hold at least 3 particles, got %d", length(x0)), call)
  }
  equal_lengths(equity, debt, maturity, call)
  warn_of_units(list(equity = equity, debt = debt, maturity = maturity), p[["dt"]], NULL, call)

  out <- as.data.frame(core_value(.filter_run(p, x0, equity, debt, maturity, seed, horizon, threads), call))
  stop_at <- .filter_stop(equity, debt, maturity, out$mean_asset_value)
  if (stop_at$observation > 0L) {
    warning(structure(class = c("structpf_filter_stopped_warning", "warning", "condition"),
                      list(message = stop_at$message, call = call, observation = stop_at$observation)))
  }
  out
}
