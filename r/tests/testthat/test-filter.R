# structpf_filter: the golden runs, the credit measures, the seed's folding,
# the forms params takes, the threads, the cloud left out, the failed
# inversion, the warning, and the refusals.

credit_columns <- c("ess", "asset_value_q05", "asset_value_q50", "asset_value_q95", "dd", "pd", "pd_rn")

# The longest golden run stops early, which is warned of (tested below).
golden_run <- function(M, seed, n) {
  withCallingHandlers(
    structpf_filter(golden_params, golden_x0(M), golden_equity[1:n], golden_debt[1:n], golden_maturity[1:n], seed),
    structpf_filter_stopped_warning = function(w) invokeRestart("muffleWarning"))
}

test_that("the golden runs come out bit for bit", {
  # The golden values of the filter's C++ unit tests (GoldenRuns), written
  # there by an independent implementation of the filter in IEEE double.
  # Observation 5 of the longest run jumps to an equity value no particle can
  # explain: the run stops there.
  cases <- list(
    list(M = 3, seed = 1,
         loglik = c("-0x1.14c7d727c00a4p+1", "-0x1.704d277b7f779p+0", "-0x1.628ea54421a7cp+0", "-0x1.926b80e7c56f3p+0"),
         meanv = c("0x1.88a37f9ddcbdbp+6", "0x1.8bccde6b7c893p+6", "0x1.898c69a0fe618p+6", "0x1.8de92df1cd085p+6")),
    list(M = 24, seed = 56,
         loglik = c("-0x1.10036defd3629p+1", "-0x1.769b4072ea32ap+0", "-0x1.5c6d8da1d92f8p+0", "-0x1.9c95a2eeca67bp+0"),
         meanv = c("0x1.883227c0e7e7fp+6", "0x1.8b935166ebf81p+6", "0x1.89a0bcdbfb868p+6", "0x1.8e4d970e18523p+6")),
    list(M = 24, seed = -1,
         loglik = c("-0x1.0c130e42036ccp+1", "-0x1.701114e3b407cp+0", "-0x1.5e64357ffe170p+0", "-0x1.9f2faefbfb1bfp+0",
                    "-Inf", "-Inf"),
         meanv = c("0x1.88752005d87c8p+6", "0x1.8b81bdf3d5aedp+6", "0x1.8964ab7846b7cp+6", "0x1.8e35bd368d030p+6",
                   "-9999", "-9999")),
    # 500 particles: an inversion grid of 25 points.
    list(M = 500, seed = 12, loglik = c("-0x1.0543acb535947p+1", "-0x1.6ef02e3c17c9ep+0"),
         meanv = c("0x1.885dea5f36f1bp+6", "0x1.8b5b8aab97130p+6")))
  for (case in cases) {
    out <- golden_run(case$M, case$seed, length(case$loglik))
    expect_s3_class(out, "data.frame")
    expect_named(out, c("loglik", "mean_asset_value", credit_columns))
    # R reads hexadecimal text exactly.
    expect_same_bits(out$loglik, as.numeric(case$loglik))
    expect_same_bits(out$mean_asset_value, as.numeric(case$meanv))
  }
})

test_that("the credit measures describe the filtered cloud, and are NaN from an early stop on", {
  M <- 24
  out <- golden_run(M, -1, 6)
  live <- out[1:4, ]
  expect_true(all(is.finite(unlist(live[credit_columns]))))
  expect_true(all(live$ess >= 1 & live$ess <= M))
  expect_true(all(live$asset_value_q05 <= live$asset_value_q50 & live$asset_value_q50 <= live$asset_value_q95))
  expect_true(all(live$asset_value_q05 <= live$mean_asset_value & live$mean_asset_value <= live$asset_value_q95))
  expect_true(all(live$pd >= 0 & live$pd <= 1 & live$pd_rn >= 0 & live$pd_rn <= 1))
  # The weights of observation 5 sum to zero: the run stops there, and a
  # classed warning says where.
  expect_true(all(is.nan(unlist(out[5:6, credit_columns]))))
  stopped <- tryCatch(structpf_filter(golden_params, golden_x0(M), golden_equity[1:6], golden_debt[1:6],
                                      golden_maturity[1:6], -1),
                      structpf_filter_stopped_warning = function(w) w)
  expect_identical(stopped$observation, 5L)
  expect_match(conditionMessage(stopped), "^the filter stopped at observation 5 of 6, equity ")
  expect_identical(conditionCall(stopped)[[1]], as.name("structpf_filter"))

  # No horizon is each observation's maturity; another horizon moves dd and
  # the default probabilities, not the cloud.
  run <- function(horizon) {
    structpf_filter(golden_params, golden_x0(M), golden_equity[1:4], golden_debt[1:4], rep(1, 4), 7, horizon)
  }
  at_maturity <- run(NULL)
  expect_identical(run(1), at_maturity)
  half <- run(0.5)
  for (column in c("loglik", "mean_asset_value", "ess", "asset_value_q05", "asset_value_q50", "asset_value_q95")) {
    expect_same_bits(half[[column]], at_maturity[[column]])
  }
  expect_false(identical(half$dd, at_maturity$dd))
})

test_that("the seed is truncated toward zero and folded to its low 32 bits", {
  run <- function(seed) golden_run(24, seed, 4)
  want <- run(-1)
  # The same 32 bits: -1 and 2^32 - 1; -1.9 truncates to -1; 2^40 - 1 has
  # the low word 0xffffffff; 2^63 - 1024 is the largest double below 2^63.
  for (seed in list(2^32 - 1, -1.9, 2^40 - 1, -2^40 - 1 + 2^32, -1L)) {
    expect_same_bits(run(seed)$loglik, want$loglik)
  }
  expect_same_bits(run(7.99)$loglik, run(7)$loglik)
  expect_same_bits(run(-2^63)$loglik, run(0)$loglik)
  expect_same_bits(run(2^63 - 1024)$loglik, run(-1024)$loglik)
  expect_false(identical(bits(run(7)$loglik), bits(run(8)$loglik)))
})

test_that("params may be a named list or vector, in any order, with other names", {
  want <- golden_run(24, 7, 4)
  forms <- list(unlist(golden_params), rev(golden_params), c(golden_params, particles = 24, note = "x"),
                as.list(c(sigma = 0.25, r = 0.03, mu = 0.08, dt = 0.004, delta = 0.005)))
  for (params in forms) {
    out <- structpf_filter(params, golden_x0(24), golden_equity[1:4], golden_debt[1:4], golden_maturity[1:4], 7)
    expect_same_bits(out$loglik, want$loglik)
    expect_same_bits(out$mean_asset_value, want$mean_asset_value)
  }
  # A matrix of one column is a vector; integers are numbers like any other.
  out <- structpf_filter(golden_params, matrix(golden_x0(24), ncol = 1), golden_equity[1:4], golden_debt[1:4],
                         golden_maturity[1:4], 7)
  expect_same_bits(out$loglik, want$loglik)
  out <- structpf_filter(golden_params, golden_x0(24), c(31L, 32L), c(70L, 70L), c(1L, 1L), 7L)
  expect_same_bits(out$loglik,
                   structpf_filter(golden_params, golden_x0(24), c(31, 32), c(70, 70), c(1, 1), 7)$loglik)
})

test_that("params dt and r may be one per observation", {
  p <- as.list(golden_params)
  n <- 4L
  run <- function(params) {
    structpf_filter(params, golden_x0(24), golden_equity[1:n], golden_debt[1:n], golden_maturity[1:n], seed = 7)
  }
  plain <- run(p)
  expect_same_bits(unlist(run(modifyList(p, list(dt = rep(p$dt, n), r = rep(p$r, n))))), unlist(plain))
  moving <- run(modifyList(p, list(r = c(p$mu, 0, 0.01, 0.02))))
  expect_same_bits(moving$pd_rn[1], moving$pd[1])
  expect_false(identical(bits(moving$pd_rn), bits(plain$pd_rn)))
  expect_error(run(modifyList(p, list(dt = rep(p$dt, n + 1)))), "params dt holds 5 values; expected 4, one per equity value",
               class = "structpf_argument_error")
})

test_that("the rows are the same bits on one thread and on three", {
  # Any thread count above 1 takes the run in parts, whose stages split the
  # grid's inversions, the weights, the sort and the resampling among the
  # threads; 2000 particles give each of the three threads several chunks of
  # each. The golden firm's jump at observation 5 stops the run there, after
  # the run in parts has drawn ahead for the next observation.
  firm <- structpf_simulate(simulated_params, asset_value = 150, debt = 100, maturity = 1, observations = 12,
                            seed = 42)
  M <- 2000
  cases <- list(
    list(params = simulated_params, x0 = log(150) + 0.02 * seq(-2, 2, length.out = M), equity = firm$equity,
         debt = firm$debt, maturity = firm$maturity, seed = 7, horizon = 0.25),
    list(params = golden_params, x0 = golden_x0(M), equity = golden_equity, debt = golden_debt,
         maturity = golden_maturity, seed = -1))
  quietly <- function(args) {
    withCallingHandlers(do.call(structpf_filter, args),
                        structpf_filter_stopped_warning = function(w) invokeRestart("muffleWarning"))
  }
  for (case in cases) {
    one <- quietly(case)
    expect_identical(quietly(with_args(case, threads = 1)), one)
    three <- quietly(with_args(case, threads = 3))
    expect_identical(three, one)
    # identical() takes 0 and -0 as equal; the bits do not.
    for (column in names(one)) {
      expect_same_bits(three[[column]], one[[column]])
    }
  }
  expect_true(all(is.finite(one$loglik[1:4])) && all(one$loglik[5:6] == -Inf))
})

test_that("without x0 every particle starts at the inversion of the first observation", {
  # A firm worth 200 against debt of 100: a cloud guessed at ln 100 would
  # start it at half its value.
  p <- simulated_params
  firm <- structpf_simulate(p, asset_value = 200, debt = 100, maturity = 1, observations = 30, seed = 3)
  out <- structpf_filter(p, equity = firm$equity, debt = firm$debt, maturity = firm$maturity, seed = 7,
                         particles = 300)
  expect_named(out, c("loglik", "mean_asset_value", credit_columns))
  expect_true(all(is.finite(out$loglik)))
  # The asset value whose call value is the first equity value, by the
  # textbook formula and R's own root finder: the cloud starts there and
  # moves by about one step's volatility before the first weights.
  call_value <- function(v) {
    d1 <- (log(v / 100) + (p$r + p$sigma^2 / 2) * firm$maturity[1]) / (p$sigma * sqrt(firm$maturity[1]))
    v * pnorm(d1) - 100 * exp(-p$r * firm$maturity[1]) * pnorm(d1 - p$sigma * sqrt(firm$maturity[1]))
  }
  v <- uniroot(function(v) call_value(v) - firm$equity[1], c(firm$equity[1], firm$equity[1] + 200),
               tol = 1e-10)$root
  expect_lt(abs(out$mean_asset_value[1] / v - 1), 2 * p$sigma * sqrt(p$dt))
  expect_lt(abs(out$mean_asset_value[1] / firm$asset_value[1] - 1), 0.02)
  # Positional, with x0 NULL; the particle count may be given with x0 too.
  expect_identical(structpf_filter(p, NULL, firm$equity, firm$debt, firm$maturity, 7, particles = 300), out)
  x0 <- log(200) + 0.01 * sin(1:300)
  expect_identical(structpf_filter(p, x0, firm$equity, firm$debt, firm$maturity, 7, particles = 300),
                   structpf_filter(p, x0, firm$equity, firm$debt, firm$maturity, 7))
})

test_that("the inputs are left as they were and an empty series gives no rows", {
  x0 <- golden_x0(24)
  copy <- x0 + 0
  golden_run(24, 7, 4)
  structpf_filter(golden_params, x0, golden_equity[1:4], golden_debt[1:4], golden_maturity[1:4], 7)
  expect_same_bits(x0, copy)
  out <- structpf_filter(golden_params, x0, numeric(0), numeric(0), numeric(0), 7)
  expect_equal(dim(out), c(0L, 9L))
})

test_that("a failed inversion is a structpf_bracket_error carrying its three values", {
  # A riskless rate of -1000 over a year makes the discounted debt
  # exp(1000) K overflow, so the upper end of the first bracket, and the call
  # value there, are not numbers.
  params <- modifyList(golden_params, list(r = -1000))
  caught <- NULL
  printed <- capture.output(
    caught <- tryCatch(structpf_filter(params, golden_x0(24), golden_equity[1:4], golden_debt[1:4],
                                       golden_maturity[1:4], 7),
                       structpf_bracket_error = function(e) e))
  expect_s3_class(caught, c("structpf_bracket_error", "error", "condition"))
  expect_identical(conditionMessage(caught), "bracketing is not done in GetlnV_center")
  expect_identical(conditionCall(caught)[[1]], as.name("structpf_filter"))
  # The first grid point is the first equity value scaled by exp(-W / 2),
  # the half span of the grid W = 10 delta.
  expect_identical(caught$equity, 30.8 * exp(-(0.005 * 10 * 0.5)))
  expect_true(is.nan(caught$value_upper))
  expect_type(caught$value_lower, "double")
  # The core's three lines, in its "%f \n" format, reached R's console first.
  expect_length(printed, 3L)
  expect_identical(printed[2], sprintf("%f ", caught$equity))
  expect_match(printed[1], "^-?nan $")
})

test_that("an inversion that runs out of passes warns once per call", {
  # With noise of standard deviation 150 in the log the proposal's grid spans
  # equity values no bisection of 1000 passes can match to 1e-7.
  params <- modifyList(golden_params, list(delta = 150))
  warned <- list()
  withCallingHandlers(
    golden <- structpf_filter(params, golden_x0(24), golden_equity[1:2], golden_debt[1:2], golden_maturity[1:2], 7),
    structpf_maxiter_warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    },
    structpf_filter_stopped_warning = function(w) invokeRestart("muffleWarning"))
  expect_length(warned, 1L)
  expect_s3_class(warned[[1]], c("structpf_maxiter_warning", "warning", "condition"))
  expect_identical(conditionMessage(warned[[1]]), "MAXITER reached in GetlnV_center")
  expect_identical(conditionCall(warned[[1]])[[1]], as.name("structpf_filter"))
  expect_equal(nrow(golden), 2L)
  # As an error, when R is told to make warnings errors.
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(structpf_filter(params, golden_x0(24), golden_equity[1:2], golden_debt[1:2], golden_maturity[1:2], 7),
               "MAXITER")
})

test_that("bad arguments are refused with a message naming them", {
  good <- list(params = golden_params, x0 = golden_x0(5), equity = c(30, 31), debt = c(70, 70),
               maturity = c(1, 1), seed = 7)
  cases <- list(
    # params: the container, its names, its values
    list(with_args(good, params = NULL), "params must be a named list or a named numeric vector"),
    list(with_args(good, params = c(0.2, 0.03, 0.08, 0.004, 0.005)), "params must be a named list"),
    list(with_args(good, params = "sigma"), "params must be a named list"),
    list(with_args(good, params = golden_params[-1]), "params has no 'sigma'"),
    list(with_args(good, params = golden_params[-5]), "params has no 'delta'"),
    list(with_args(good, params = c(golden_params, sigma = 0.3)), "params gives 'sigma' 2 times"),
    list(with_args(good, params = modifyList(golden_params, list(mu = NA_real_))), "params mu must be a single finite number, got NA"),
    list(with_args(good, params = modifyList(golden_params, list(dt = Inf))), "params dt must be finite, got Inf"),
    list(with_args(good, params = modifyList(golden_params, list(r = "0.03"))), "params r must be a single finite number"),
    list(with_args(good, params = modifyList(golden_params, list(r = c(0.03, 0.04, 0.05)))),
         "params r holds 3 values; expected 2, one per equity value"),
    list(with_args(good, params = modifyList(golden_params, list(delta = TRUE))), "params delta must be a single finite"),
    list(with_args(good, params = modifyList(golden_params, list(sigma = -0.25))), "params sigma must not be negative, got -0.25"),
    list(with_args(good, params = unlist(modifyList(golden_params, list(dt = -1)))), "params dt must not be negative"),
    list(with_args(good, params = modifyList(golden_params, list(delta = -1e-9))), "params delta must not be negative"),
    # x0: type, values, size
    list(with_args(good, x0 = as.character(golden_x0(5))), "x0 must be a numeric vector, got a character vector of length 5"),
    list(with_args(good, x0 = c(4.6, NaN, 4.7)), "x0 must hold finite values, but x0\\[2\\] is NaN"),
    list(with_args(good, x0 = c(4.6, 4.7)), "x0 must hold at least 3 particles, got 2"),
    list(with_args(good, x0 = matrix(4.6, 2, 2)), "x0 must be a numeric vector, got a double matrix of dimensions 2 x 2"),
    list(with_args(good, x0 = list(4.6, 4.7, 4.8)), "x0 must be a numeric vector, got a list"),
    # the particle count, with x0 or in its place
    list(with_args(good, x0 = NULL), "particles must be given when x0 is left out"),
    list(with_args(good, particles = 4), "particles is 4 but x0 holds 5 particles; they must be equal"),
    list(with_args(good, x0 = NULL, particles = 2), "particles must be a whole number from 3 to 2147483647, got 2"),
    list(with_args(good, x0 = NULL, particles = 5, equity = numeric(0), debt = numeric(0), maturity = numeric(0)),
         "equity must hold at least one observation when x0 is left out"),
    # the series: type, values, lengths
    list(with_args(good, equity = factor(c(30, 31))), "equity must be a numeric vector, got a factor"),
    list(with_args(good, debt = c(70, NA)), "debt must hold finite values, but debt\\[2\\] is NA"),
    list(with_args(good, maturity = c(1, -Inf)), "maturity must hold finite values, but maturity\\[2\\] is -Inf"),
    list(with_args(good, equity = c(30, -1)), "equity must not hold negative values, but equity\\[2\\] is -1"),
    list(with_args(good, debt = c(-70, 70)), "debt must not hold negative values, but debt\\[1\\] is -70"),
    list(with_args(good, maturity = c(1, -1e-300)), "maturity must not hold negative values"),
    list(with_args(good, maturity = 1), "equity, debt and maturity must have equal lengths, got 2, 2 and 1"),
    list(with_args(good, debt = numeric(0)), "got 2, 0 and 2"),
    # the seed
    list(with_args(good, seed = NULL), "seed must be a single finite number, got NULL"),
    list(with_args(good, seed = NA), "seed must be a single finite number, got NA"),
    list(with_args(good, seed = Inf), "seed must be finite, got Inf"),
    list(with_args(good, seed = 2^63), "seed must lie in \\[-2\\^63, 2\\^63\\) once truncated, got 9223372036854775808"),
    list(with_args(good, seed = c(1, 2)), "seed must be a single finite number, got a double vector of length 2"),
    list(with_args(good, seed = "7"), "seed must be a single finite number, got \"7\""),
    # the horizon
    list(with_args(good, horizon = 0), "horizon must be positive, got 0"),
    list(with_args(good, horizon = -1), "horizon must be positive, got -1"),
    list(with_args(good, horizon = Inf), "horizon must be finite, got Inf"),
    list(with_args(good, horizon = c(1, 2)), "horizon must be a single finite number"),
    # the threads, up to the library's most
    list(with_args(good, threads = 0), "threads must be a whole number from 1 to 256, got 0"),
    list(with_args(good, threads = 1.5), "threads must be a whole number from 1 to 256, got 1.5"),
    list(with_args(good, threads = 257), "threads must be a whole number from 1 to 256, got 257"),
    list(with_args(good, threads = NA), "threads must be a single finite number, got NA"),
    # the draws and their covariance
    list(with_args(good, draws = -1), "draws must be a whole number from 0 to 100000, got -1"),
    list(with_args(good, draws = 40), "draws = 40 needs covariance"),
    list(with_args(good, draws = 40, covariance = diag(2)), "covariance must be a 3 x 3 numeric matrix"),
    list(with_args(good, draws = 40, covariance = c(1, 0, 0, 0, 1, 0, 0, 0, 1)), "covariance must be a 3 x 3"),
    list(with_args(good, draws = 0, covariance = matrix(c(1, 0.5, 0, 0, 1, 0, 0, 0, 1), 3)),
         "covariance is not symmetric: 0.5 at row 2, column 1 but 0 at row 1, column 2"),
    list(with_args(good, draws = 40, covariance = diag(c(1, -1, 1))), "covariance is not positive definite"),
    list(with_args(good, draws = 40, covariance = diag(c(1, NA, 1))), "covariance holds nan at row 2, column 2"),
    list(with_args(good, draws = 40, covariance = diag(3), params = modifyList(golden_params, list(delta = 0))),
         "with draws, params delta = 0 lies outside the search box"))
  for (case in cases) {
    expect_error(do.call(structpf_filter, case[[1]]), case[[2]], class = "structpf_argument_error")
  }
  # The error is the call's, as R's own are.
  caught <- tryCatch(do.call("structpf_filter", with_args(good, seed = NA)), error = identity)
  expect_identical(conditionCall(caught)[[1]], quote(structpf_filter))
})

test_that("draws add the intervals at parameter draws, which a tiny covariance shrinks to the cloud's own", {
  firm <- structpf_simulate(simulated_params, asset_value = 150, debt = 100, maturity = 1, observations = 60,
                            seed = 5)
  x0 <- log(150) + 0.02 * seq(-2, 2, length.out = 100)
  run <- function(...) {
    structpf_filter(simulated_params, x0, firm$equity, firm$debt, firm$maturity, seed = 9, ...)
  }
  plain <- run()
  bands <- c("asset_value_lower", "asset_value_upper", "pd_lower", "pd_upper", "pd_rn_lower", "pd_rn_upper",
             "dd_lower", "dd_upper")
  # Draws a hundred millionth of a per cent apart: each run is the call's
  # own, from x0, and the pool of equal runs has the ends of one run's
  # two-piece normal of ln V, m - 1.96 / 1.645 (m - ln q05) and
  # m + 1.96 / 1.645 (ln q95 - m), dd's and pd's following from them.
  tiny <- run(draws = 4, covariance = diag(1e-20, 3))
  expect_named(tiny, c(names(plain), bands))
  expect_identical(as.list(tiny[names(plain)]), as.list(plain))
  m <- log(plain$asset_value_q50)
  z <- qnorm(0.975) / qnorm(0.95)
  lo <- m - z * (m - log(plain$asset_value_q05))
  hi <- m + z * (log(plain$asset_value_q95) - m)
  p <- simulated_params
  dd <- function(ln_v, drift) (ln_v - log(firm$debt) + (drift - p$sigma^2 / 2) * firm$maturity) /
    (p$sigma * sqrt(firm$maturity))
  expect_equal(tiny$asset_value_lower, exp(lo), tolerance = 1e-7)
  expect_equal(tiny$asset_value_upper, exp(hi), tolerance = 1e-7)
  expect_equal(tiny$dd_lower, dd(lo, p$mu), tolerance = 1e-7)
  expect_equal(tiny$dd_upper, dd(hi, p$mu), tolerance = 1e-7)
  expect_equal(tiny$pd_lower, pnorm(-dd(hi, p$mu)), tolerance = 1e-6)
  expect_equal(tiny$pd_upper, pnorm(-dd(lo, p$mu)), tolerance = 1e-6)
  expect_equal(tiny$pd_rn_lower, pnorm(-dd(hi, p$r)), tolerance = 1e-6)
  expect_equal(tiny$pd_rn_upper, pnorm(-dd(lo, p$r)), tolerance = 1e-6)

  # An estimate's covariance, which is symmetric only to rounding, passes
  # back, and mu's uncertainty widens pd's interval far beyond pd_rn's.
  fit <- structpf_estimate(firm, r = 0.03, dt = 1 / 250, particles = 60, seed = 9)
  covariance <- attr(fit, "covariance")
  expect_identical(dimnames(covariance), rep(list(c("ln_sigma", "mu", "ln_delta")), 2L))
  expect_true(all(eigen(covariance, symmetric = TRUE)$values > 0))
  wide <- run(draws = 40, covariance = covariance)
  expect_true(all(wide$pd_lower < wide$pd & wide$pd < wide$pd_upper))
  expect_true(all(wide$pd_upper - wide$pd_lower > 3 * (wide$pd_rn_upper - wide$pd_rn_lower)))
})
