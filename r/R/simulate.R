structpf_simulate <- function(params, asset_value, debt, maturity, observations, seed) {
  call <- sys.call()
  p <- model_params(params, call)
  # The domain of the command-line program's simulate: model_params has
  # already refused a negative delta.
  if (!(p[["sigma"]] > 0)) {
    refuse(sprintf("params sigma must be positive, got %s", describe(p[["sigma"]])), call)
  }
  if (!(p[["dt"]] > 0)) {
    refuse(sprintf("params dt must be positive, got %s", describe(p[["dt"]])), call)
  }
  asset_value <- positive_number(asset_value, "asset_value", call)
  debt <- positive_number(debt, "debt", call)
  maturity <- positive_number(maturity, "maturity", call)
  observations <- whole_number(observations, "observations", 1, .Machine$integer.max, call)
  seed <- seed_value(seed, call)

  firm <- core_value(.simulate_run(p, asset_value, debt, maturity, observations, seed), call)
  data.frame(t = (seq_len(observations) - 1) * p[["dt"]], equity = firm$equity, debt = firm$debt,
             maturity = firm$maturity, asset_value = firm$asset_value)
}
