#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "data/number_text.hpp"
#include "model/params.hpp"

// The model's five parameters as flags, for the subcommands that take them
// all (filter, simulate and study), and the shape of a simulated firm
// (simulate and study).

namespace structpf::cli {

struct ModelFlags {
  std::string sigma, r, mu, dt, delta, rateUnit;
};

// Registers --sigma, --r, --mu, --dt and --delta: each required, or else
// optional with the flags' present texts as defaults, shown in the help;
// and --rate-unit, the unit of --r, optional.
void AddModelFlags(CLI::App& cmd, ModelFlags& flags, bool required = true);

// The --rate-unit option, for a command that reads rates without the other
// model flags.
void AddRateUnitFlag(CLI::App& cmd, std::string& unit);

// What each of the model's parameters must be, as a flag and in a file of
// estimates alike: sigma and dt > 0, delta >= 0, r and mu any finite number.
NumberRange ModelParamRange(double ModelParams::*member);

// What is wrong with parameters each in its range whose step of the log
// asset value between two observations, drift (mu - sigma^2/2) dt and
// standard deviation sigma sqrt(dt) as the filter computes them, is not
// finite (every weight would be not a number): "the step ... is not finite
// (...); expected ...". Empty when the step is finite.
std::string StepFault(const ModelParams& p);

// Their values: each in its range, r a rate in the unit of --rate-unit
// (RateFlag), and a finite step. With `rateFromColumn`, each observation's
// rate comes from the input and r is NaN, never read.
ModelParams ModelFlagValues(const ModelFlags& flags, bool rateFromColumn = false);

struct FirmShapeFlags {
  std::string assetValue, debt, maturity, observations;
};

// Registers --asset-value, --debt, --maturity and --observations, required
// or with defaults as AddModelFlags.
void AddFirmShapeFlags(CLI::App& cmd, FirmShapeFlags& flags, bool required = true);

struct FirmShape {
  double assetValue;  // V0 > 0
  double debt;        // K > 0
  double maturity;    // T > 0
  int observations;   // >= 1
};
FirmShape FirmShapeValues(const FirmShapeFlags& flags);

}  // namespace structpf::cli
