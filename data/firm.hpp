#pragma once

#include <string>
#include <vector>

#include "dates.hpp"

namespace structpf {

// One firm's observations, borrowed: the three arrays belong to the caller and
// hold nObs values each, read element k at observation k (0-based).
struct FirmView {
  const double* equity;    // observed equity values E
  const double* debt;      // debt values K, the strike of the call
  const double* maturity;  // maturities T, in the unit of time of dt
  int nObs;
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

  // A view of the three series; valid while this object is unchanged.
  FirmView View() const;
};

}  // namespace structpf
