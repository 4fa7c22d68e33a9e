#pragma once

#include "particle_set.hpp"

namespace structpf {

// The rules of the smooth resampling that place one stratified uniform u, for
// the sorted support points x and the unnormalised weights w with sum B, each
// weight used as w[i] / B. The intervals m = 1 .. nx - 1 lie between x[m - 1]
// and x[m]; lambda_m is the probability of interval m, S_m the running sum
// lambda_1 + ... + lambda_m in index order, and a uniform goes to the first
// interval (after the one of the uniform before it) with u <= S_m. The terms
// that do not depend on the uniform are computed once, each as the rules
// write it; nx >= 3.
class SmoothPlacement {
 public:
  SmoothPlacement(const ParticleSet& x, const ParticleSet& w, double B)
      : x_(x),
        w_(w),
        B_(B),
        nx_(x.count),
        w0_(w[0] / B),
        w1_(w[1] / B),
        wBeforeLast_(w[nx_ - 2] / B),
        wLast_(w[nx_ - 1] / B),
        c_(2 * w0_ + w1_),
        pointShare_(w0_ / c_),
        firstSpread_(w1_ + w0_),
        lastShare_((wBeforeLast_ + wLast_) / (2 * wLast_ + wBeforeLast_)),
        lastStretch_((2 * wLast_ + wBeforeLast_) / (wBeforeLast_ + wLast_)) {}

  // The end points' outer halves are folded into the first and last
  // intervals.
  double FirstLambda() const { return (2 * w0_ + w1_) * 0.5; }
  double LastLambda() const { return (2 * wLast_ + wBeforeLast_) * 0.5; }
  // Interval m of the others, from the normalised weights at m - 1 and m.
  static double MiddleLambda(double before, double at) { return (before + at) * 0.5; }
  double w1() const { return w1_; }

  // lambda_m of interval m, 1 <= m <= nx - 1, whichever kind it is.
  double Lambda(int m) const {
    if (m == 1) {
      return FirstLambda();
    }
    if (m < nx_ - 1) {
      return MiddleLambda(w_[m - 1] / B_, w_[m] / B_);
    }
    return LastLambda();
  }

  // u in the first interval: the point mass w[0]/2 takes its lowest share.
  double First(double u, double S, double lambda) const {
    const double d = ((u - (S - lambda)) / lambda) - pointShare_;
    const double f = d > 0 ? d : 0;
    return x_[0] + (((c_ * f) / firstSpread_) * (x_[1] - x_[0]));
  }

  // u in interval m, 1 < m < nx - 1: evenly over it.
  double Middle(int m, double u, double S, double lambda) const {
    return x_[m - 1] + ((x_[m] - x_[m - 1]) * ((u - (S - lambda)) / lambda));
  }

  // At position phi of the last interval: the point mass w[nx-1]/2 takes its
  // highest share. A uniform above the final running sum (the halved
  // weights, summed, can fall a few ulps short of 1) lies at the top of the
  // distribution: phi = 1, which places it on x[nx - 1].
  double Last(double phi) const {
    return lastShare_ > phi ? x_[nx_ - 2] + (((x_[nx_ - 1] - x_[nx_ - 2]) * lastStretch_) * phi) : x_[nx_ - 1];
  }
  double Last(double u, double S, double lambda) const { return Last((u - (S - lambda)) / lambda); }

  // u in interval m, 1 <= m <= nx - 1, with S = S_m and lambda = lambda_m,
  // whichever kind it is.
  double Place(int m, double u, double S, double lambda) const {
    if (m == 1) {
      return First(u, S, lambda);
    }
    if (m < nx_ - 1) {
      return Middle(m, u, S, lambda);
    }
    return Last(u, S, lambda);
  }

 private:
  const ParticleSet& x_;
  const ParticleSet& w_;
  double B_;
  int nx_;
  double w0_;
  double w1_;
  double wBeforeLast_;
  double wLast_;
  double c_;
  double pointShare_;
  double firstSpread_;
  double lastShare_;
  double lastStretch_;
};

}  // namespace structpf
