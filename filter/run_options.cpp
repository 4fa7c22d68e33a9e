#include "run_options.hpp"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace structpf {

int CoresPresent() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // A machine of more processors than a cpu_set_t holds fails the call:
  // the count present stands then.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int allowed = CPU_COUNT(&mask);
    if (allowed > 0 && (cores <= 0 || allowed < cores)) {
      cores = allowed;
    }
  }
#endif
  return std::max(cores, 1);
}

int ThreadsOfRun(int threads, int M) { return std::min({threads, CoresPresent(), ThreadsThatPay(M)}); }

}  // namespace structpf
