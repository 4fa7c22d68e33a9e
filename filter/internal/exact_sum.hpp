#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace structpf {

// A left fold s_0 = 0.0, s_k = s_{k-1} + a_k (each addition rounded to
// nearest, ties to even) over terms cut into parts, computed side by side
// with the fold's own bits.
//
// While s lies in one binade [2^e, 2^(e+1)), every s_k is a multiple of
// u = 2^(e-52), and for a finite a >= 0, s + a rounds to s + u n(a) with
// n(a) the nearest integer to a / u (an exact scaling by a power of two) for
// as long as the result stays below 2^(e+1). Only where a / u is an integer
// and a half does the rounding depend on s (ties go to the even multiple of
// u, by the parity of s / u + floor(a / u)). A part of terms with no such
// tie, every term a finite number >= 0, therefore takes a running sum s of
// that binade to s + u N, N the sum of its n(a): integers, whose sum is the
// same in any order, and every partial sum stays in the binade when
// s / u + N < 2^53.
//
// The fold in three passes:
// 1. a guess of where the running sum starts and ends each part, from
//    anything that comes cheaply (the intervals' running sum of the
//    resampling takes the weights before each part's positions over their
//    sum);
// 2. side by side, each part's N at the unit of its guessed start where its
//    guessed end lies in the same binade (UnitOfPart, a Counter, Counted);
// 3. in part order from the exact start (Link): a part whose start lies in
//    the guessed binade and keeps within it goes in one step; any other (the
//    first, from 0.0; one where the sum crosses a power of two; one with a
//    tie, or a term that is not a finite number >= 0) is folded term by
//    term as the plain fold would.
// Whatever the terms and the guesses, the result is the plain fold's: a
// wrong guess costs only a part folded term by term. With many terms per
// part and few crossings, only the crossings' parts are added one term
// after another.
class ExactFold {
 public:
  // For up to maxParts parts. Throws std::bad_alloc when the storage cannot
  // be obtained.
  explicit ExactFold(int maxParts)
      : unit_(std::make_unique<double[]>(static_cast<std::size_t>(maxParts))),
        steps_(std::make_unique<double[]>(static_cast<std::size_t>(maxParts))),
        start_(std::make_unique<double[]>(static_cast<std::size_t>(maxParts))) {}

  // Before a fold: the running sum at 0.0.
  void Start() { sum_ = 0.0; }

  // The unit at which a part goes in one step from a start guessed at
  // `start` to an end guessed at `end`: that of the start's binade, or 0
  // (no count, the part to be folded term by term) where the two lie in
  // different binades or the start in none.
  static double UnitOfPart(double start, double end) {
    const double unit = UnitOf(start);
    return unit != 0.0 && UnitOf(end) == unit ? unit : 0.0;
  }

  // n(a) at a unit, a term at a time: the nearest integer to a / u, and
  // whether every term so far is a number >= 0 that is no tie. A term of
  // 2^52 u or more (infinite among them) gives 2^52 or more, or not a
  // number, which the bound of Link refuses for any start in the binade.
  class Counter {
   public:
    explicit Counter(double unit) : scale_(1.0 / unit) {}
    double operator()(double a) {
      const double t = a * scale_;
      const double r = (t + kShift) - kShift;
      const double d = t - r;
      fits_ = fits_ & (t >= 0.0) & (d != 0.5) & (d != -0.5);
      return r;
    }
    bool Fits() const { return fits_; }

   private:
    // 2^52, added and taken away: the nearest integer to t, ties to even,
    // for 0 <= t < 2^52 (and 2^52 or more for larger t).
    static constexpr double kShift = 0x1p52;
    const double scale_;  // 1 / u, exact: a power of two
    bool fits_ = true;
  };

  // Pass 2, from any thread: part p's N at `unit`, counted term by term with
  // a Counter, or unit 0 where the part is to be folded term by term (its
  // guess puts it across a power of two, or the counter found a term that
  // does not fit).
  void Counted(int p, double unit, double steps) {
    unit_[p] = unit;
    steps_[p] = steps;
  }

  // Pass 3, in part order once Counted(p) is done: the running sum over part
  // p, in one step where the part allows, else folded term by term by
  // fold(start), which returns the sum after the part.
  template <class Fold>
  void Link(int p, const Fold& fold) {
    const double s = sum_;
    start_[p] = s;
    const double unit = unit_[p];
    if (unit != 0.0 && UnitOf(s) == unit && s / unit + steps_[p] < kSteps) {
      sum_ = s + unit * steps_[p];
    } else {
      unit_[p] = 0.0;
      sum_ = fold(s);
    }
  }

  // After Link of every part: the fold's sum.
  double Sum() const { return sum_; }
  // After Link(p): the running sum before part p, and whether the part went
  // in one step (its partial sums are then that start plus u times the
  // partial sums of the counts, and the fold has added none of its terms).
  double StartOf(int p) const { return start_[p]; }
  bool InOneStep(int p) const { return unit_[p] != 0.0; }

  // The unit u = 2^(e-52) of the binade [2^e, 2^(e+1)) of s, or 0 where s
  // is not a finite number from kLeast on (0, negative, not a number,
  // infinite, or so small that 1 / u would not be a double).
  static double UnitOf(double s) {
    if (!(s >= kLeast && s <= kMost)) {
      return 0.0;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits &= 0x7ff0000000000000ULL;  // 2^e
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return power * 0x1p-52;
  }

 private:
  // 2^53: the multiples of u in a binade are s / u = 2^52 .. 2^53 - 1.
  static constexpr double kSteps = 0x1p53;
  static constexpr double kLeast = 0x1p-960;
  static constexpr double kMost = 1.7976931348623157e308;

  const std::unique_ptr<double[]> unit_;  // 0: folded term by term
  const std::unique_ptr<double[]> steps_;
  const std::unique_ptr<double[]> start_;
  double sum_ = 0.0;
};

}  // namespace structpf
