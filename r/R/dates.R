# The dates of a data frame's rows, read and checked by the library's rules
# (the command-line program's): text as YYYY-MM-DD or YYYYMMDD, whole
# numbers YYYYMMDD, Date, or date-times at midnight; each firm's dates
# increasing, or sorted on request. Refusals are structpf_argument_error.

# The value of a report of the C++ side whose error is a refusal of the data.
checked_value <- function(report, call) {
  if (!is.null(report$error)) {
    refuse(report$error, call)
  }
  report$value
}

# Each date's day number from 1970-01-01 (R's Date count); `what` names the
# column in messages ("data$date").
day_numbers <- function(x, what, call) {
  if (inherits(x, "POSIXt")) {
    x <- as.POSIXct(x)
    zone <- if (is.null(attr(x, "tzone"))) "" else attr(x, "tzone")[1L]
    timed <- which(!is.na(x) & format(x, "%H:%M:%S", tz = zone) != "00:00:00")
    if (length(timed)) {
      refuse(sprintf("%s[%d]: %s has a time of day; expected a date (as.Date() drops it)", what, timed[1L],
                     format(x[timed[1L]], "%Y-%m-%d %H:%M:%S", tz = zone)), call)
    }
    x <- format(x, "%Y-%m-%d", tz = zone)
  } else if (inherits(x, "Date")) {
    x <- format(x, "%Y-%m-%d")
  } else if (is.factor(x)) {
    x <- as.character(x)
  } else if (is.numeric(x)) {
    whole <- !is.na(x) & is.finite(x) & x == trunc(x)
    x <- ifelse(whole, sprintf("%.0f", x), as.character(x))
  } else if (!is.character(x) || !is.null(dim(x))) {
    refuse(sprintf("%s must hold dates (Date, or text as YYYY-MM-DD or YYYYMMDD), got %s", what, describe(x)), call)
  }
  checked_value(.day_numbers(ifelse(is.na(x), "", x), what), call)
}

# The day numbers of data's rows from the column `date` names (NULL: none;
# left at its default, the column date where there is one), or NULL.
data_days <- function(data, date, defaulted, call) {
  if (is.null(date)) {
    return(NULL)
  }
  if (!is.character(date) || length(date) != 1L || is.na(date)) {
    refuse(sprintf("date must be NULL or the name of a column of data, got %s", describe(date)), call)
  }
  if (!date %in% names(data)) {
    if (defaulted) {
      return(NULL)
    }
    refuse(sprintf("date names '%s', which is not a column of data; its columns are %s%s", date,
                   paste(sprintf("'%s'", names(data)), collapse = ", "), case_hint(names(data), date)), call)
  }
  day_numbers(data[[date]], sprintf("data$%s", date), call)
}

# The day numbers of data's rows (data_days), or NULL; sort = TRUE needs them.
sorting_days <- function(data, date, defaulted, sort, call) {
  days <- data_days(data, date, defaulted, call)
  if (is.null(days) && sort) {
    refuse("sort = TRUE needs dates: a column date, or date naming the column of dates", call)
  }
  days
}

# The first and last dates of each estimate, as the program names them.
date_span <- function(first, last) {
  span <- data.frame(as_dates(first), as_dates(last))
  names(span) <- .date_span_columns()
  span
}

# The rows firm by firm (group: each row's firm, 1-based) in date order;
# labels name the firms (NULL: one firm).
rows_by_date <- function(days, group, labels, sort, call) {
  checked_value(.order_by_date(days, group, if (is.null(labels)) character(0) else labels, sort), call)
}

as_dates <- function(days) as.Date(days, origin = "1970-01-01")
