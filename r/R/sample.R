structpf_sample <- function(data, r, dt, particles, seed, chains = 4, iterations = 20000, burn_in = 1000, thin = 10,
                            priors = NULL, horizon = NULL, threads = 1, start = NULL, min_observations = NULL,
                            one_firm = FALSE, date = "date", sort = FALSE) {
  call <- sys.call()
  series <- firm_data(data, call)
  r <- finite_number(r, "r", call)
  dt <- positive_number(dt, "dt", call)
  particles <- if (identical(particles, "auto")) 0L else whole_number(particles, "particles", 3,
                                                                       .Machine$integer.max, call)
  seed <- seed_value(seed, call)
  chains <- whole_number(chains, "chains", 1, 1000, call)
  burn_in <- whole_number(burn_in, "burn_in", 0, .Machine$integer.max %/% 2, call)
  thin <- whole_number(thin, "thin", 1, .Machine$integer.max %/% 8, call)
  iterations <- whole_number(iterations, "iterations", 4 * thin, .Machine$integer.max %/% 2, call)
  threads <- whole_number(threads, "threads", 1, .max_threads(), call)
  horizon <- horizon_value(horizon, call)
  start <- start_values(start, call)
  minimum <- min_observations_value(min_observations, call)
  one_firm <- flag_value(one_firm, "one_firm", call)
  sort <- flag_value(sort, "sort", call)
  texts <- c(sigma = "", mu = "", delta = "")
  if (!is.null(priors)) {
    if (!is.list(priors) && !is.character(priors) || is.null(names(priors)) ||
        !all(names(priors) %in% names(texts))) {
      refuse(sprintf("priors must be a named list of texts FAMILY:A,B for sigma, mu or delta, got %s",
                     describe(priors)), call)
    }
    for (name in names(priors)) {
      texts[[name]] <- as.character(priors[[name]])
    }
  }
  refuse_one_firm(data, NULL, one_firm, call)
  days <- sorting_days(data, date, missing(date), sort, call)
  series <- lapply(series, `[`, firm_groups(data, NULL, days, sort, call)$order)
  check_one_firm(series, dt, minimum, "a posterior", call)
  out <- core_value(.sample_firm_run(series$equity, series$debt, series$maturity, r, dt, particles, seed, chains,
                                     iterations, burn_in, thin, unname(texts), horizon, threads, start), call)
  for (text in out$warnings) {
    warning(simpleWarning(text, call))
  }
  draws <- as.data.frame(out$draws, stringsAsFactors = FALSE)
  attr(draws, "thin") <- thin
  class(draws) <- c("structpf_draws", class(draws))
  list(draws = draws, summary = as.data.frame(out$summary, stringsAsFactors = FALSE), particles = out$particles,
       loglik_sd = out$loglik_sd)
}

# coda::as.mcmc.list for the draws of structpf_sample(): one mcmc object per
# chain, its iterations those counted after the burn-in.
as.mcmc.list.structpf_draws <- function(x, ...) {
  thin <- attr(x, "thin")
  columns <- setdiff(names(x), c("chain", "iteration", "accepted"))
  coda::mcmc.list(lapply(split(x, x$chain), function(one) {
    coda::mcmc(as.matrix(one[columns]), start = min(one$iteration), thin = thin)
  }))
}
