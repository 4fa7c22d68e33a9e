# structpf_filter_panel: each firm as structpf_filter filters it alone, from
# the inversion of its first observation; the forms params takes; firms
# whose estimation or filter failed; the settings an estimates frame records;
# and the refusals.

panel_firm <- function(id, asset_value, n, seed) {
  firm <- structpf_simulate(simulated_params, asset_value = asset_value, debt = 100, maturity = 1,
                            observations = n, seed = seed)
  cbind(id = id, firm, stringsAsFactors = FALSE)
}

# Three firms of different sizes; the firm column is named "id".
panel <- rbind(panel_firm("a", 150, 12, 1), panel_firm("b", 220, 9, 2), panel_firm("c", 130, 10, 3))
estimates <- data.frame(firm = c("c", "a", "b"), sigma = c(0.3, 0.2, 0.25), mu = c(0.05, 0.1, -0.02),
                        delta = c(0.01, 0.02, 0.015), status = "ok", note = "", stringsAsFactors = FALSE)
alone <- function(rows, p) {
  structpf_filter(p, equity = rows$equity, debt = rows$debt, maturity = rows$maturity, seed = 7, particles = 50,
                  horizon = 0.5)
}
outputs <- c("loglik", "mean_asset_value", "ess", "asset_value_q05", "asset_value_q50", "asset_value_q95", "dd",
             "pd", "pd_rn")

test_that("each firm is filtered alone at its own parameters, the data's columns and rows kept", {
  out <- structpf_filter_panel(panel, estimates, firm = "id", particles = 50, seed = 7, r = 0.03, dt = 1 / 250,
                               horizon = 0.5)
  expect_identical(names(out), c(names(panel), outputs))
  expect_identical(out[names(panel)], panel)
  for (id in c("a", "b", "c")) {
    e <- estimates[estimates$firm == id, ]
    want <- alone(panel[panel$id == id, ], list(sigma = e$sigma, r = 0.03, mu = e$mu, dt = 1 / 250, delta = e$delta))
    got <- out[out$id == id, outputs]
    rownames(got) <- NULL
    expect_identical(got, want)
  }

  # One set for every firm, as a list, a vector or a data frame of one row;
  # r and dt its own or the arguments'.
  one <- structpf_filter_panel(panel, simulated_params, firm = "id", particles = 50, seed = 7, horizon = 0.5)
  for (id in c("a", "b")) {
    got <- one[one$id == id, outputs]
    rownames(got) <- NULL
    expect_identical(got, alone(panel[panel$id == id, ], simulated_params))
  }
  forms <- list(list(params = unlist(simulated_params)),
                list(params = simulated_params[c("sigma", "mu", "delta")], r = 0.03, dt = 1 / 250),
                list(params = as.data.frame(simulated_params), r = 0.03),
                list(params = simulated_params, r = 0.03, dt = 1 / 250))
  for (form in forms) {
    expect_identical(do.call(structpf_filter_panel, c(list(panel, firm = "id", particles = 50, seed = 7,
                                                           horizon = 0.5), form)), one)
  }

  # firm = NULL: the whole frame is one firm.
  rows <- panel[panel$id == "b", ]
  whole <- structpf_filter_panel(rows, estimates[estimates$firm == "b", ], firm = NULL, particles = 50, seed = 7,
                                 r = 0.03, dt = 1 / 250, horizon = 0.5)
  expect_identical(whole[outputs], out[out$id == "b", outputs])
})

test_that("a firm whose estimation or filter failed has NaN rows, and one warning names it", {
  # Firm b's estimation failed; firm c's first equity value exceeds what any
  # asset value can give at a rate of -1000, so its inversion fails.
  failed <- estimates
  failed[failed$firm == "b", c("sigma", "mu", "delta")] <- NaN
  failed$status[failed$firm == "b"] <- "failed"
  failed$note[failed$firm == "b"] <- "the optimiser stopped"
  warned <- list()
  printed <- capture.output(out <- withCallingHandlers(
    structpf_filter_panel(panel, failed, firm = "id", particles = 50, seed = 7, r = 0.03, dt = 1 / 250),
    warning = function(w) {
      warned[[length(warned) + 1L]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }))
  expect_identical(unlist(warned), "1 of 3 firms not filtered: firm 'b': its estimation failed (the optimiser stopped)")
  expect_true(all(is.nan(unlist(out[out$id == "b", outputs]))))
  expect_true(all(is.finite(out$loglik[out$id != "b"])))

  bad <- list(sigma = 0.25, r = -1000, mu = 0.06, dt = 1 / 250, delta = 0.01)
  expect_warning(printed <- capture.output(
    out <- structpf_filter_panel(panel, bad, firm = "id", particles = 50, seed = 7)),
    "^3 of 3 firms not filtered: firm 'a': bracketing is not done in GetlnV_center; firm 'b': ")
  expect_true(all(is.nan(out$loglik)))
})

test_that("the settings an estimates frame records are used, or the arguments with a warning", {
  recorded <- cbind(estimates, r = 0.03, dt = 1 / 250)
  want <- structpf_filter_panel(panel, estimates, firm = "id", particles = 50, seed = 7, r = 0.03, dt = 1 / 250)
  expect_identical(structpf_filter_panel(panel, recorded, firm = "id", particles = 50, seed = 7), want)
  expect_warning(other <- structpf_filter_panel(panel, recorded, firm = "id", particles = 50, seed = 7, r = 0.05),
                 "^r = 0.05 where params records 0.03; filtering at the estimates with r = 0.05$")
  expect_identical(other,
                   structpf_filter_panel(panel, estimates, firm = "id", particles = 50, seed = 7, r = 0.05, dt = 1 / 250))
})

test_that("bad arguments are refused with a message naming them", {
  good <- list(data = panel, params = estimates, firm = "id", particles = 50, seed = 7, r = 0.03, dt = 1 / 250)
  cases <- list(
    list(with_args(good, data = as.list(panel)), "data must be a data frame"),
    list(with_args(good, data = panel[0, ]), "data has no rows; expected at least one observation of each firm"),
    list(with_args(good, data = cbind(panel, pd = 0)), "data already has a column named 'pd', which the filter's output takes"),
    list(with_args(good, firm = "firm"), "firm names 'firm', which is not a column of data"),
    list(with_args(good, particles = NULL), "particles must be a single finite number"),
    list(with_args(good, r = NULL), "params has no column 'r'; expected r = as an argument, or the column"),
    list(with_args(good, dt = 0), "dt must be positive"),
    list(with_args(good, params = "estimates.csv"), "params must be a data frame of estimates, one row per firm named in its column 'firm', or one set"),
    list(with_args(good, params = estimates[-1, ]), "params has no estimate of firm 'c'; expected a row for every firm of data"),
    list(with_args(good, params = rbind(estimates, estimates[2, ])), "params has firm 'a' twice"),
    list(with_args(good, params = estimates[-2]), "params has no column 'sigma'"),
    list(with_args(good, params = estimates[-1]), "params has no column 'firm' and 3 rows; expected a row per firm"),
    list(with_args(good, firm = NULL), "data: the column 'id' holds 3 firms"),
    list(with_args(good, firm = NULL, one_firm = TRUE), "with firm = NULL params must hold one row of estimates, got 3"),
    list(with_args(good, one_firm = TRUE), "one_firm = TRUE is for firm = NULL"),
    list(with_args(good, params = simulated_params, r = 0.05), "params gives r = 0.03 but r = 0.05 was passed"),
    list(with_args(good, params = simulated_params[-1]), "params has no 'sigma'"))
  for (case in cases) {
    expect_error(do.call(structpf_filter_panel, case[[1]]), case[[2]], class = "structpf_argument_error")
  }
})

test_that("from structpf_estimate's frame each observation's intervals are drawn as the estimate drew its last's", {
  # At the estimation's particles, seed and horizon each firm's last row
  # holds its estimate's last_* intervals, bit for bit.
  fits <- structpf_estimate(panel, firm = "id", r = 0.03, dt = 1 / 250, particles = 30, seed = 5, horizon = 0.5,
                            min_observations = 3, threads = 2)
  ok <- fits[fits$status == "ok", ]
  expect_gt(nrow(ok), 0)
  intervals <- c("asset_value_lower", "asset_value_upper", "pd_lower", "pd_upper", "pd_rn_lower", "pd_rn_upper",
                 "dd_lower", "dd_upper")
  out <- suppressWarnings(structpf_filter_panel(panel, fits, firm = "id", particles = 30, seed = 5, r = 0.03,
                                                dt = 1 / 250, horizon = 0.5, threads = 3))
  expect_identical(names(out), c(names(panel), outputs, intervals))
  for (id in ok$firm) {
    last <- out[out$id == id, intervals][sum(out$id == id), ]
    expect_identical(unname(unlist(last)), unname(unlist(ok[ok$firm == id, paste0("last_", intervals)])))
  }
  none <- suppressWarnings(structpf_filter_panel(panel, fits, firm = "id", particles = 30, seed = 5, r = 0.03,
                                                 dt = 1 / 250, horizon = 0.5, draws = 0))
  expect_identical(none, out[c(names(panel), outputs)])

  expect_error(structpf_filter_panel(panel, estimates, firm = "id", particles = 30, seed = 5, r = 0.03,
                                     dt = 1 / 250, draws = 5),
               paste("params has no covariance of the estimates (columns cov_lnsigma_lnsigma, ...), which draws = 5",
                     "draws the parameters from; re-run structpf_estimate to get it, or pass draws = 0"),
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_filter_panel(panel, simulated_params, firm = "id", particles = 30, seed = 5, draws = 5),
               "draws = 5 needs a data frame of estimates", fixed = TRUE, class = "structpf_argument_error")
  bad <- ok
  bad$cov_mu_mu[1] <- -1
  expect_error(structpf_filter_panel(panel[panel$id %in% ok$firm, ], bad, firm = "id", particles = 30, seed = 5,
                                     r = 0.03, dt = 1 / 250),
               sprintf("params, firm '%s', column 'cov_mu_mu': '-1' is not positive", bad$firm[1]), fixed = TRUE,
               class = "structpf_argument_error")
})
