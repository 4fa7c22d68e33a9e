#pragma once

#include <string>
#include <vector>

#include "dates.hpp"

namespace structpf {

// One firm's observations, borrowed: the arrays belong to the caller and
// hold nObs values each, read element k at observation k (0-based).
struct FirmView {
  const double* equity;    // observed equity values E
  const double* debt;      // debt values K, the strike of the call
  const double* maturity;  // maturities T, in the unit of time of dt
  int nObs;
  // Where they vary along the series: the time from observation k - 1 to
  // observation k (for k = 0, from where the particles start), and the
  // riskless rate at observation k. Null: the run's one dt, or its one r.
  const double* dt = nullptr;
  const double* r = nullptr;
};

// One firm's observations, owned, with the firm's identifier in a panel.
struct FirmSeries {
  std::string id;
  std::vector<double> equity;
  std::vector<double> debt;
  std::vector<double> maturity;
  // The line of the file each observation came from, for messages; empty
  // when the series did not come from a file.
  std::vector<int> lines;
  // The date of each observation, increasing; empty when the series has no
  // dates (its order is then the order it was given in).
  std::vector<Date> dates;
  // The step and the rate of each observation, as FirmView has them; empty:
  // the run's one dt, or its one r.
  std::vector<double> dt;
  std::vector<double> r;

  // A view of the series; valid while this object is unchanged.
  FirmView View() const;

  // The view of observations first .. last (0-based, inclusive).
  FirmView View(int first, int last) const;
};

}  // namespace structpf
