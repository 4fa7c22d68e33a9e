# Dated rows: the order of a firm's dates checked as the program checks a
# file, sorting on request, the estimates' first and last dates; and
# structpf_prepare on the raw files of the tests' generator, equal to the
# program's prepare bit for bit.

dated_firm <- function(n = 40, seed = 3) {
  firm <- structpf_simulate(simulated_params, asset_value = 150, debt = 100, maturity = 1, observations = n,
                            seed = seed)
  days <- seq(as.Date("2021-01-01"), by = "day", length.out = 2 * n)
  firm$date <- days[!format(days, "%u") %in% c("6", "7")][seq_len(n)]
  firm[c("date", "equity", "debt", "maturity")]
}

test_that("a firm newest first is refused, or sorted to the estimates oldest first", {
  oldest <- dated_firm()
  newest <- oldest[rev(seq_len(nrow(oldest))), ]
  expect_error(structpf_estimate(newest, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3),
               paste0("the data is sorted newest first: row 1 (2021-02-25) is followed by row 2 (2021-02-24); ",
                      "expected each firm's dates to increase (oldest first), or sort = TRUE to sort each firm by ",
                      "date"), fixed = TRUE, class = "structpf_argument_error")
  want <- structpf_estimate(oldest, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3)
  got <- structpf_estimate(newest, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3,
                           sort = TRUE)
  expect_identical(names(got)[1:3], c("first_date", "last_date", "observations"))
  expect_identical(got$first_date, as.Date("2021-01-01"))
  expect_identical(got$last_date, as.Date("2021-02-25"))
  expect_identical(got[setdiff(names(got), "elapsed_seconds")], want[setdiff(names(want), "elapsed_seconds")])
  # Each row's rate goes with its row: a moving rate, sorted, is the rate of
  # the same dates oldest first.
  oldest$rate <- ifelse(seq_len(nrow(oldest)) <= 20, 0.01, 0.045)
  newest <- oldest[rev(seq_len(nrow(oldest))), ]
  moving <- structpf_estimate(oldest, r = "rate", dt = 0.004, particles = 30, seed = 7, min_observations = 3)
  sorted <- structpf_estimate(newest, r = "rate", dt = 0.004, particles = 30, seed = 7, min_observations = 3,
                              sort = TRUE)
  expect_same_bits(sorted$sigma, moving$sigma)
  expect_same_bits(sorted$loglik, moving$loglik)
  expect_false(identical(moving$loglik, want$loglik))
  # Text of both forms and whole numbers read alike; no dates, no span.
  compact <- as.integer(format(oldest$date, "%Y%m%d"))
  again <- structpf_estimate(transform(oldest, date = compact), r = 0.03, dt = 0.004, particles = 30, seed = 7,
                             min_observations = 3)
  expect_identical(again$sigma, want$sigma)
  undated <- structpf_estimate(oldest, r = 0.03, dt = 0.004, particles = 30, seed = 7, min_observations = 3,
                               date = NULL)
  expect_false("first_date" %in% names(undated))
  expect_same_bits(undated$sigma, want$sigma)
})

test_that("a panel's firms are put in date order, each with its dates, as the program does", {
  cli_program()
  dir <- withr::local_tempdir()
  a <- dated_firm(30, 4)
  b <- dated_firm(35, 5)
  # Sorted by date and then firm, as many exports come.
  panel <- rbind(cbind(firm = "A", a), cbind(firm = "B", b))
  panel <- panel[order(panel$date, panel$firm), ]
  write_cli_csv(transform(panel, date = format(date)), file.path(dir, "panel.csv"))
  out <- file.path(dir, "estimates.csv")
  run_cli("estimate", file.path(dir, "panel.csv"), "--firm-column", "firm", "--r", 0.03, "--dt", 0.004,
          "--particles", 30, "--seed", 7, "--min-observations", 3, "--out", out)
  theirs <- read_cli_csv(out)
  ours <- structpf_estimate(panel, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7,
                            min_observations = 3)
  expect_identical(format(ours$first_date), theirs$first_date)
  expect_identical(format(ours$last_date), theirs$last_date)
  expect_same_bits(ours$sigma, cli_numbers(theirs$sigma))
  expect_same_bits(ours$loglik, cli_numbers(theirs$loglik))
  # The panel filter takes each firm in date order too, its results on its
  # own rows.
  filtered <- structpf_filter_panel(panel, ours, particles = 30, seed = 7, r = 0.03, dt = 0.004)
  grouped <- panel[order(panel$firm, panel$date), ]
  again <- structpf_filter_panel(grouped, ours, particles = 30, seed = 7, r = 0.03, dt = 0.004)
  expect_same_bits(filtered[rownames(grouped), "loglik"], again$loglik)

  # Without dates each firm's rows are two runs or more: refused. Taken for
  # one firm, the panel is refused for its firm column before its dates,
  # which repeat from firm to firm.
  expect_error(structpf_estimate(panel, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7, date = NULL),
               "data: firm 'A' has rows at 1 and again at 3,", fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_filter_panel(panel, ours, particles = 30, seed = 7, r = 0.03, dt = 0.004, date = NULL),
               "data: firm 'A' has rows at 1 and again at 3,", fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_estimate(panel, r = 0.03, dt = 0.004, particles = 30, seed = 7),
               "data: the column 'firm' holds 2 firms", fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_estimate(panel, r = 0.03, dt = 0.004, particles = 30, seed = 7, one_firm = TRUE),
               "row 1 and row 2 have the same date 2021-01-01; expected one row per firm and date", fixed = TRUE,
               class = "structpf_argument_error")

  twice <- panel
  twice$date[3] <- twice$date[1]
  expect_error(structpf_estimate(twice, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7, sort = TRUE),
               "firm 'A': row 1 and row 3 have the same date 2021-01-01; expected one row per firm and date",
               fixed = TRUE, class = "structpf_argument_error")
  bad <- transform(panel, date = format(date))
  bad$date[4] <- "2021-02-30"
  expect_error(structpf_estimate(bad, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7),
               "data$date[4]: '2021-02-30' is not a day of the calendar; expected a date as YYYY-MM-DD or YYYYMMDD",
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_estimate(panel, firm = "firm", r = 0.03, dt = 0.004, particles = 30, seed = 7, date = "day"),
               "date names 'day', which is not a column of data", fixed = TRUE, class = "structpf_argument_error")
})

# The generator's raw files, every number read with the library's correctly
# rounded reader, as the program reads them.
raw_frames <- function(dir) {
  read <- function(name, numbers) {
    frame <- utils::read.csv(file.path(dir, name), colClasses = "character")
    frame[numbers] <- lapply(frame[numbers], cli_numbers)
    frame
  }
  list(equity = read("equity.csv", c("price", "shares")),
       balance_sheet = read("balance_sheet.csv", c("short_debt", "long_debt")),
       rates = read("rates.csv", "rate"))
}

test_that("structpf_prepare is the program's prepare", {
  cli_program()
  generator <- Sys.getenv("STRUCTPF_RAW_PANEL")
  if (!nzchar(generator)) {
    skip("STRUCTPF_RAW_PANEL does not name the tests' generator (set by ctest)")
  }
  dir <- withr::local_tempdir()
  system2(generator, c("--out-dir", shQuote(dir)))
  out <- file.path(dir, "panel.csv")
  summary <- suppressWarnings(system2(cli_program(), shQuote(c(
    "prepare", "--equity", file.path(dir, "equity.csv"), "--balance-sheet", file.path(dir, "balance_sheet.csv"),
    "--rates", file.path(dir, "rates.csv"), "--price-column", "price", "--shares-column", "shares",
    "--equity-scale", "0.001", "--rate-unit", "percent", "--out", out)), stdout = FALSE, stderr = TRUE))
  theirs <- read_cli_csv(out)
  raw <- raw_frames(dir)
  said <- NULL
  ours <- withCallingHandlers(
    structpf_prepare(raw$equity, raw$balance_sheet, raw$rates, price_column = "price", shares_column = "shares",
                     equity_scale = 0.001, rate_unit = "percent"),
    message = function(m) {
      said <<- conditionMessage(m)
      invokeRestart("muffleMessage")
    })
  expect_identical(names(ours), names(theirs))
  expect_identical(ours$firm, theirs$firm)
  expect_identical(format(ours$date), theirs$date)
  for (column in c("equity", "debt", "maturity", "r")) {
    expect_same_bits(ours[[column]], cli_numbers(theirs[[column]]))
  }
  expect_identical(said, paste0(sub("^structpf: prepare: ", "structpf_prepare: ", paste(summary, collapse = "\n")),
                                "\n"))
  dropped <- attr(ours, "dropped")
  expect_identical(dropped$firm, c("F00001", "F00002", "F00004", "F00008"))
  expect_identical(sum(dropped$rows) + nrow(ours), nrow(raw$equity))

  # Dates as Date and rows in another order give the same panel.
  shuffled <- raw$equity[rev(seq_len(nrow(raw$equity))), ]
  shuffled$date <- as.Date(shuffled$date)
  again <- suppressMessages(structpf_prepare(shuffled, raw$balance_sheet, raw$rates, price_column = "price",
                                             shares_column = "shares", equity_scale = 0.001, rate_unit = "percent"))
  expect_identical(again[order(match(again$firm, ours$firm)), ]$equity, ours$equity)
})

test_that("structpf_prepare refuses what the program refuses, naming the cell", {
  equity <- data.frame(firm = "A", date = c("2020-01-02", "2020-01-03"), equity = c(10, 11))
  sheets <- data.frame(firm = "A", date = "2019-09-30", short_debt = 5, long_debt = 4)
  rates <- data.frame(date = "2019-12-01", rate = 1.5)
  expect_error(structpf_prepare(equity, sheets, rates),
               "rates$rate[1]: 1.5 looks like a percent: divide by 100 or pass rate_unit = \"percent\"", fixed = TRUE,
               class = "structpf_argument_error")
  expect_error(structpf_prepare(transform(equity, date = "2020-01-02"), sheets),
               "equity: firm 'A': row 1 and row 2 have the same date 2020-01-02; expected one row per firm and date",
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_prepare(equity, transform(sheets, short_debt = -5)),
               "balance_sheet$short_debt[1]: -5 is negative; expected a debt of 0 or more, or an empty cell",
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_prepare(equity, sheets, price_column = "price"), "price_column needs shares_column",
               fixed = TRUE, class = "structpf_argument_error")
  expect_error(structpf_prepare(equity[c("firm", "date")], sheets), "equity has no column 'equity'", fixed = TRUE,
               class = "structpf_argument_error")
})
