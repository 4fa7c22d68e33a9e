# structpf_simulate: the columns, the path's first point, and the refusals.

test_that("a simulated firm starts at its asset value and keeps debt and maturity", {
  firm <- structpf_simulate(simulated_params, asset_value = 150, debt = 100, maturity = 1, observations = 5,
                            seed = 42)
  expect_named(firm, c("t", "equity", "debt", "maturity", "asset_value"))
  expect_equal(nrow(firm), 5L)
  # exp(log(V0)), which need not be V0 itself.
  expect_identical(firm$asset_value[1], exp(log(150)))
  expect_identical(firm$t, (0:4) * (1 / 250))
  expect_identical(firm$debt, rep(100, 5))
  expect_identical(firm$maturity, rep(1, 5))
  # Seeds fold as for the filter.
  expect_same_bits(structpf_simulate(simulated_params, 150, 100, 1, 5, 42 + 2^32)$equity, firm$equity)
  expect_false(identical(structpf_simulate(simulated_params, 150, 100, 1, 5, 43)$equity, firm$equity))
})

test_that("bad arguments are refused with a message naming them", {
  good <- list(params = simulated_params, asset_value = 150, debt = 100, maturity = 1, observations = 5, seed = 1)
  cases <- list(
    # the model's domain
    list(with_args(good, params = modifyList(simulated_params, list(sigma = 0))), "params sigma must be positive, got 0"),
    list(with_args(good, params = modifyList(simulated_params, list(dt = 0))), "params dt must be positive, got 0"),
    list(with_args(good, params = modifyList(simulated_params, list(sigma = -1))), "params sigma must not be negative"),
    list(with_args(good, params = modifyList(simulated_params, list(delta = -0.1))), "params delta must not be negative"),
    list(with_args(good, params = simulated_params[c("sigma", "r")]), "params has no 'mu'"),
    # the firm
    list(with_args(good, asset_value = 0), "asset_value must be positive, got 0"),
    list(with_args(good, debt = NA), "debt must be a single finite number, got NA"),
    list(with_args(good, maturity = c(1, 2)), "maturity must be a single finite number"),
    list(with_args(good, observations = 0), "observations must be a whole number from 1 to 2147483647, got 0"),
    list(with_args(good, observations = 2.5), "observations must be a whole number"),
    list(with_args(good, observations = 2^31), "observations must be a whole number"),
    list(with_args(good, seed = -Inf), "seed must be finite"))
  for (case in cases) {
    expect_error(do.call(structpf_simulate, case[[1]]), case[[2]], class = "structpf_argument_error")
  }
})
