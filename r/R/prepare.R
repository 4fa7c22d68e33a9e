structpf_prepare <- function(equity, balance_sheet, rates = NULL, firm_column = "firm", date_column = "date",
                             equity_column = NULL, price_column = NULL, shares_column = NULL, equity_scale = 1,
                             balance_date_column = "date", short_debt_column = "short_debt",
                             long_debt_column = "long_debt", long_debt_weight = 0.5, debt_scale = 1,
                             reporting_lag = 90, rate_date_column = "date", rate_column = "rate",
                             rate_unit = "decimal", maturity = 1) {
  call <- sys.call()
  frames <- list(equity = equity, balance_sheet = balance_sheet)
  if (!is.null(rates)) {
    frames$rates <- rates
  }
  for (name in names(frames)) {
    if (!is.data.frame(frames[[name]])) {
      refuse(sprintf("%s must be a data frame, got %s", name, describe(frames[[name]])), call)
    }
  }
  if (!is.null(equity_column) && !is.null(price_column)) {
    refuse("price_column is not for use with equity_column; expected the equity column, or the price and the shares",
           call)
  }
  if (is.null(price_column) != is.null(shares_column)) {
    refuse(sprintf("%s needs %s; equity is |price| x shares",
                   if (is.null(price_column)) "shares_column" else "price_column",
                   if (is.null(price_column)) "price_column" else "shares_column"), call)
  }
  from_price <- !is.null(price_column)
  if (is.null(equity_column)) {
    equity_column <- "equity"
  }
  equity_scale <- positive_number(equity_scale, "equity_scale", call)
  debt_scale <- positive_number(debt_scale, "debt_scale", call)
  long_debt_weight <- finite_number(long_debt_weight, "long_debt_weight", call)
  if (long_debt_weight < 0) {
    refuse(sprintf("long_debt_weight must not be negative, got %s", describe(long_debt_weight)), call)
  }
  reporting_lag <- whole_number(reporting_lag, "reporting_lag", 0, 3660, call)
  maturity <- positive_number(maturity, "maturity", call)
  if (!is.character(rate_unit) || length(rate_unit) != 1L || !rate_unit %in% c("percent", "decimal")) {
    refuse(sprintf("rate_unit must be \"percent\" or \"decimal\", got %s", describe(rate_unit)), call)
  }

  column <- function(frame, name, argument) {
    if (!is.character(name) || length(name) != 1L || is.na(name)) {
      refuse(sprintf("%s must be the name of a column of %s, got %s", argument, frame, describe(name)), call)
    }
    columns <- names(frames[[frame]])
    if (!name %in% columns) {
      near <- columns[tolower(columns) == tolower(name)]
      refuse(sprintf("%s has no column '%s'; its columns are %s%s; expected a column '%s', or another named by %s",
                     frame, name, paste(sprintf("'%s'", columns), collapse = ", "),
                     if (length(near)) sprintf(", of which '%s' differs only in case (names are matched exactly)",
                                               near[1L]) else "",
                     name, argument), call)
    }
    frames[[frame]][[name]]
  }
  numbers <- function(frame, name, argument) {
    x <- column(frame, name, argument)
    if (!is.numeric(x) || !is.null(dim(x))) {
      refuse(sprintf("%s$%s must be a numeric vector, got %s", frame, name, describe(x)), call)
    }
    as.double(x)
  }
  dates <- function(frame, name, argument) day_numbers(column(frame, name, argument), sprintf("%s$%s", frame, name),
                                                       call)
  firms_of <- function(frame) {
    ids <- column(frame, firm_column, "firm_column")
    if (!is.atomic(ids) || !is.null(dim(ids))) {
      refuse(sprintf("%s$%s must be a vector of firm names, got %s", frame, firm_column, describe(ids)), call)
    }
    if (anyNA(ids)) {
      refuse(sprintf("%s$%s[%d]: the cell is empty; expected the firm's identifier", frame, firm_column,
                     which(is.na(ids))[1L]), call)
    }
    if (is.factor(ids)) as.character(ids) else ids
  }

  equity_ids <- firms_of("equity")
  sheet_ids <- firms_of("balance_sheet")
  # One numbering of both frames' firms, the equity frame's first, each in
  # the order of its first row.
  firms <- unique(c(equity_ids, sheet_ids))
  n_firms <- length(unique(equity_ids))
  value_name <- if (from_price) price_column else equity_column
  value <- numbers("equity", value_name, if (from_price) "price_column" else "equity_column")
  shares <- if (from_price) numbers("equity", shares_column, "shares_column") else rep(NA_real_, length(value))
  with_rates <- !is.null(rates)
  report <- .prepare_run(
    match(equity_ids, firms) - 1L, dates("equity", date_column, "date_column"), value, shares,
    match(sheet_ids, firms) - 1L, dates("balance_sheet", balance_date_column, "balance_date_column"),
    numbers("balance_sheet", short_debt_column, "short_debt_column"),
    numbers("balance_sheet", long_debt_column, "long_debt_column"), with_rates,
    if (with_rates) dates("rates", rate_date_column, "rate_date_column") else integer(0),
    if (with_rates) numbers("rates", rate_column, "rate_column") else double(0), as.character(firms), n_firms,
    from_price, equity_scale, long_debt_weight, debt_scale, reporting_lag, rate_unit == "percent", maturity,
    c(value_name, if (from_price) shares_column else "", short_debt_column, long_debt_column, rate_column))
  out <- checked_value(report, call)
  panel <- data.frame(firm = firms[out$firm + 1L], date = as_dates(out$date), equity = out$equity, debt = out$debt,
                      maturity = rep(maturity, length(out$equity)), stringsAsFactors = FALSE)
  if (with_rates) {
    panel$r <- out$r
  }
  attr(panel, "dropped") <- data.frame(firm = firms[out$dropped_firm + 1L], reason = out$dropped_reason,
                                       rows = as.integer(out$dropped_rows), stringsAsFactors = FALSE)
  message("structpf_prepare: ", sub("\n$", "", out$summary))
  panel
}
