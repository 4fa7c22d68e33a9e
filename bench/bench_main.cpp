// Runs the benchmarks with the console's usual report, then prints the
// summary: per cloud size, the cost of RunFilter per particle-step, its ratio
// to the floor and the share of each stage in one step.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "workload.hpp"

namespace {

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      // CPU time of the calling thread, except for runs timed by the wall
      // clock, whose work is on other threads too.
      const bool wall = run.benchmark_name().find("/real_time") != std::string::npos;
      const double accumulated = wall ? run.real_accumulated_time : run.cpu_accumulated_time;
      const double seconds = accumulated / static_cast<double>(run.iterations);
      auto [at, inserted] = seconds_.emplace(run.benchmark_name(), seconds);
      if (!inserted && seconds < at->second) {
        at->second = seconds;  // of several repetitions, the least disturbed
      }
    }
  }

  // Seconds per iteration of `name` at M, or a negative value when not run.
  double Seconds(const std::string& name, int M) const { return Find(name + "/M:" + std::to_string(M)); }

  // The same for a run on `threads` threads, timed by the wall clock.
  double Seconds(const std::string& name, int M, int threads) const {
    return Find(name + "/M:" + std::to_string(M) + "/threads:" + std::to_string(threads) + "/real_time");
  }

 private:
  double Find(const std::string& key) const {
    const auto at = seconds_.find(key);
    return at == seconds_.end() ? -1.0 : at->second;
  }

 public:

 private:
  std::map<std::string, double> seconds_;
};

void PrintTable(const TableReporter& reporter) {
  const char* const stages[] = {"BM_Proposal", "BM_SortWithPermutation", "BM_Weights", "BM_Resampling"};
  std::printf("\n%8s %5s %9s | %9s %6s | %9s %6s | %9s %6s | %8s %8s %8s %8s %8s\n", "M", "nObs", "ns/p-s", "floor",
              "ratio", "floor sbs", "ratio", "floor run", "ratio", "proposal", "sort", "weights", "resample", "other");
  for (const int M : {1000, 10000, 100000}) {
    const double run = reporter.Seconds("BM_RunFilter", M);
    if (run < 0) {
      continue;
    }
    const structpf::bench::Workload& wl = structpf::bench::FirmWorkload(M);
    const double steps = static_cast<double>(M) * wl.nObs;
    const double perStep = run / wl.nObs;
    std::printf("%8d %5d %9.2f", M, wl.nObs, run / steps * 1e9);
    for (const char* floorName : {"BM_Floor", "BM_FloorSideBySide", "BM_FloorEvaluated"}) {
      const double floor = reporter.Seconds(floorName, M);
      if (floor > 0) {
        std::printf(" | %9.2f %6.3f", floor / steps * 1e9, run / floor);
      } else {
        std::printf(" | %9s %6s", "-", "-");
      }
    }
    std::printf(" |");
    double rest = 1.0;
    bool all = true;
    for (const char* stage : stages) {
      const double t = reporter.Seconds(stage, M);
      if (t < 0) {
        all = false;
        std::printf(" %8s", "-");
        continue;
      }
      rest -= t / perStep;
      std::printf(" %6.1f %%", 100.0 * t / perStep);
    }
    if (all) {
      std::printf(" %6.1f %%", 100.0 * rest);
    }
    std::printf("\n");
  }
  std::printf("\n%8s %9s %9s %6s\n", "M", "plain ms", "credit ms", "ratio");
  for (const int M : {1000, 10000, 100000}) {
    const double plain = reporter.Seconds("BM_RunFilter", M);
    const double credit = reporter.Seconds("BM_RunFilterCredit", M);
    if (plain > 0 && credit > 0) {
      std::printf("%8d %9.2f %9.2f %6.3f\n", M, plain * 1e3, credit * 1e3, credit / plain);
    }
  }
  std::printf(
      "\nplain: RunFilter with its two outputs; credit: the same call with all seven credit measures.\n"
      "ns/p-s: ns per particle-step, the time of one RunFilter call / (M x nObs). floor: the run's\n"      "unavoidable arithmetic, the grid's bisections one after the other, a call value per pass; floor sbs:\n"
      "the same with four bisections side by side, as the filter runs them; floor run: side by side with only\n"
      "the call values the run computes (it skips the passes far from each root). ratio: RunFilter / floor.\n"
      "Stage shares: one call of the stage / (RunFilter time / nObs); the weights include their sum, the\n"
      "resampling the normalisation and the sum for the mean; other: the rest of the step.\n");
}

// The sweep over thread counts: per cloud size, the wall time of one run and
// its speed-up over the run on one thread.
void PrintThreadTable(const TableReporter& reporter) {
  const std::vector<int> counts = structpf::bench::SweepThreadCounts();
  bool any = false;
  for (const int M : {1000, 10000, 100000}) {
    const double one = reporter.Seconds("BM_RunFilterThreads", M, 1);
    if (one < 0) {
      continue;
    }
    if (!any) {
      std::printf("\n%8s", "M");
      for (const int threads : counts) {
        std::printf(" | %3d thr: ms, x ", threads);
      }
      std::printf("\n");
      any = true;
    }
    std::printf("%8d", M);
    for (const int threads : counts) {
      const double t = reporter.Seconds("BM_RunFilterThreads", M, threads);
      if (t > 0) {
        std::printf(" | %9.2f %5.2f", t * 1e3, one / t);
      } else {
        std::printf(" | %9s %5s", "-", "-");
      }
    }
    std::printf("\n");
  }
  if (any) {
    std::printf(
        "\nWall time of one RunFilter call (250 observations) on each thread count, and its speed-up over one\n"
        "thread. Processors this process may use: %d.\n",
        counts.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  PrintThreadTable(reporter);
  benchmark::Shutdown();
  return 0;
}
