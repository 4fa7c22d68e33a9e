\name{structpf_filter}
\alias{structpf_filter}
\title{Run the Particle Filter over One Firm}
\description{
  Runs the particle filter over one firm's series of observed equity values
  and returns, per observation, the log-likelihood contribution and the
  filtered mean asset value.
}
\usage{
structpf_filter(params, x0 = NULL, equity, debt, maturity, seed, horizon = NULL,
                threads = 1, particles = NULL, draws = 0, covariance = NULL)
}
\arguments{
  \item{params}{the model parameters: a named list or a named numeric vector
    with the finite numbers \code{sigma} (asset volatility), \code{r}
    (riskless rate, continuously compounded), \code{mu} (asset drift),
    \code{dt} (time between observations) and \code{delta} (standard
    deviation of the log equity noise), in any order, with \code{sigma},
    \code{dt} and \code{delta} not negative. Other names are ignored. In a
    list, \code{dt} and \code{r} may also be vectors of one value per
    observation: \code{dt[k]} the time from observation \code{k - 1} to
    \code{k} (from \code{x0} for the first), \code{r[k]} the rate that
    prices observation \code{k}'s equity and its \code{pd_rn}.}
  \item{x0}{the initial particle cloud: log asset values, in any order, at
    least 3 of them; their number is the particle count. \code{NULL} (left
    out) starts every particle at the inversion of the first observation,
    the log asset value whose call value is the first equity value, as the
    command-line program's \code{filter} does without \code{--x0} and as
    \code{\link{structpf_estimate}} does; \code{particles} then gives
    their number.}
  \item{equity}{the observed equity value of each observation.}
  \item{debt}{the face value of the debt (the call's strike) at each
    observation.}
  \item{maturity}{the debt's maturity at each observation, in the unit of
    time of \code{dt}.}
  \item{seed}{the generator's seed: a number, truncated toward zero, within
    \eqn{[-2^{63}, 2^{63})}; its low 32 bits seed the generator, so
    \code{-1} and \code{2^32 - 1} are the same seed.}
  \item{horizon}{the horizon \eqn{H} of \code{dd}, \code{pd} and
    \code{pd_rn}, a positive number in the unit of time of \code{dt};
    \code{NULL} takes each observation's maturity.}
  \item{threads}{the number of threads that share each observation's work,
    a whole number from 1 to 256. A run uses no more threads than the
    cores it may run on (its affinity mask, where that is smaller) and than
    its particles pay for: 8 below 2,048 particles, one per 256 above.}
  \item{particles}{the particle count, a whole number of at least 3:
    needed when \code{x0} is left out, else \code{NULL} or the length of
    \code{x0}.}
  \item{draws}{the parameter draws of the intervals that carry the
    parameters' uncertainty, a whole number from 0 (none) to 100000.}
  \item{covariance}{with \code{draws}: the 3 x 3 covariance of
    (ln sigma, mu, ln delta) the parameters are drawn with around
    \code{params}, such as \code{attr(fit, "covariance")} of a
    \code{\link{structpf_estimate}} result: finite, symmetric to within
    \eqn{10^{-8} \sqrt{c_{ii} c_{jj}}} (its lower triangle is used) and
    positive definite; checked whenever given. \code{sigma}, \code{mu} and
    \code{delta} must then lie in the search box that holds every draw.}
}
\details{
  \code{x0}, \code{equity}, \code{debt} and \code{maturity} are numeric
  vectors (integer or double, or a matrix of one row or column) of finite
  values; the last three are equally long and hold no negative value. The
  inputs are never modified.

  The rows are the same bits for any number of \code{threads}: the threads
  split each observation's inversions, weights, sort and resampling, and
  the random numbers are drawn in the order of a run on one thread. The
  default is 1 because many filters are often run side by side (firms in
  \pkg{parallel}, say), each of which then keeps to its own core; more
  threads speed up one long run over many particles.

  When the weights of an observation sum to zero (or to a value that is not
  a number) the run stops there: from that observation on \code{loglik}
  holds the log of its mean weight (\code{-Inf} or \code{NaN}) and
  \code{mean_asset_value} holds -9999, and a warning of class
  \code{structpf_filter_stopped_warning} names the observation (its
  1-based position in \code{observation}). Units that look wrong give a
  warning of class \code{structpf_units_warning}, as for
  \code{\link{structpf_estimate}}.
}
\value{
  A data frame with one row per observation and the columns
  \item{loglik}{the observation's log-likelihood contribution; their sum is
    the series' log-likelihood;}
  \item{mean_asset_value}{the filtered mean asset value after the
    observation;}
  and the credit measures of the observation, from its importance weights
  \eqn{w_i} and the resampled cloud \eqn{x_i = \ln V_i}, \eqn{i = 1, \dots,
  M}:
  \item{ess}{the effective sample size of the weights,
    \eqn{(\sum w_i)^2 / \sum w_i^2};}
  \item{asset_value_q05, asset_value_q50, asset_value_q95}{the 5, 50 and 95
    per cent quantiles of the \eqn{V_i}, interpolated between order
    statistics: from \code{asset_value_q05} to \code{asset_value_q95} the
    filter's 90 per cent band of the asset value at these parameters, which
    leaves out the uncertainty of the parameters themselves (of an estimate,
    say), so the true asset value can lie outside it on most days;}
  \item{dd}{the distance to default at the horizon averaged over the cloud,
    \eqn{DD_i = (x_i - \ln K + (\mu - \sigma^2/2) H) / (\sigma \sqrt{H})};}
  \item{pd}{the default probability within the horizon under the drift
    \eqn{\mu}, the mean of \eqn{\Phi(-DD_i)};}
  \item{pd_rn}{the same under the riskless rate \eqn{r} (risk neutral).}
  From an early stop on the credit measures are \code{NaN}.

  With \code{draws}, also \code{asset_value_lower},
  \code{asset_value_upper}, \code{pd_lower}, \code{pd_upper},
  \code{pd_rn_lower}, \code{pd_rn_upper}, \code{dd_lower} and
  \code{dd_upper}: the ends of 95 per cent intervals of V, pd, pd under
  \eqn{r} and dd that carry the parameters' uncertainty as well as the
  filter's. The filter runs at each of the draws (drawn in (ln sigma, mu,
  ln delta) from the covariance as the estimate's are, seeded with the
  seed's low 32 bits), every run from \code{x0} (without it, each from the
  first inversion at its own parameters, as the estimate's runs start) with
  the particles and seed of the call's own run; per observation each run's
  cloud of ln V counts as the two-piece normal of its median and its 5 and
  95 per cent quantiles, and the ends are the 2.5 and 97.5 per cent
  quantiles of their mixture (see \code{docs/inference.md}). They are the
  same bits as the Python module's \code{filter_credit} and the Octave
  module's fields of the same names. Each draw costs one filter run.
}
\section{Conditions}{
  A bad argument is an error of class \code{structpf_argument_error}. An
  equity value whose inversion cannot be bracketed is an error of class
  \code{structpf_bracket_error} with the fields \code{value_upper} (the call
  value at the upper end of the bracket), \code{equity} (the equity value to
  be matched) and \code{value_lower}; the three are printed first. An
  inversion that stops at its limit of 1000 passes warns once per call, with
  a warning of class \code{structpf_maxiter_warning}.
}
\seealso{\code{\link{structpf_filter_panel}} for every firm of a data frame,
  \code{\link{structpf_simulate}}, \code{\link{structpf_estimate}}}
\examples{
params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
firm <- structpf_simulate(params, asset_value = 150, debt = 100, maturity = 1,
                          observations = 50, seed = 42)
x0 <- log(150) + 0.02 * seq(-2, 2, length.out = 200)   # 200 particles
out <- structpf_filter(params, x0, firm$equity, firm$debt, firm$maturity, seed = 7)
head(out[c("loglik", "mean_asset_value", "asset_value_q05", "asset_value_q95", "pd")])
sum(out$loglik)

# Without x0 every particle starts at the inversion of the first observation.
start <- structpf_filter(params, equity = firm$equity, debt = firm$debt,
                         maturity = firm$maturity, seed = 7, particles = 200)
sum(start$loglik)

# With the parameters' uncertainty: 40 draws with a covariance of
# (ln sigma, mu, ln delta), such as an estimate's.
drawn <- structpf_filter(params, x0, firm$equity, firm$debt, firm$maturity, seed = 7,
                         draws = 40, covariance = diag(c(0.0025, 0.04, 0.01)))
tail(drawn[c("pd", "pd_lower", "pd_upper")], 3)

# Default probabilities within a quarter rather than within the maturity.
tail(structpf_filter(params, x0, firm$equity, firm$debt, firm$maturity, seed = 7,
                     horizon = 0.25)$pd)

# A failed inversion is a condition of its own class: at a rate of -1000 the
# discounted debt overflows.
tryCatch(structpf_filter(modifyList(params, list(r = -1000)), x0,
                         firm$equity, firm$debt, firm$maturity, seed = 7),
         structpf_bracket_error = function(e) c(e$value_upper, e$equity, e$value_lower))
}
\keyword{ts}
\keyword{models}
