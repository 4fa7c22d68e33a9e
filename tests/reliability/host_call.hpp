#pragma once

// One call of the module's mexFunction through our own host, from plain
// vectors, and what came back of it in plain form.

#include <string>
#include <utility>
#include <vector>

#include "filter/run_options.hpp"
#include "host/host.hpp"
#include "model/params.hpp"

namespace structpf_test {

// The seven inputs of a call, before they become host arrays.
struct FilterInputs {
  structpf::ModelParams p;
  std::vector<double> x0;
  double R;  // the particle count as the caller passes it
  double seed;
  std::vector<double> equity;
  std::vector<double> debt;
  std::vector<double> maturity;
};

// The inputs as the host arrays a caller passes: the parameter struct with
// its five fields in order, columns for the series.
struct HostInputs {
  std::vector<structpf::host::Array> arrays;

  std::vector<const mxArray*> Pointers() const {
    std::vector<const mxArray*> pointers;
    for (const auto& array : arrays) {
      pointers.push_back(array.get());
    }
    return pointers;
  }
};

inline HostInputs ToHost(const FilterInputs& in) {
  using namespace structpf::host;
  HostInputs host;
  host.arrays.push_back(ScalarStruct(
      {{"sigma", in.p.sigma}, {"r", in.p.r}, {"mu", in.p.mu}, {"dt", in.p.dt}, {"delta", in.p.delta}}));
  host.arrays.push_back(Column(in.x0));
  host.arrays.push_back(Scalar(in.R));
  host.arrays.push_back(Scalar(in.seed));
  host.arrays.push_back(Column(in.equity));
  host.arrays.push_back(Column(in.debt));
  host.arrays.push_back(Column(in.maturity));
  return host;
}

// A call's outcome: the outputs when it returned, or the error exit's
// message; the console lines and the warnings either way.
struct CallOutcome {
  std::vector<double> logLik;
  std::vector<double> meanV;
  // With a third output: the credit measures in the order of kCreditMeasures.
  std::vector<std::vector<double>> credit;
  std::vector<std::string> printed;  // one entry per line, each with its "\n"
  std::vector<std::string> warnings;
  bool failed = false;
  std::string errorId;
  std::string error;
  std::string misuse;  // a rule of the host the module broke; empty when none
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

inline CallOutcome Outcome(structpf::host::CallResult&& result) {
  CallOutcome out;
  out.printed = Lines(result.printed);
  for (const auto& w : result.warnings) {
    out.warnings.push_back(w.text);
  }
  if (result.misuse) {
    out.misuse = *result.misuse;
  }
  if (result.error) {
    out.failed = true;
    out.errorId = result.error->identifier;
    out.error = result.error->text;
  }
  if (result.outputs.size() >= 1 && result.outputs[0]) {
    out.logLik = structpf::host::Values(*result.outputs[0]);
  }
  if (result.outputs.size() >= 2 && result.outputs[1]) {
    out.meanV = structpf::host::Values(*result.outputs[1]);
  }
  if (result.outputs.size() >= 3 && result.outputs[2]) {
    for (const structpf::CreditMeasure& measure : structpf::kCreditMeasures) {
      out.credit.push_back(structpf::host::Values(*mxGetField(result.outputs[2].get(), 0, measure.name)));
    }
  }
  return out;
}

inline CallOutcome CallFilter(const FilterInputs& in, int nlhs = 2) {
  const HostInputs host = ToHost(in);
  return Outcome(structpf::host::CallMex(nlhs, host.Pointers()));
}

}  // namespace structpf_test
