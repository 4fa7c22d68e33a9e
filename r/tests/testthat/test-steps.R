# Steps from dates: the program's --steps and --calendar, bit for bit, on
# three of the generator's firms (a halted one, one that misses no trading
# day, one with a row prepare dropped), and the refusals.

test_that("steps of trading days and weekdays give the program's numbers", {
  cli_program()
  generator <- Sys.getenv("STRUCTPF_RAW_PANEL")
  if (!nzchar(generator)) {
    skip("STRUCTPF_RAW_PANEL does not name the tests' generator (set by ctest)")
  }
  dir <- withr::local_tempdir()
  system2(generator, c("--out-dir", shQuote(dir), "--firms", "3", "--years", "1", "--no-assets"))
  panel <- file.path(dir, "panel.csv")
  run_cli("prepare", "--equity", file.path(dir, "equity.csv"), "--balance-sheet", file.path(dir, "balance_sheet.csv"),
          "--rates", file.path(dir, "rates.csv"), "--price-column", "price", "--shares-column", "shares",
          "--equity-scale", "0.001", "--rate-unit", "percent", "--out", panel)
  data <- read_cli_csv(panel)
  for (column in c("equity", "debt", "maturity", "r")) {
    data[[column]] <- cli_numbers(data[[column]])
  }
  calendar <- file.path(dir, "calendar.csv")
  estimated <- list()
  for (case in list(list(name = "panel", steps = "trading", flags = character(0), calendar = NULL),
                    list(name = "market", steps = "trading", flags = c("--calendar", calendar), calendar = calendar),
                    list(name = "weekdays", steps = "weekdays", flags = character(0), calendar = NULL))) {
    out <- file.path(dir, "estimates.csv")
    do.call(run_cli, c(list("estimate", panel, "--firm-column", "firm", "--r-column", "r", "--dt", 0.004,
                            "--particles", 10, "--seed", 7, "--min-observations", 100, "--steps", case$steps),
                       as.list(case$flags), list("--out", out)))
    theirs <- read_cli_csv(out)
    ours <- structpf_estimate(data, firm = "firm", r = "r", dt = 0.004, particles = 10, seed = 7,
                              min_observations = 100, steps = case$steps, calendar = case$calendar)
    for (column in c("sigma", "mu", "delta", "loglik")) {
      expect_same_bits(ours[[column]], cli_numbers(theirs[[column]]))
    }
    estimated[[case$name]] <- ours
  }
  # The firms' dates together are the market's calendar here (no day that
  # all three miss); weekdays count the holidays too.
  expect_same_bits(estimated$panel$sigma, estimated$market$sigma)
  expect_true(all(estimated$panel$sigma != estimated$weekdays$sigma))
  # The calendar as dates is the calendar of its file.
  days <- as.Date(utils::read.csv(calendar)$date)
  by_days <- structpf_estimate(data, firm = "firm", r = "r", dt = 0.004, particles = 10, seed = 7,
                               min_observations = 100, calendar = days)
  expect_same_bits(by_days$sigma, estimated$market$sigma)

  # The filter of a panel counts them as the program's does.
  out <- file.path(dir, "filtered.csv")
  one_rate <- file.path(dir, "one_rate.csv")
  writeLines(sub(",[^,]*$", "", readLines(panel)), one_rate)
  run_cli("filter", one_rate, "--firm-column", "firm", "--sigma", 0.3, "--r", 0.03, "--mu", 0, "--dt", 0.004,
          "--delta", 0.02, "--particles", 10, "--seed", 7, "--steps", "weekdays", "--out", out)
  filtered <- structpf_filter_panel(data[c("firm", "date", "equity", "debt", "maturity")],
                                    list(sigma = 0.3, r = 0.03, mu = 0, dt = 0.004, delta = 0.02), particles = 10,
                                    seed = 7, steps = "weekdays")
  expect_same_bits(filtered$loglik, cli_numbers(read_cli_csv(out)$loglik))
})

test_that("steps and calendars that do not fit the dates are refused", {
  data <- data.frame(firm = c("A", "A", "B", "B"), date = c("2024-01-02", "2024-01-03", "2024-01-04", "2024-01-06"),
                     equity = 50, debt = 100, maturity = 1)
  refused <- function(message, ..., dt = 0.004) {
    expect_error(structpf_estimate(data, firm = "firm", r = 0.03, dt = dt, particles = 5, seed = 1,
                                   min_observations = 3, ...),
                 message, fixed = TRUE, class = "structpf_argument_error")
  }
  refused("steps must be NULL, \"rows\", \"trading\" or \"weekdays\", got \"weekly\"", steps = "weekly")
  refused("calendar is for steps = \"trading\", not with steps = \"weekdays\"", steps = "weekdays",
          calendar = as.Date("2024-01-02"))
  refused("firm 'A': row 2: 2024-01-03 is not a trading day of the calendar",
          calendar = as.Date(c("2024-01-02", "2024-01-04", "2024-01-06")))
  refused("firm 'B': row 4: 2024-01-06 is a Saturday, which steps = \"weekdays\" does not count", steps = "weekdays")
  refused("steps = \"trading\" needs dates", date = NULL, steps = "trading")
  refused("steps = \"weekdays\" counts steps of one dt; with dt one per row, pass steps = \"rows\"",
          steps = "weekdays", dt = rep(0.004, 4))
})
