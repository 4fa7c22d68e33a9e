# The steps of dt between two dated rows of a firm, counted by the library's
# rule (the command-line program's --steps): "rows", "trading" (the trading
# days between them, on the union of every firm's dates or on `calendar`)
# or "weekdays".

# Each row's steps from the one before of its firm, for the rows in the
# order of firm_groups (groups), as doubles; NULL where every one is a step
# (and always for "rows", the default without dates or with a dt of each
# row's own, own_dt, which are the steps themselves).
step_counts <- function(groups, steps, calendar, call, own_dt = FALSE) {
  if (!is.null(steps) && !(is.character(steps) && length(steps) == 1L && !is.na(steps) &&
                           steps %in% c("rows", "trading", "weekdays"))) {
    refuse(sprintf("steps must be NULL, \"rows\", \"trading\" or \"weekdays\", got %s", describe(steps)), call)
  }
  rule <- if (!is.null(steps)) steps else if (is.null(groups$days) || own_dt) "rows" else "trading"
  if (!is.null(calendar) && rule != "trading") {
    refuse(sprintf("calendar is for steps = \"trading\", not with steps = \"%s\", which counts no trading days",
                   rule), call)
  }
  if (rule == "rows") {
    return(NULL)
  }
  if (is.null(groups$days)) {
    refuse(sprintf(paste("steps = \"%s\" needs dates: a column date, or date naming the column of dates;",
                         "expected dates, or steps = \"rows\""), rule), call)
  }
  if (own_dt) {
    refuse(sprintf("steps = \"%s\" counts steps of one dt; with dt one per row, pass steps = \"rows\"", rule),
           call)
  }
  given <- calendar_days(calendar, call)
  counts <- checked_value(.step_counts(groups$days, groups$group, groups$order,
                                       if (is.null(groups$labels)) character(0) else groups$labels, rule,
                                       !is.null(given), if (is.null(given)) integer(0) else given), call)
  if (all(counts == 1)) NULL else counts
}

# The day numbers of calendar: NULL, the path of a calendar file (a CSV
# file with a column date, or of one column), a data frame of that shape, or
# the dates themselves (Date, or text as YYYY-MM-DD or YYYYMMDD).
calendar_days <- function(calendar, call) {
  if (is.null(calendar)) {
    return(NULL)
  }
  what <- "calendar"
  if (is.character(calendar) && length(calendar) == 1L && !is.na(calendar) && !grepl("^[0-9-]+$", calendar)) {
    if (!file.exists(calendar)) {
      refuse(sprintf("calendar: the file '%s' is not there; expected a calendar file, or the dates", calendar), call)
    }
    what <- sprintf("the calendar %s", calendar)
    calendar <- utils::read.csv(calendar, colClasses = "character", check.names = FALSE)
  }
  if (is.data.frame(calendar)) {
    column <- if ("date" %in% names(calendar)) "date" else if (ncol(calendar) == 1L) names(calendar)[1L] else
      refuse(sprintf("%s has the columns %s; expected a column date of trading days, or one column", what,
                     paste(sprintf("'%s'", names(calendar)), collapse = ", ")), call)
    what <- sprintf("%s$%s", what, column)
    calendar <- calendar[[column]]
  }
  day_numbers(calendar, what, call)
}
