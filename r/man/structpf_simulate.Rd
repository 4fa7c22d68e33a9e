\name{structpf_simulate}
\alias{structpf_simulate}
\title{Simulate a Firm from the Model}
\description{
  Draws one firm's series from the model, as the command-line program's
  \code{simulate} does: the observed equity values and the true asset values
  behind them.
}
\usage{
structpf_simulate(params, asset_value, debt, maturity, observations, seed)
}
\arguments{
  \item{params}{the model parameters as for \code{\link{structpf_filter}},
    with \code{sigma} and \code{dt} positive and \code{delta} not negative.}
  \item{asset_value}{the asset value \eqn{V} at the first observation,
    positive.}
  \item{debt}{the face value of the debt at every observation, positive.}
  \item{maturity}{the debt's maturity at every observation, positive.}
  \item{observations}{the number of observations, a whole number of at least
    1.}
  \item{seed}{the generator's seed, as for \code{\link{structpf_filter}}.}
}
\details{
  \eqn{\ln V} starts at \code{log(asset_value)} and moves by
  \eqn{(\mu - \sigma^2/2)\,dt + \sigma \sqrt{dt}\,Z} between observations;
  each observed equity value is the Black-Scholes call value times
  \eqn{\exp(\delta Z')}. The draws are, per observation, first \eqn{Z'} of
  the observation, then \eqn{Z} of the step to the next one.
}
\value{
  A data frame with one row per observation and the columns of the
  command-line program's output: \code{t} (the time of the observation,
  \eqn{k\,dt} from 0), \code{equity}, \code{debt}, \code{maturity} and
  \code{asset_value} (the true asset value). It can be passed to
  \code{\link{structpf_estimate}} as it is.
}
\seealso{\code{\link{structpf_filter}}, \code{\link{structpf_estimate}}}
\examples{
params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
firm <- structpf_simulate(params, asset_value = 150, debt = 100, maturity = 1,
                          observations = 250, seed = 42)
head(firm)
}
\keyword{datagen}
