#pragma once

#include <atomic>
#include <memory>

namespace structpf {

// A pass in chunk order that follows a task of the pool as its chunks
// complete: a running sum in index order over values the task computes. Each
// thread that finishes a chunk marks it and, unless another thread holds the
// chain, carries it over every chunk finished in order, calling link(c) for
// chunk c; Finish carries it over the rest on the calling thread once the
// task is done. link is called once per chunk, in chunk order, never on two
// threads at once, so it may add in index order as one thread would.
class ChunkChain {
 public:
  explicit ChunkChain(int maxChunks) : done_(std::make_unique<std::atomic<unsigned>[]>(maxChunks)) {
    for (int c = 0; c < maxChunks; ++c) {
      done_[c].store(0);
    }
  }

  // Before the task: `chunks` chunks, none done.
  void Start(int chunks) {
    chunks_ = chunks;
    next_ = 0;
    ++epoch_;
  }

  // From the task, once chunk c is complete.
  template <class Link>
  void Done(int c, Link& link) {
    done_[c].store(epoch_);
    // Whoever releases the chain looks again: a chunk marked while it held
    // the chain was left to it by a thread that found the chain held.
    while (Ready() && !held_.exchange(true)) {
      while (Ready()) {
        link(next_);
        ++next_;
      }
      held_.store(false);
    }
  }

  // The chunks linked so far, from any thread: what link wrote for chunks
  // before it is visible to the caller.
  int Linked() const { return next_.load(); }

  // After the task, on the calling thread.
  template <class Link>
  void Finish(Link& link) {
    for (; next_ < chunks_; ++next_) {
      link(next_);
    }
  }

 private:
  // Sequentially consistent throughout: a mark and a failed attempt to take
  // the chain on one side, a release and a look at the mark on the other.
  // next_ is read once: the holder may move it past the last chunk between
  // two reads, and done_ has no slot there.
  bool Ready() const {
    const int next = next_.load();
    return next < chunks_ && done_[next].load() == epoch_;
  }

  const std::unique_ptr<std::atomic<unsigned>[]> done_;
  int chunks_ = 0;
  std::atomic<int> next_{0};
  unsigned epoch_ = 0;
  std::atomic<bool> held_{false};
};

}  // namespace structpf
