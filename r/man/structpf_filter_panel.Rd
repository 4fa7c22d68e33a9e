\name{structpf_filter_panel}
\alias{structpf_filter_panel}
\title{Run the Particle Filter over Every Firm of a Data Frame}
\description{
  Runs the particle filter over each firm of a panel on its own series, with
  its own parameters, every particle starting at the inversion of the firm's
  first observation: the command-line program's \code{filter
  --firm-column}, with the same numbers bit for bit.
}
\usage{
structpf_filter_panel(data, params, firm = "firm", particles, seed, r = NULL,
                      dt = NULL, horizon = NULL, threads = 1, one_firm = FALSE,
                      date = "date", sort = FALSE, steps = NULL,
                      calendar = NULL, draws = NULL)
}
\arguments{
  \item{data}{a data frame with the numeric columns \code{equity},
    \code{debt} and \code{maturity} (positive finite values, as in a file of
    firm data), one row per observation; other columns are kept.}
  \item{params}{each firm's parameters: a data frame of estimates, one row
    per firm named in its column \code{firm} with \code{sigma}, \code{mu}
    and \code{delta} (the result of \code{\link{structpf_estimate}} for a
    panel, or the program's estimates file read back), whose rows of
    \code{status} other than \code{"ok"} are firms not filtered; or one set
    of parameters for every firm, as \code{\link{structpf_filter}} takes
    them (a named list or named numeric vector, or a data frame of one row
    without a column \code{firm}).}
  \item{firm}{the name of the column of \code{data} that names each row's
    firm; \code{NULL}: the whole of \code{data} is one firm, which is
    refused (before any date is checked) when a column of a firm-like name
    holds several firms, unless \code{one_firm} is \code{TRUE}, as for
    \code{\link{structpf_estimate}}.}
  \item{particles}{the particle count of every firm, a whole number of at
    least 3.}
  \item{seed}{the seed of every firm's run, as for
    \code{\link{structpf_filter}}.}
  \item{r, dt}{the riskless rate and the time between observations of every
    firm whose parameters do not give them. Estimates carry neither, unless
    read back from the program's file, which records both: there the
    arguments, when given, are taken instead, with a warning where they
    differ.}
  \item{horizon}{the horizon of \code{dd}, \code{pd} and \code{pd_rn}, as
    for \code{\link{structpf_filter}}; \code{NULL} takes each row's
    maturity.}
  \item{threads}{the number of threads that share each observation's work,
    as for \code{\link{structpf_filter}}, and of the draws' runs side by
    side.}
  \item{one_firm}{\code{TRUE}: \code{data} is one firm's series although a
    column of a firm-like name holds several values.}
  \item{date, sort}{the column of each row's date and whether to sort each
    firm by it, as for \code{\link{structpf_estimate}}: each firm is
    filtered in date order, and its results go back to its rows.}
  \item{steps, calendar}{the steps of \code{dt} between two dated rows, as
    for \code{\link{structpf_estimate}}, each firm at its own \code{dt}.}
  \item{draws}{with a data frame of estimates that holds their covariance
    (\code{cov_lnsigma_lnsigma}, ..., as \code{\link{structpf_estimate}}
    gives it): the parameter draws of each observation's 95 per cent
    intervals of V, pd, pd_rn and dd, 0 to 100000; \code{NULL} takes the
    column \code{draws} of the program's estimates file, else 40, and none
    for estimates without the covariance; 0: none.}
}
\details{
  Firms come in the order of their first row, each with its rows in the
  order of \code{data}, or in date order with dates. Without dates a firm
  whose rows are not together is refused; with dates its rows may stand
  apart (data sorted by date, then firm). Every firm's parameters are found before the first
  firm is filtered, so a firm missing from \code{params} is refused at once.
}
\value{
  \code{data} with the columns of \code{\link{structpf_filter}} added:
  \code{loglik}, \code{mean_asset_value}, \code{ess},
  \code{asset_value_q05}, \code{asset_value_q50}, \code{asset_value_q95}
  (from \code{asset_value_q05} to \code{asset_value_q95} the filter's 90
  per cent band of the asset value at the firm's parameters, which leaves
  out their own uncertainty), \code{dd}, \code{pd} and \code{pd_rn}; with
  draws the intervals that carry it, \code{asset_value_lower},
  \code{asset_value_upper}, \code{pd_lower}, \code{pd_upper},
  \code{pd_rn_lower}, \code{pd_rn_upper}, \code{dd_lower},
  \code{dd_upper}, as the program's \code{filter --params} gives them: the
  filter at parameter vectors drawn from each estimate's sampling
  distribution, seeded as its estimation seeded its draws, so that at its
  particles, seed and horizon a firm's last row holds its estimate's
  \code{last_} intervals. A firm
  whose estimation failed, or whose filter failed (an equity value it
  cannot invert), has \code{NaN} in its rows, and one warning names those
  firms and why.
}
\section{Conditions}{
  A bad argument is an error of class \code{structpf_argument_error}; an
  inversion at its pass limit warns, under the firm's name, with a warning
  of class \code{structpf_maxiter_warning}.
}
\seealso{\code{\link{structpf_filter}}, \code{\link{structpf_estimate}}}
\examples{
params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
panel <- do.call(rbind, lapply(1:2, function(i) {
  firm <- structpf_simulate(params, asset_value = 150, debt = 100, maturity = 1,
                            observations = 40, seed = i)
  cbind(firm = c("A", "B")[i], firm)
}))
# One set of parameters for both firms.
out <- structpf_filter_panel(panel, params, particles = 100, seed = 7)
head(out[c("firm", "t", "mean_asset_value", "asset_value_q05", "asset_value_q95", "pd")])

# Each firm at its estimates.
fits <- structpf_estimate(panel, firm = "firm", r = 0.03, dt = 1 / 250,
                          particles = 50, seed = 7, threads = 2)
at_estimates <- structpf_filter_panel(panel, fits, particles = 100, seed = 7,
                                      r = 0.03, dt = 1 / 250)
tapply(at_estimates$loglik, at_estimates$firm, sum)
}
\keyword{ts}
\keyword{models}
