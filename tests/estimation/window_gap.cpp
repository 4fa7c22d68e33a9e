// How far short of a maximum rolling windows' estimates stop: for each
// window of a `structpf estimate --window` result (every EVERY-th row, all
// by default), NLopt's Nelder-Mead (nelder_mead_check.hpp) started from the
// window's estimate on the window's observations of the panel. Prints the
// largest and the mean gain over the windows checked. A measurement, not a
// test.
//
//   structpf_window_gap R DT PARTICLES SEED THREADS PANEL FIRM_COLUMN WINDOWS [EVERY]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "data/csv.hpp"
#include "data/firm_table.hpp"
#include "nelder_mead_check.hpp"

namespace {

struct Window {
  std::size_t firm;
  int first;  // 0-based
  int last;
  structpf::FreeParams estimate;
  double logLik;
  double gain = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s R DT PARTICLES SEED THREADS PANEL FIRM_COLUMN WINDOWS [EVERY]\n", argv[0]);
    return 2;
  }
  try {
    const double r = std::atof(argv[1]);
    const double dt = std::atof(argv[2]);
    const int particles = std::atoi(argv[3]);
    const int seed = std::atoi(argv[4]);
    const int threads = std::max(1, std::atoi(argv[5]));
    const std::vector<structpf::FirmSeries> firms =
        structpf::ReadPanelFile(argv[6], structpf::FirmFormat{}, structpf::ColumnName{argv[7], ""});
    const structpf::CsvTable table = structpf::ReadCsv(argv[8]);
    const std::size_t every = argc > 9 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[9]))) : 1;
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t f = 0; f < firms.size(); ++f) {
      position.emplace(firms[f].id, f);
    }
    const auto column = [&](const char* name) {
      return structpf::NamedColumn(table, structpf::ColumnName{name, ""});
    };
    const std::size_t firm = column(argv[7]), first = column("first_obs"), last = column("last_obs"),
                      sigma = column("sigma"), mu = column("mu"), delta = column("delta"), loglik = column("loglik");
    std::vector<Window> windows;
    for (std::size_t i = 0; i < table.rows.size(); i += every) {
      const std::vector<std::string>& cells = table.rows[i].fields;
      if (cells[loglik].empty()) {
        continue;
      }
      windows.push_back(Window{position.at(cells[firm]), std::stoi(cells[first]) - 1, std::stoi(cells[last]) - 1,
                               structpf::FreeParams{std::stod(cells[sigma]), std::stod(cells[mu]),
                                                    std::stod(cells[delta])},
                               std::stod(cells[loglik])});
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < windows.size(); i = next++) {
        Window& w = windows[i];
        const structpf::FirmView view = firms[w.firm].View(w.first, w.last);
        w.gain = structpf_test::NelderMeadPolish(view, r, dt, particles, seed, w.estimate).logLik - w.logLik;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back(work);
    }
    for (std::thread& t : pool) {
      t.join();
    }
    double worst = 0.0;
    double sum = 0.0;
    int over = 0;
    for (const Window& w : windows) {
      worst = std::max(worst, w.gain);
      sum += w.gain;
      over += w.gain > 1e-3 ? 1 : 0;
    }
    std::printf("%zu windows checked: largest polish gain %.2e, mean %.2e, %d above 1e-3\n", windows.size(), worst,
                windows.empty() ? 0.0 : sum / static_cast<double>(windows.size()), over);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
