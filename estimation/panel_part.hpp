#pragma once

#include <cstddef>
#include <string>

#include "estimate.hpp"
#include "likelihood.hpp"

// One part of a panel's result, and the record a run keeps of it once it is
// finished, so that a run killed midway takes it up again as it was.

namespace structpf {

// One part of a panel's result: a firm, or one window of a firm.
struct PanelFirmResult {
  std::string id;
  std::size_t firm = 0;     // its position among the firms given
  int first = 0;            // 0-based positions of the part's first and last observation in the firm's series
  int last = -1;
  bool ok = false;          // false: the estimation failed, see error
  FirmEstimate estimate;    // when ok
  CreditValues lastCredit{};  // when ok: LastCreditAt the estimate, the part's last observation
  LastIntervalValues lastIntervals{};  // when ok: the pooled intervals there (FirmFit::lastIntervals)
  std::string error;        // when not ok: what failed, and where
  std::string console;      // what the core printed and warned for this part (ConsoleLog::Text)

  int observations() const { return last - first + 1; }
};

// The record of a finished part: one line of JSON whose numbers are the
// shortest texts that read back as the same doubles, so that a recovered
// part equals the computed one bit for bit. `firm` (the position) is not in
// it: the reader places the part among the firms it has.
std::string PartPayload(const PanelFirmResult& part);

// The part a payload records, its `firm` left 0. Throws std::invalid_argument,
// saying what was wrong, for a text that is not such a record.
PanelFirmResult PartFromPayload(const std::string& payload);

}  // namespace structpf
