\name{structpf_sample}
\alias{structpf_sample}
\alias{as.mcmc.list.structpf_draws}
\title{The Posterior of One Firm's Parameters}
\description{
  The posterior of \eqn{\sigma}, \eqn{\mu} and \eqn{\delta} with \eqn{r}
  and \eqn{dt} given, by particle marginal Metropolis-Hastings started at
  the maximum-likelihood estimate: the command-line program's
  \code{sample}, with the same draws bit for bit.
}
\usage{
structpf_sample(data, r, dt, particles, seed, chains = 4, iterations = 20000,
                burn_in = 1000, thin = 10, priors = NULL, horizon = NULL,
                threads = 1, start = NULL, min_observations = NULL,
                one_firm = FALSE, date = "date", sort = FALSE)
}
\arguments{
  \item{data}{a data frame with the numeric columns \code{equity},
    \code{debt} and \code{maturity} of one firm.}
  \item{r}{the riskless rate, finite.}
  \item{dt}{the time between observations, positive.}
  \item{particles}{the particles of every filter run, at least 3, or
    \code{"auto"}: chosen so that the log-likelihood estimate's standard
    deviation at the start is about 1.1.}
  \item{seed}{the seed every draw derives from, by chain and iteration.}
  \item{chains}{the number of chains.}
  \item{iterations}{iterations of each chain after the burn-in.}
  \item{burn_in}{iterations first, adapting the proposal, not kept.}
  \item{thin}{keep every \code{thin}-th iteration after the burn-in.}
  \item{priors}{\code{NULL}, or a named list of texts \code{FAMILY:A,B}
    (\code{uniform}, \code{loguniform}, \code{normal}, \code{lognormal}) for
    any of \code{sigma}, \code{mu} and \code{delta}; the defaults are flat
    over the search box in \eqn{\ln\sigma}, \eqn{\mu} and \eqn{\ln\delta}.}
  \item{horizon}{the horizon of the credit measures; \code{NULL}: each
    observation's maturity.}
  \item{threads}{threads, from 1 to 4096; no draw depends on them.}
  \item{start}{start values of the maximum-likelihood search, as for
    \code{\link{structpf_estimate}}.}
  \item{min_observations}{the fewest observations sampled on, a whole
    number of at least 3; \code{NULL} takes 50. A firm with fewer is
    refused.}
  \item{one_firm}{\code{TRUE}: \code{data} is one firm's series although a
    column of a firm-like name holds several values.}
  \item{date, sort}{the column of each row's date and whether to sort by
    it, as for \code{\link{structpf_estimate}}: the dates must increase
    unless \code{sort}.}
}
\value{
  A list: \code{draws}, a data frame of the kept draws (\code{chain},
  \code{iteration}, \code{sigma}, \code{mu}, \code{delta}, \code{loglik},
  \code{accepted}, \code{last_mean_asset_value}, \code{last_dd},
  \code{last_pd}, \code{last_pd_rn}) that \code{coda::as.mcmc.list} turns
  into one chain per \code{chain}; \code{summary}, a data frame with a row
  per quantity (\code{mean}, \code{sd}, \code{q2.5}, \code{q50},
  \code{q97.5}, \code{rhat}, \code{ess_bulk}, \code{ess_tail});
  \code{particles} and \code{loglik_sd}. A warning names each quantity
  whose R-hat is above 1.01 or whose ESS is below 400.
}
\examples{
firm <- structpf_simulate(list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 0.004, delta = 0.01),
                          asset_value = 150, debt = 100, maturity = 1, observations = 50, seed = 1)
post <- suppressWarnings(structpf_sample(firm, r = 0.03, dt = 0.004, particles = 30, seed = 7,
                                         chains = 2, iterations = 20, burn_in = 10, thin = 2))
post$summary[c("quantity", "mean", "rhat")]
}
