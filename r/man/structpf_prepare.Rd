\name{structpf_prepare}
\alias{structpf_prepare}
\title{The Panel from Raw Equity, Balance Sheets and Rates}
\description{
  Joins daily equity rows, quarterly balance sheets and a series of
  riskless rates into the panel \code{\link{structpf_estimate}} reads: the
  command-line program's \code{prepare} on data frames, with its arguments
  and the same result bit for bit.
}
\usage{
structpf_prepare(equity, balance_sheet, rates = NULL, firm_column = "firm",
                 date_column = "date", equity_column = NULL, price_column = NULL,
                 shares_column = NULL, equity_scale = 1,
                 balance_date_column = "date", short_debt_column = "short_debt",
                 long_debt_column = "long_debt", long_debt_weight = 0.5,
                 debt_scale = 1, reporting_lag = 90, rate_date_column = "date",
                 rate_column = "rate", rate_unit = "decimal", maturity = 1)
}
\arguments{
  \item{equity}{a data frame of daily rows: the firm, the date and the
    equity value (\code{equity_column}, default \code{"equity"}), or the
    price and the shares (\code{price_column} with \code{shares_column}).}
  \item{balance_sheet}{a data frame of balance sheets: the firm, the date
    and the short- and long-term debt.}
  \item{rates}{a data frame of riskless rates (date and rate), or
    \code{NULL}: no column \code{r}.}
  \item{firm_column}{the firm's column of both \code{equity} and
    \code{balance_sheet}.}
  \item{date_column, balance_date_column, rate_date_column}{the dates of
    each frame: text as \code{YYYY-MM-DD} or \code{YYYYMMDD}, whole numbers
    \code{YYYYMMDD}, \code{Date}, or date-times at midnight.}
  \item{equity_column, price_column, shares_column}{the equity value, or
    the price and the shares: equity = |price| x shares (a negative price
    marks a midpoint of bid and ask).}
  \item{equity_scale, debt_scale}{positive factors on every equity value
    and every debt, so that both end in one unit.}
  \item{short_debt_column, long_debt_column}{the debts of a balance sheet.}
  \item{long_debt_weight}{the share of long-term debt in the default point,
    not negative: debt = (short + weight x long) x \code{debt_scale}.}
  \item{reporting_lag}{days, 0 to 3660: a balance sheet dated D is used
    from D + lag on.}
  \item{rate_column}{the rates.}
  \item{rate_unit}{\code{"decimal"} or \code{"percent"} (divided by 100).}
  \item{maturity}{the maturity of every row, in years, positive.}
}
\details{
  Each equity row gets the latest balance sheet known on its date and the
  latest rate dated on or before it. A row that cannot be completed (no
  balance sheet known yet, no rate yet, a missing or zero price or shares,
  a missing debt, zero debt) is dropped and counted by firm and reason; a
  firm's date twice, in either frame, or a rate's, is refused. Numbers are
  \code{NA} where missing.
}
\value{
  A data frame with the columns \code{firm} (the identifiers as they were),
  \code{date} (\code{Date}), \code{equity}, \code{debt}, \code{maturity} and,
  with rates, \code{r}: the firms in the order of their first equity rows,
  each by date. Its attribute \code{"dropped"} is a data frame of
  \code{firm}, \code{reason} and \code{rows}; the program's summary comes as
  a message.
}
\section{Conditions}{
  A bad argument or a cell that cannot be used is an error of class
  \code{structpf_argument_error}, naming the cell as \code{FRAME$COLUMN[ROW]}.
}
\seealso{\code{\link{structpf_estimate}}}
\examples{
equity <- data.frame(firm = "A", date = c("2020-04-01", "2020-04-02"), price = c(10, -10.5),
                     shares = 100)
balance_sheet <- data.frame(firm = "A", date = "2019-12-31", short_debt = 600, long_debt = 800)
rates <- data.frame(date = "2020-03-01", rate = 1.5)
structpf_prepare(equity, balance_sheet, rates, price_column = "price", shares_column = "shares",
                 rate_unit = "percent")
}
\keyword{manip}
