# Bit identity with the command-line program on shared inputs: the program
# simulates a firm, both filter and estimate it, a panel of three firms
# goes through both. The program's CSV is read with the library's own
# correctly rounded reader, and R writes its inputs with 17 significant
# digits, so no rounding comes between the two.

model_flags <- function(p) {
  list("--sigma", p$sigma, "--r", p$r, "--mu", p$mu, "--dt", p$dt, "--delta", p$delta)
}

cli_simulate <- function(dir, name, p, asset_value, debt, maturity, n, seed) {
  path <- file.path(dir, name)
  do.call(run_cli, c(list("simulate"), model_flags(p),
                     list("--asset-value", asset_value, "--debt", debt, "--maturity", maturity, "--observations", n,
                          "--seed", seed, "--out", path)))
  path
}

numeric_columns <- function(table) {
  as.data.frame(lapply(table, cli_numbers))
}

test_that("simulate and filter give the program's numbers", {
  cli_program()
  dir <- withr::local_tempdir()
  path <- cli_simulate(dir, "firm.csv", simulated_params, 150, 100, 1, 60, 42)
  theirs <- numeric_columns(read_cli_csv(path))
  ours <- structpf_simulate(simulated_params, 150, 100, 1, 60, 42)
  expect_identical(names(ours), names(theirs))
  for (column in names(ours)) {
    expect_same_bits(ours[[column]], theirs[[column]])
  }

  # The program's seed 4294967295 is R's -1: the same 32 bits.
  x0 <- log(150) + 0.02 * sin(seq_len(40))
  writeLines(sprintf("%.17g", x0), file.path(dir, "x0.txt"))
  out <- file.path(dir, "filtered.csv")
  do.call(run_cli, c(list("filter", path), model_flags(simulated_params),
                     list("--particles", 40, "--seed", "4294967295", "--x0", file.path(dir, "x0.txt"), "--out", out)))
  filtered <- read_cli_csv(out)
  ours <- structpf_filter(simulated_params, x0, theirs$equity, theirs$debt, theirs$maturity, seed = -1)
  # The program writes the input's columns, then ours, then its settings.
  ours_from <- match("loglik", names(filtered))
  expect_identical(names(filtered)[seq(ours_from, length.out = ncol(ours))], names(ours))
  for (column in names(ours)) {
    expect_same_bits(ours[[column]], cli_numbers(filtered[[column]]))
  }

  # A horizon of its own for the credit measures.
  do.call(run_cli, c(list("filter", path), model_flags(simulated_params),
                     list("--particles", 40, "--seed", 7, "--x0", file.path(dir, "x0.txt"), "--horizon", 0.5,
                          "--out", out)))
  filtered <- read_cli_csv(out)
  ours <- structpf_filter(simulated_params, x0, theirs$equity, theirs$debt, theirs$maturity, seed = 7,
                          horizon = 0.5)
  for (column in names(ours)) {
    expect_same_bits(ours[[column]], cli_numbers(filtered[[column]]))
  }
})

test_that("rates from a column of data are the program's --r-column, and repeated ones --r's", {
  cli_program()
  dir <- withr::local_tempdir()
  # 40 observations, below the default minimum.
  path <- cli_simulate(dir, "firm.csv", simulated_params, 150, 100, 1, 40, 42)
  firm <- numeric_columns(read_cli_csv(path))
  firm$rate <- ifelse(seq_len(nrow(firm)) <= 20, 0.01, 0.045)
  write_cli_csv(firm, file.path(dir, "rates.csv"))
  out <- file.path(dir, "estimate.csv")
  run_cli("estimate", file.path(dir, "rates.csv"), "--r-column", "rate", "--dt", 0.004, "--particles", 30,
          "--seed", 7, "--min-observations", 3, "--out", out)
  theirs <- read_cli_csv(out)
  ours <- structpf_estimate(firm, r = "rate", dt = 0.004, particles = 30, seed = 7, min_observations = 3)
  for (column in c("sigma", "sigma_se", "mu", "delta", "loglik", "last_pd")) {
    expect_same_bits(ours[[column]], cli_numbers(theirs[[column]]))
  }
  expect_identical(theirs$r_column, "rate")
  # One per row that repeat one number, in percent too, give its estimate.
  one <- structpf_estimate(firm, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3)
  each <- structpf_estimate(firm, r = rep(3, nrow(firm)), dt = rep(0.004, nrow(firm)), particles = 30, seed = 7,
                            rate_unit = "percent", min_observations = 3)
  for (column in c("sigma", "sigma_se", "mu", "delta", "loglik", "last_pd")) {
    expect_same_bits(each[[column]], one[[column]])
  }
})

test_that("estimates of one firm and of a panel are the program's", {
  cli_program()
  dir <- withr::local_tempdir()
  # Firms of 30 to 40 observations, below the default minimum.
  settings <- list("--r", 0.03, "--dt", 0.004, "--particles", 30, "--seed", 7, "--min-observations", 3)
  texts <- c("status", "note", "sigma_interval", "mu_interval", "delta_interval")
  compare <- function(ours, theirs) {
    # The program's columns up to the note; its settings follow.
    theirs <- theirs[seq_len(match("note", names(theirs)))]
    expect_identical(names(ours), names(theirs))
    for (column in setdiff(names(ours), c("elapsed_seconds", "firm", texts))) {
      expect_same_bits(ours[[column]], cli_numbers(theirs[[column]]))
    }
    for (column in texts) {
      expect_identical(ours[[column]], theirs[[column]])
    }
  }

  path <- cli_simulate(dir, "firm.csv", simulated_params, 150, 100, 1, 40, 42)
  out <- file.path(dir, "estimate.csv")
  do.call(run_cli, c(list("estimate", path), settings, list("--out", out)))
  firm <- numeric_columns(read_cli_csv(path))
  compare(structpf_estimate(firm, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3),
          read_cli_csv(out))
  do.call(run_cli, c(list("estimate", path), settings, list("--horizon", 0.25, "--out", out)))
  compare(structpf_estimate(firm, r = 0.03, dt = 0.004, particles = 30, seed = 7, horizon = 0.25,
                            min_observations = 3), read_cli_csv(out))

  # Three firms in one file, firm by firm, on two threads there and three here.
  panel <- do.call(rbind, lapply(1:3, function(i) {
    p <- modifyList(simulated_params, list(sigma = 0.15 + 0.1 * i))
    rows <- numeric_columns(read_cli_csv(cli_simulate(dir, sprintf("f%d.csv", i), p, 100 + 20 * i, 80, 1,
                                                      25 + 5 * i, i)))
    cbind(firm = sprintf("f%d", i), rows)
  }))
  write_cli_csv(panel, file.path(dir, "panel.csv"))
  out <- file.path(dir, "panel_estimates.csv")
  do.call(run_cli, c(list("estimate", file.path(dir, "panel.csv"), "--firm-column", "firm", "--threads", 2), settings,
                     list("--out", out)))
  theirs <- read_cli_csv(out)
  ours <- structpf_estimate(panel, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7, threads = 3,
                            min_observations = 3)
  expect_identical(ours$firm, theirs$firm)
  compare(ours, theirs)
})

test_that("the cloud left out and the panel filter are the program's", {
  cli_program()
  dir <- withr::local_tempdir()
  panel <- do.call(rbind, lapply(1:3, function(i) {
    rows <- numeric_columns(read_cli_csv(cli_simulate(dir, sprintf("f%d.csv", i), simulated_params, 90 + 40 * i,
                                                      80, 1, 20 + 5 * i, i)))
    cbind(firm = sprintf("f%d", i), rows)
  }))
  path <- file.path(dir, "panel.csv")
  write_cli_csv(panel, path)
  filtered <- function(table) {
    table <- read_cli_csv(table)
    # The filter's columns, and the intervals where it drew them.
    outputs <- c(names(table)[match("loglik", names(table)) + 0:8],
                 intersect(structpf:::.interval_column_names(), names(table)))
    as.data.frame(lapply(table[outputs], cli_numbers))
  }
  same <- function(ours, theirs) {
    expect_identical(names(ours), names(theirs))
    for (column in names(ours)) {
      expect_same_bits(ours[[column]], theirs[[column]])
    }
  }

  # One firm, every particle at the inversion of its first observation.
  out <- file.path(dir, "one.csv")
  do.call(run_cli, c(list("filter", file.path(dir, "f2.csv")), model_flags(simulated_params),
                     list("--particles", 40, "--seed", 7, "--out", out)))
  f2 <- panel[panel$firm == "f2", ]
  same(structpf_filter(simulated_params, equity = f2$equity, debt = f2$debt, maturity = f2$maturity, seed = 7,
                       particles = 40),
       filtered(out))

  # The panel with one set of parameters, then at each firm's estimates as
  # the program's file holds them, with r and dt as it records them.
  do.call(run_cli, c(list("filter", path, "--firm-column", "firm"), model_flags(simulated_params),
                     list("--particles", 40, "--seed", 7, "--out", out)))
  ours <- structpf_filter_panel(panel, simulated_params, particles = 40, seed = 7)
  same(ours[names(filtered(out))], filtered(out))
  expect_identical(ours[names(panel)], panel)

  fits <- file.path(dir, "fits.csv")
  run_cli("estimate", path, "--firm-column", "firm", "--r", 0.03, "--dt", 0.004, "--particles", 30, "--seed", 7,
          "--min-observations", 3, "--out", fits)
  run_cli("filter", path, "--firm-column", "firm", "--params", fits, "--particles", 40, "--seed", 7,
          "--horizon", 0.5, "--out", out)
  estimates <- read_cli_csv(fits)
  for (column in c("sigma", "mu", "delta", "r", "dt")) {
    estimates[[column]] <- cli_numbers(estimates[[column]])
  }
  ours <- structpf_filter_panel(panel, estimates, particles = 40, seed = 7, horizon = 0.5)
  same(ours[names(filtered(out))], filtered(out))
})
