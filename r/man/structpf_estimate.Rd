\name{structpf_estimate}
\alias{structpf_estimate}
\title{Maximum-Likelihood Estimates for One Firm or a Panel}
\description{
  Estimates \eqn{\sigma}, \eqn{\mu} and \eqn{\delta} with \eqn{r} and
  \eqn{dt} given, with standard errors, for one firm or for each firm of a
  panel: the estimation of the command-line program's \code{estimate}, with
  its CSV columns.
}
\usage{
structpf_estimate(data, firm = NULL, r, dt, particles, seed, threads = NULL,
                  start = NULL, horizon = NULL, min_observations = NULL,
                  one_firm = FALSE, date = "date", sort = FALSE,
                  rate_unit = "decimal", draws = NULL, steps = NULL,
                  calendar = NULL)
}
\arguments{
  \item{data}{a data frame with the numeric columns \code{equity},
    \code{debt} and \code{maturity} (positive finite values, as in a file
    of firm data), one row per observation; other columns are ignored.}
  \item{firm}{\code{NULL} for one firm, or the name of the column of
    \code{data} that names each row's firm: a panel. Firms come in the order
    of their first row, each with its rows in the order of \code{data}, or
    in date order with dates. Without dates a firm whose rows are not
    together is refused, naming both runs of rows; with dates its rows may
    stand apart (data sorted by date, then firm) and are gathered. A firm
    column of whole doubles gets a warning of class
    \code{structpf_firm_ids_warning} (ids may have been read as numbers).
    With \code{NULL}, a column of a firm-like name (\code{firm}, \code{id},
    \code{permno}, \code{gvkey}, \code{ticker}, in any case) that holds
    several firms is refused (before any date is checked), unless
    \code{one_firm} is \code{TRUE}.}
  \item{r}{the riskless rate, continuously compounded: a finite number, the
    name of a column of \code{data} holding each row's rate, or a numeric
    vector of one rate per row. A rate beyond 1 in absolute value is refused
    as a percent not divided by 100.}
  \item{dt}{the time between observations, positive: a number, the name of
    a column of \code{data}, or a vector of one per row (the time from the
    row before, within its firm).}
  \item{particles}{the particle count of every filter run, a whole number of
    at least 3.}
  \item{seed}{the one seed of every filter run (common random numbers), as
    for \code{\link{structpf_filter}}.}
  \item{threads}{for a panel, the number of threads, from 1 to 256, no
    more than the cores it may run on; \code{NULL} takes one per core. One
    firm is estimated on the calling thread.}
  \item{start}{\code{NULL}, or start values as a named list or named numeric
    vector with any of \code{sigma}, \code{mu} and \code{delta}, inside the
    search box; the others are computed from each firm's data.}
  \item{horizon}{the horizon of the last observation's distance to default
    and default probability, positive; \code{NULL} takes its maturity.}
  \item{min_observations}{the fewest observations a firm is estimated on, a
    whole number of at least 3; \code{NULL} takes 50. One firm with fewer is
    refused; a panel's firm with fewer fails alone, its count in its note.}
  \item{draws}{the parameter draws of the last observation's 95 \% intervals
    of V, pd, pd_rn and dd, a whole number from 0 to 100000; \code{NULL}
    takes 40; 0 leaves them out (\code{NaN}) and saves their filter runs.}
  \item{one_firm}{\code{TRUE}: \code{data} is one firm's series although a
    column of a firm-like name holds several values.}
  \item{date}{the column of each row's date: text as \code{YYYY-MM-DD} or
    \code{YYYYMMDD}, whole numbers \code{YYYYMMDD}, \code{Date}, or
    date-times at midnight. Left at its default it is read where
    \code{data} has a column \code{date}; \code{NULL} reads none. Each
    firm's dates must increase, as in the command-line program's files:
    rows out of order or a date twice are refused, naming the rows. Without
    dates the order of the rows is the order in time.}
  \item{sort}{\code{TRUE} sorts each firm's rows by date instead of refusing
    rows out of order.}
  \item{rate_unit}{\code{"decimal"} (0.03) or \code{"percent"} (3): the
    unit of \code{r}.}
  \item{steps}{how many steps of \code{dt} lie between two dated rows of a
    firm: \code{"rows"} (one each), \code{"trading"} (the trading days
    between them: a row after n missing trading days is n + 1 steps on; the
    default with dates) or \code{"weekdays"} (Monday to Friday);
    \code{"rows"} without dates, or with \code{dt} one per row. The program's \code{--steps}, counted by
    the same code.}
  \item{calendar}{the trading days for \code{steps = "trading"}: the path
    of a calendar file (a CSV file with a column \code{date}, or of one
    column), a data frame of that shape, or the dates (\code{Date}, or
    text as YYYY-MM-DD or YYYYMMDD); default: every date of \code{data},
    the union of its firms'. For data of one firm, whose own dates are
    otherwise its calendar.}
}
\details{
  The filter's log-likelihood of the observations after the first, every
  particle starting at the inversion of the first observation and every run
  with the same seed, is maximised by NLopt's BOBYQA over
  \eqn{(\ln\sigma, \mu, \ln\delta)} inside a box that keeps \eqn{\sigma}
  and \eqn{\delta} positive, polished by Nelder-Mead where the curvature at
  its result says it stopped short; standard errors come from the observed
  information (a numerical Hessian) at the optimum, and 95 \% intervals are
  Wald intervals or, where an estimate is on or near the box's edge or has
  no standard error, profile-likelihood intervals. Each firm needs at least
  \code{min_observations} observations. Units that look wrong (a first
  equity / debt ratio beyond 1,000 either way, \code{dt} larger than the
  first maturity, \code{dt} outside (1/400, 1/2) on more than 100
  observations) give a warning of class \code{structpf_units_warning}, once
  per firm and rule.

  A firm's result depends only on its data and the settings, never on the
  threads: a panel's rows equal the firms' estimates one by one. An
  interrupt (Ctrl-C) stops one firm's estimation after the evaluation under
  way; a panel begins no further firm and ends in the interrupt once the
  firms under way have finished.
}
\value{
  A data frame with one row per firm (one row for one firm), with the
  command-line program's columns: for a panel first \code{firm} (the
  identifiers as they are in \code{data}), with dates \code{first_date} and
  \code{last_date} (\code{Date}), then \code{observations}, \code{sigma},
  \code{sigma_se}, \code{mu}, \code{mu_se}, \code{delta}, \code{delta_se},
  \code{loglik} (the maximised log-likelihood, given the first observation), \code{last_dd},
  \code{last_pd}, \code{last_asset_value_q05} and
  \code{last_asset_value_q95} (the credit measures of the last observation,
  as \code{\link{structpf_filter}} gives them, from the run at the estimate
  with every particle at the inversion of the first observation),
  \code{last_asset_value_lower}, \code{last_asset_value_upper},
  \code{last_pd_lower}, \code{last_pd_upper}, \code{last_pd_rn_lower},
  \code{last_pd_rn_upper}, \code{last_dd_lower} and \code{last_dd_upper}
  (the last observation's 95 \% intervals of V, pd, pd under the riskless
  rate and dd with the parameters' uncertainty: the filter at \code{draws}
  parameter draws from the estimate's sampling distribution, the clouds
  pooled), \code{evaluations}
  (filter runs of the optimiser), \code{hessian_evaluations} (filter runs
  of the standard errors), \code{profile_evaluations} (filter runs of the
  profile intervals), \code{elapsed_seconds}, \code{sigma_start},
  \code{mu_start}, \code{delta_start}, then for each of sigma, mu and delta
  \code{_lower} and \code{_upper} (its 95 \% interval), \code{_interval}
  (\code{"wald"}, \code{"profile"} where the estimate is on or near the
  search box's edge or has no standard error, or \code{"none"}) and
  \code{_on_edge} (1 or 0), then \code{status} (\code{"ok"} or
  \code{"failed"}) and \code{note} (empty, or what limits the result, or why
  the firm failed). A standard error that is not defined (an estimate on
  the edge of the box, a log-likelihood that is not concave) is \code{NaN};
  a failed firm has \code{NaN} for every number and 0 for the counts of
  evaluations, as the program writes it.

  For one firm the data frame has the attribute \code{covariance}: the
  inverse of the observed information, a 3 x 3 matrix in the optimiser's
  coordinates (ln sigma, mu, ln delta), \code{NaN} in the rows and columns
  of a parameter without a standard error. It is what
  \code{\link{structpf_filter}} takes as \code{covariance} for its
  draws.
}
\section{Conditions}{
  A bad argument is an error of class \code{structpf_argument_error}. For
  one firm, a failed inversion is an error of class
  \code{structpf_bracket_error} (see \code{\link{structpf_filter}}), any
  other failure an error, and a bisection at its pass limit a warning of
  class \code{structpf_maxiter_warning}. In a
  panel a failure is that firm's row, and the other firms go on; what the
  core printed or warned for a firm comes as a warning under its name, and
  one warning names the failures.
}
\seealso{\code{\link{structpf_filter}}, \code{\link{structpf_simulate}}}
\examples{
params <- list(sigma = 0.25, r = 0.03, mu = 0.06, dt = 1 / 250, delta = 0.01)
firm <- structpf_simulate(params, asset_value = 150, debt = 100, maturity = 1,
                          observations = 60, seed = 42)
structpf_estimate(firm, r = 0.03, dt = 1 / 250, particles = 30, seed = 7)

# A panel of two firms on two threads.
other <- structpf_simulate(modifyList(params, list(sigma = 0.35)), asset_value = 120,
                           debt = 90, maturity = 2, observations = 40, seed = 43)
panel <- rbind(cbind(id = "A", firm), cbind(id = "B", other))
fit <- structpf_estimate(panel, firm = "id", r = 0.03, dt = 1 / 250, particles = 30,
                         seed = 7, threads = 2)
fit[c("firm", "sigma", "sigma_se", "delta", "last_pd", "status")]
}
\keyword{models}
\keyword{ts}
