# structpf_estimate: the columns, a panel against its firms one by one and
# on other thread counts, failures per firm, start values, and the refusals.

# Firm a's estimate lies inside the search box; with the seed 42 instead its
# delta goes to the box's lower edge.
firm_a <- structpf_simulate(modifyList(simulated_params, list(delta = 0.02)), asset_value = 150, debt = 100,
                            maturity = 1, observations = 40, seed = 44)
firm_b <- structpf_simulate(modifyList(simulated_params, list(sigma = 0.35)), asset_value = 120, debt = 90,
                            maturity = 2, observations = 30, seed = 43)
# The firms here are short (30 and 40 observations), below the default
# minimum of observations.
estimate <- function(data, min_observations = 3, ...) {
  structpf_estimate(data, r = 0.03, dt = 1 / 250, particles = 30, seed = 7, min_observations = min_observations, ...)
}

bands <- c("last_asset_value_lower", "last_asset_value_upper", "last_pd_lower", "last_pd_upper", "last_pd_rn_lower",
           "last_pd_rn_upper", "last_dd_lower", "last_dd_upper")
last_credit <- c("last_dd", "last_pd", "last_asset_value_q05", "last_asset_value_q95", bands)
intervals <- as.vector(t(outer(c("sigma", "mu", "delta"), c("_lower", "_upper", "_interval", "_on_edge"), paste0)))
columns <- c("observations", "sigma", "sigma_se", "mu", "mu_se", "delta", "delta_se", "loglik", last_credit,
             "evaluations", "hessian_evaluations", "profile_evaluations", "elapsed_seconds", "sigma_start",
             "mu_start", "delta_start", intervals, "cov_lnsigma_lnsigma", "cov_lnsigma_mu",
             "cov_lnsigma_lndelta", "cov_mu_mu", "cov_mu_lndelta", "cov_lndelta_lndelta", "status", "note")
numbers <- c("sigma", "sigma_se", "mu", "mu_se", "delta", "delta_se", "loglik", last_credit, "sigma_start",
             "mu_start", "delta_start")

# The results without the wall time, which differs between runs, as a list
# of columns (without the row names).
without_time <- function(frame) as.list(frame[setdiff(names(frame), "elapsed_seconds")])

test_that("one firm gives one row with the program's columns", {
  e <- estimate(firm_a)
  expect_named(e, columns)
  expect_equal(nrow(e), 1L)
  expect_identical(e$observations, 40L)
  expect_identical(e$status, "ok")
  expect_type(e$note, "character")
  # Three free parameters: 2 * 3 curvatures, then 2 * 3^2 points of the
  # Hessian; twice where a polish moved the estimate.
  expect_true(e$hessian_evaluations %in% c(24L, 48L))
  expect_gt(e$evaluations, 0L)
  expect_true(all(is.finite(unlist(e[numbers]))))
  expect_identical(e$note, "")
  expect_true(e$last_asset_value_q05 <= e$last_asset_value_q95 && e$last_pd >= 0 && e$last_pd <= 1)
  # A horizon moves only the last observation's distance to default and
  # default probability, and the latter's interval.
  other <- estimate(firm_a, horizon = 0.25)
  moved <- c("last_dd", "last_pd", "last_pd_lower", "last_pd_upper", "last_pd_rn_lower", "last_pd_rn_upper",
             "last_dd_lower", "last_dd_upper", "elapsed_seconds")
  expect_identical(as.list(other[setdiff(columns, moved)]), as.list(e[setdiff(columns, moved)]))
  expect_false(identical(other$last_dd, e$last_dd))
  expect_error(estimate(firm_a, horizon = 0), "horizon must be positive, got 0", class = "structpf_argument_error")
  # draws = 0 leaves out the intervals and nothing else.
  none <- estimate(firm_a, draws = 0)
  expect_true(all(is.nan(unlist(none[bands]))))
  expect_identical(as.list(none[setdiff(columns, c(bands, "elapsed_seconds"))]),
                   as.list(e[setdiff(columns, c(bands, "elapsed_seconds"))]))
  expect_error(estimate(firm_a, draws = -1), "draws", class = "structpf_argument_error")

  edge <- estimate(structpf_simulate(modifyList(simulated_params, list(delta = 0.02)), asset_value = 150, debt = 100,
                                     maturity = 1, observations = 40, seed = 42))
  expect_identical(edge$status, "ok")
  expect_identical(edge$note, "delta is on the edge of the search box, so it has no standard error")
  expect_identical(edge$delta_se, NaN)
  expect_true(is.finite(edge$sigma_se) && is.finite(edge$mu_se))
  # Two free parameters: 2 * 2 curvatures and 2 * 2^2 points (twice where a
  # polish moved the estimate).
  expect_true(edge$hessian_evaluations %in% c(12L, 24L))
  # Delta's interval is the profile's, from the box's edge up.
  expect_identical(edge$delta_interval, "profile")
  expect_identical(edge$delta_on_edge, 1L)
  expect_identical(edge$delta_lower, 1e-6)
  expect_gt(edge$delta_upper, edge$delta)
  expect_gt(edge$profile_evaluations, 0L)
})

test_that("a panel's rows are its firms' own estimates, on any number of threads", {
  # Firms come in the order of their first row, each with its rows in order.
  panel <- rbind(cbind(id = "b", firm_b), cbind(id = "a", firm_a))
  one <- estimate(panel, firm = "id", threads = 1)
  # The firm column is the program's, "firm", with the identifiers as they
  # were.
  expect_named(one, c("firm", columns))
  expect_identical(one$firm, c("b", "a"))
  expect_identical(without_time(one[1, -1]), without_time(estimate(firm_b)))
  expect_identical(without_time(one[2, -1]), without_time(estimate(firm_a)))
  for (threads in list(3, NULL)) {
    expect_identical(without_time(estimate(panel, firm = "id", threads = threads)), without_time(one))
  }
  # The firm column keeps its type.
  panel$id <- factor(panel$id, levels = c("a", "b"))
  expect_identical(estimate(panel, firm = "id")$firm, factor(c("b", "a"), levels = c("a", "b")))
  panel$id <- ifelse(panel$id == "a", 1001L, 7L)
  expect_identical(estimate(panel, firm = "id")$firm, c(7L, 1001L))
})

test_that("a panel's failed firm is a row of its own, with a warning", {
  # A debt of 1e308 at one observation leaves the log-likelihood without a
  # finite value anywhere: that firm fails, the other is estimated as if
  # alone.
  bad <- firm_b
  bad$debt[3] <- 1e308
  panel <- rbind(cbind(firm = "good", firm_a), cbind(firm = "bad", bad))
  warned <- character()
  e <- withCallingHandlers(estimate(panel, firm = "firm"), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(e$status, c("ok", "failed"))
  expect_match(e$note[2], paste0("^the filter stopped at observation 3 of 30, equity [0-9.e+-]+, debt 1e\\+308, ",
                                 "maturity 2 .*, at every one of the [0-9]+ points the optimiser tried: "))
  expect_true(all(is.nan(unlist(e[2, c(numbers, "elapsed_seconds")]))))
  expect_identical(e$observations, c(40L, 30L))
  expect_identical(without_time(e[1, -1]), without_time(estimate(firm_a)))
  expect_identical(warned, sprintf("1 of 2 firms failed: 'bad': %s", e$note[2]))
})

test_that("one firm's failure is an R error, a failed inversion one of its own class", {
  bad <- firm_b
  bad$debt[3] <- 1e308
  expect_error(estimate(bad), "the filter stopped at observation 3 of 30", class = "simpleError")
  # At a rate of -1 the discounted debt due in 800 years overflows at the
  # first inversion.
  caught <- NULL
  overflowing <- firm_a
  overflowing$maturity[1] <- 800
  printed <- capture.output(
    caught <- tryCatch(structpf_estimate(overflowing, r = -1, dt = 1 / 250, particles = 30, seed = 7,
                                         min_observations = 3),
                       structpf_bracket_error = identity))
  expect_s3_class(caught, "structpf_bracket_error")
  expect_identical(caught$equity, firm_a$equity[1])
  expect_length(printed, 3L)
  expect_identical(printed[2], sprintf("%f ", caught$equity))
})

test_that("start values are taken where given, the rest computed", {
  free <- estimate(firm_a)
  given <- estimate(firm_a, start = list(sigma = 0.3))
  expect_identical(given$sigma_start, 0.3)
  expect_identical(given$mu_start, free$mu_start)
  expect_identical(given$delta_start, free$delta_start)
  all <- estimate(firm_a, start = c(delta = 0.02, mu = 0.1, sigma = 0.2))
  expect_identical(unlist(all[c("sigma_start", "mu_start", "delta_start")], use.names = FALSE), c(0.2, 0.1, 0.02))
})

test_that("bad arguments are refused with a message naming them", {
  panel <- rbind(cbind(id = "a", firm_a), cbind(id = "b", firm_b))
  good <- list(data = firm_a, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3)
  cases <- list(
    # data: the frame, its columns, their values, its length
    list(with_args(good, data = as.list(firm_a)), "data must be a data frame with the columns equity, debt and maturity"),
    list(with_args(good, data = firm_a[c("equity", "debt")]), "data has no column 'maturity'"),
    list(with_args(good, data = setNames(firm_a, sub("^equity$", "Equity", names(firm_a)))),
         "data has no column 'equity', of which 'Equity' differs only in case \\(names are matched exactly\\)"),
    list(with_args(good, data = transform(firm_a, equity = as.character(equity))), "data\\$equity must be a numeric vector"),
    list(with_args(good, data = transform(firm_a, debt = replace(debt, 4, NA))), "data\\$debt\\[4\\] is NA"),
    list(with_args(good, data = transform(firm_a, maturity = replace(maturity, 2, -1))),
         "data\\$maturity must hold positive values, but data\\$maturity\\[2\\] is -1"),
    list(with_args(good, data = transform(firm_a, equity = replace(equity, 5, 0))),
         "data\\$equity must hold positive values, but data\\$equity\\[5\\] is 0"),
    list(with_args(good, data = firm_a[1:2, ]), "data has 2 observations, fewer than the minimum of 3 for an estimation"),
    list(with_args(good, min_observations = NULL), "data has 40 observations, fewer than the minimum of 50"),
    list(with_args(good, min_observations = 2), "min_observations must be a whole number from 3 to"),
    # a panel taken for one firm, a firm split in two runs of rows
    list(with_args(good, data = panel), paste0("data: the column 'id' holds 2 firms, which would be taken as one ",
                                               "firm's series, one after the other; expected firm = \"id\" to take ",
                                               "each firm on its own, or one_firm = TRUE if the rows are one firm's")),
    list(with_args(good, data = panel, firm = "id", one_firm = TRUE), "one_firm = TRUE is for firm = NULL"),
    list(with_args(good, data = panel[c(1:5, 41:70, 6:40), ], firm = "id"),
         "data: firm 'a' has rows at 1 to 5 and again at 36 to 70, which would be taken as one series"),
    # the panel's firm column
    list(with_args(good, data = panel, firm = "firm"), "firm names 'firm', which is not a column of data"),
    list(with_args(good, data = panel, firm = c("id", "t")), "firm must be NULL or the name of a column of data"),
    list(with_args(good, data = panel, firm = 1), "firm must be NULL or the name of a column"),
    list(with_args(good, data = transform(panel, id = replace(id, 5, NA)), firm = "id"), "data column 'id' has NA at row 5"),
    # the settings
    list(with_args(good, r = NA), "r must be a single finite number, got NA"),
    list(with_args(good, dt = 0), "dt must be positive, got 0"),
    list(with_args(good, particles = 2), "particles must be a whole number from 3 to 2147483647, got 2"),
    list(with_args(good, particles = 30.5), "particles must be a whole number"),
    list(with_args(good, seed = NaN), "seed must be a single finite number"),
    list(with_args(good, threads = 0), "threads must be a whole number from 1 to 256, got 0"),
    list(with_args(good, threads = 5000), "threads must be a whole number from 1 to 256"),
    # start values
    list(with_args(good, start = list(sigma = 20)), "start sigma = 20 is outside the search box; expected a value from"),
    list(with_args(good, start = list(delta = 0)), "start delta = 0 is outside the search box"),
    list(with_args(good, start = list(beta = 1)), "start names 'beta'; expected any of sigma, mu and delta"),
    list(with_args(good, start = c(mu = 0.1, mu = 0.2)), "start gives 'mu' 2 times"),
    list(with_args(good, start = list(mu = Inf)), "start mu must be finite, got Inf"),
    list(with_args(good, start = 0.2), "start must be NULL or a named list"),
    # rates and steps: one, a column, or one per row
    list(with_args(good, r = 3), "r = 3 looks like a percent: divide by 100 or pass rate_unit = \"percent\""),
    list(with_args(good, r = rep(c(0.03, -2), 20)), "r\\[2\\] = -2 looks like a percent"),
    list(with_args(good, r = "rate"), "r names 'rate', which is not a column of data"),
    list(with_args(good, dt = rep(0.004, 3)), "dt must be a number, the name of a column of data or one value per row of data \\(40\\), got 3 values"),
    list(with_args(good, rate_unit = "bp"), "rate_unit must be \"decimal\" or \"percent\", got \"bp\""))
  for (case in cases) {
    expect_error(do.call(structpf_estimate, case[[1]]), case[[2]], class = "structpf_argument_error")
  }
})

test_that("an interrupt stops one firm's estimation and leaves the session usable", {
  skip_if_not_installed("callr")
  # A child session starts an estimation that would run for minutes (250
  # observations, 20000 particles) and is sent SIGINT once it has begun. The
  # estimation looks for an interrupt after every evaluation, so the child
  # must come back with R's interrupt condition long before the wait below
  # ends, and then filter as a fresh session does.
  child <- callr::r_bg(function() {
    library(structpf)
    params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
    firm <- structpf_simulate(params, 150, 100, 1, 250, 42)
    cat("estimating\n")
    out <- tryCatch(structpf_estimate(firm, r = 0.03, dt = 1 / 250, particles = 20000, seed = 7),
                    interrupt = function(e) "interrupted")
    list(out = out, after = structpf_filter(params, log(150) + (1:10) / 100, firm$equity[1:5], firm$debt[1:5],
                                            firm$maturity[1:5], 7))
  }, libpath = .libPaths())
  on.exit(child$kill(), add = TRUE)
  interrupt_once_estimating(child, 60)
  expect_false(child$is_alive())
  result <- child$get_result()
  expect_identical(result$out, "interrupted")
  firm <- structpf_simulate(simulated_params, 150, 100, 1, 250, 42)
  expect_identical(result$after, structpf_filter(simulated_params, log(150) + (1:10) / 100, firm$equity[1:5],
                                                 firm$debt[1:5], firm$maturity[1:5], 7))
})

test_that("an interrupt stops a panel from beginning further firms", {
  skip_if_not_installed("callr")
  # 400 short firms on one thread would take a minute; after SIGINT only the
  # firm under way is finished, and the call ends in R's interrupt.
  child <- callr::r_bg(function() {
    library(structpf)
    params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
    firm <- structpf_simulate(params, 150, 100, 1, 40, 42)
    panel <- do.call(rbind, lapply(1:400, function(i) cbind(id = i, firm)))
    cat("estimating\n")
    tryCatch(structpf_estimate(panel, firm = "id", r = 0.03, dt = 1 / 250, particles = 30, seed = 7, threads = 1,
                               min_observations = 3),
             interrupt = function(e) "interrupted")
  }, libpath = .libPaths())
  on.exit(child$kill(), add = TRUE)
  interrupt_once_estimating(child, 30)
  expect_false(child$is_alive())
  expect_identical(child$get_result(), "interrupted")
})

test_that("a firm below the minimum fails alone, and ids read as numbers and odd units are warned of", {
  panel <- rbind(cbind(id = "a", firm_a), cbind(id = "b", firm_b[1:2, ]))
  warned <- character()
  e <- withCallingHandlers(estimate(panel, firm = "id", min_observations = 5),
                           warning = function(w) {
                             warned <<- c(warned, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  expect_identical(e$status, c("ok", "failed"))
  expect_identical(e$note[2], "the firm has 2 observations, fewer than the minimum of 5 for an estimation")
  expect_match(warned, "1 of 2 firms failed: 'b'", all = FALSE)
  expect_identical(without_time(e[1, -1]), without_time(estimate(firm_a)))
  # Whole doubles as ids: a classed warning.
  numbered <- rbind(cbind(id = 7, firm_a), cbind(id = 1001, firm_b))
  expect_warning(estimate(numbered, firm = "id"), "the firm column 'id' holds floating-point numbers, all of them whole",
                 class = "structpf_firm_ids_warning")
  # dt larger than the first maturity: once, and the run goes on.
  expect_warning(structpf_estimate(firm_a, r = 0.03, dt = 2, particles = 30, seed = 7, min_observations = 3),
                 "dt 2 is larger than the first maturity 1: are dt and the maturity in one unit of time\\?",
                 class = "structpf_units_warning")
})
