# structpf_sample() against the command-line program, bit for bit, and its
# draws through coda.

test_that("sample gives the program's draws and coda takes them", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "firm.csv")
  p <- simulated_params
  run_cli("simulate", "--sigma", p$sigma, "--r", p$r, "--mu", p$mu, "--dt", p$dt, "--delta", p$delta,
          "--asset-value", 150, "--debt", 100, "--maturity", 1, "--observations", 40, "--seed", 5, "--out", path)
  firm <- as.data.frame(lapply(read_cli_csv(path), cli_numbers))
  out <- file.path(dir, "draws.csv")
  run_cli("sample", path, "--r", simulated_params$r, "--dt", simulated_params$dt, "--particles", 40, "--seed", 9,
          "--chains", 2, "--iterations", 24, "--burn-in", 10, "--thin", 3, "--prior-mu", "normal:0,1",
          "--min-observations", 3, "--out", out)
  theirs <- read_cli_csv(out)
  post <- suppressWarnings(structpf_sample(firm, r = simulated_params$r, dt = simulated_params$dt, particles = 40,
                                           seed = 9, chains = 2, iterations = 24, burn_in = 10, thin = 3,
                                           priors = list(mu = "normal:0,1"), threads = 2,
                                           min_observations = 3))
  expect_equal(nrow(post$draws), 16)
  for (column in names(post$draws)) {
    expect_same_bits(post$draws[[column]], cli_numbers(theirs[[column]]))
  }
  expect_equal(post$summary$quantity[1:3], c("sigma", "mu", "delta"))
  chains <- coda::as.mcmc.list(post$draws)
  expect_equal(coda::nchain(chains), 2)
  expect_equal(coda::niter(chains), 8)
  expect_equal(coda::thin(chains), 3)
  expect_identical(as.numeric(chains[[2]][, "sigma"]), post$draws$sigma[post$draws$chain == 2])
})

test_that("sample refuses what it cannot take", {
  firm <- structpf_simulate(simulated_params, 150, 100, 1, 20, 3)
  expect_error(structpf_sample(firm, r = 0.03, dt = 0.004, particles = 30, seed = 1, priors = list(nu = "normal:0,1")),
               class = "structpf_argument_error")
  expect_error(structpf_sample(firm, r = 0.03, dt = 0.004, particles = 30, seed = 1, priors = list(delta = "beta:1,2"),
                               min_observations = 3),
               "names no family")
  expect_error(structpf_sample(firm, r = 0.03, dt = 0.004, particles = 30, seed = 1),
               "data has 20 observations, fewer than the minimum of 50 for a posterior (min_observations lowers it",
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_sample(firm, r = 0.03, dt = 0.004, particles = 30, seed = 1, iterations = 3),
               class = "structpf_argument_error")
})
