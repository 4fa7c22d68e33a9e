\name{structpf-package}
\alias{structpf-package}
\alias{structpf}
\docType{package}
\title{Particle Filter for a Structural Credit Model}
\description{
  The firm's equity is valued as a European call on its asset value \eqn{V},
  struck at the face value of its debt \eqn{K} with the debt's maturity
  \eqn{T} (the Black-Scholes formula). Between observations \eqn{\ln V} moves
  as a Gaussian random walk with drift \eqn{(\mu - \sigma^2/2)\,dt} and
  variance \eqn{\sigma^2 dt}, and each observed equity value is the model
  value times \eqn{\exp(\eta)}, \eqn{\eta \sim N(0, \delta^2)}.

  \code{\link{structpf_filter}} runs the particle filter over one firm's
  series and returns, for every observation, its log-likelihood
  contribution, the filtered mean asset value and credit measures (the
  effective sample size, quantiles of the asset value, the distance to
  default and default probabilities), and
  \code{\link{structpf_filter_panel}} does so for every firm of a data
  frame at each firm's estimates. \code{\link{structpf_simulate}} draws a
  firm from the model, and \code{\link{structpf_estimate}} gives
  maximum-likelihood estimates of \eqn{\sigma}, \eqn{\mu} and \eqn{\delta}
  with standard errors, for one firm or a panel of firms.
  \code{\link{structpf_prepare}} makes such a panel from raw daily equity,
  quarterly balance sheets and a series of rates.

  Every run reseeds the random-number generator from its seed, so equal
  arguments give equal results, bit for bit; the package compiles the same
  C++ sources as the command-line program \code{structpf}, the Octave module
  and the Python module, with no fused or reassociated floating-point
  operations, and its numbers are theirs.
}
\section{Conditions}{
  An argument that does not fit is refused, before any work, with an error
  of class \code{structpf_argument_error} whose message names the argument.
  An equity value whose inversion cannot be bracketed ends the call with an
  error of class \code{structpf_bracket_error} carrying \code{value_upper},
  \code{equity} and \code{value_lower}; the three values are printed on the
  console first. An inversion that stops at its pass limit warns
  \code{"MAXITER reached in GetlnV_center"}, once per call, with a warning
  of class \code{structpf_maxiter_warning}.
}
\seealso{
  \code{\link{structpf_filter}}, \code{\link{structpf_filter_panel}},
  \code{\link{structpf_simulate}}, \code{\link{structpf_estimate}}
}
\keyword{package}
