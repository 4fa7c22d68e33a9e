#pragma once

namespace structpf {

// How a filter run goes about its work; the outputs are the same bits for
// every choice.
struct RunOptions {
  // Threads that share each observation's work: the calling thread and
  // threads - 1 workers of a pool kept for the calling thread across runs
  // (see PoolOfThisThread). From 1, the calling thread alone, to
  // kMaxThreads. Callers that run several filters side by side, each on a
  // thread of its own, keep 1.
  int threads = 1;
};

// The most threads a run takes.
constexpr int kMaxThreads = 256;

// Whether a front end's value for the thread count (a host's double, a flag,
// a Python integer) is one a run takes: a whole number from 1 to kMaxThreads.
inline bool IsThreadCount(double threads) {
  return threads >= 1 && threads <= kMaxThreads && threads == static_cast<int>(threads);
}

}  // namespace structpf
