/*
 * Registers the flags for the model's parameters and for a simulated firm's shape, and turns their
 * texts into checked numbers. The flags are kept as text while CLI11 parses; ModelFlagValues and
 * FirmShapeValues convert them afterwards, so a bad number is reported with the flag's name.
 * Ranges come from ModelParamRange, and StepFault then judges the parameters together.
 */
#include "model_flags.hpp"

#include <climits>
#include <cmath>
#include <iterator>

#include "flags.hpp"

namespace structpf::cli {
namespace {

void Add(CLI::App& cmd, const char* name, std::string& text, const char* help, const char* type, bool required) {
  CLI::Option* option = cmd.add_option(name, text, help)->type_name(type);
  if (required) {
    option->required();
  } else {
    // Captures the text the string holds at this moment, so the caller must set its defaults
    // before registering the flags.
    option->capture_default_str();
  }
}

}  // namespace

void AddModelFlags(CLI::App& cmd, ModelFlags& flags, bool required) {
  Add(cmd, "--sigma", flags.sigma, "asset volatility per unit of time, > 0", "NUMBER", required);
  Add(cmd, "--r", flags.r, "riskless rate, continuously compounded", "NUMBER", required);
  Add(cmd, "--mu", flags.mu, "asset drift per unit of time", "NUMBER", required);
  Add(cmd, "--dt", flags.dt, "time between two observations, > 0", "NUMBER", required);
  Add(cmd, "--delta", flags.delta, "standard deviation of the log equity noise, >= 0", "NUMBER", required);
  AddRateUnitFlag(cmd, flags.rateUnit);
}

void AddRateUnitFlag(CLI::App& cmd, std::string& unit) {
  cmd.add_option("--rate-unit", unit, "the unit of the rates given: decimal (default, 0.03) or percent (3)")
      ->type_name("UNIT");
}

NumberRange ModelParamRange(double ModelParams::*member) {
  if (member == &ModelParams::sigma || member == &ModelParams::dt) {
    return NumberRange::kPositive;
  }
  return member == &ModelParams::delta ? NumberRange::kNotNegative : NumberRange::kAny;
}

// Parameters that each pass their range can still overflow together: a sigma of 1e200 is finite
// and positive, but its square is infinite and so is the drift. With mu 0.05, sigma 0.2 and dt
// 0.004 the drift is (0.05 - 0.02) * 0.004 = 0.00012.
std::string StepFault(const ModelParams& p) {
  const double drift = (p.mu - std::pow(p.sigma, 2.0) * 0.5) * p.dt;
  const double sd = std::sqrt(p.dt) * p.sigma;
  if (std::isfinite(drift) && std::isfinite(sd)) {
    return {};
  }
  return "the step of the log asset value between two observations is not finite (drift (mu - sigma^2/2) dt " +
         ShortNumber(drift) + ", standard deviation sigma sqrt(dt) " + ShortNumber(sd) +
         "); expected a sigma, mu and dt that give a finite step";
}

ModelParams ModelFlagValues(const ModelFlags& flags, bool rateFromColumn) {
  // Walked by the same index as kModelParamFields, so the two must keep one order and length;
  // otherwise a flag's name would be paired with another flag's text.
  const std::string ModelFlags::*texts[] = {&ModelFlags::sigma, &ModelFlags::r, &ModelFlags::mu, &ModelFlags::dt,
                                            &ModelFlags::delta};
  ModelParams p{};
  for (std::size_t i = 0; i < std::size(kModelParamFields); ++i) {
    const ModelParamField& field = kModelParamFields[i];
    const std::string flag = std::string("--") + field.name;
    if (field.member != &ModelParams::r) {
      p.*field.member = NumberFlag(flag, flags.*texts[i], ModelParamRange(field.member));
    } else {
      // With rates from a column, neither --r nor --rate-unit is looked at here. The NaN does not
      // trip the check below, as StepFault does not use r.
      p.r = rateFromColumn ? std::nan("") : RateFlag(flag, flags.r, RateUnitFlag(flags.rateUnit));
    }
  }
  const std::string fault = StepFault(p);
  if (!fault.empty()) {
    throw UsageError("--sigma " + flags.sigma + ", --mu " + flags.mu + ", --dt " + flags.dt + ": " + fault);
  }
  return p;
}

void AddFirmShapeFlags(CLI::App& cmd, FirmShapeFlags& flags, bool required) {
  Add(cmd, "--asset-value", flags.assetValue, "asset value V0 at the first observation, > 0", "NUMBER", required);
  Add(cmd, "--debt", flags.debt, "debt K, the strike of the call, > 0", "NUMBER", required);
  Add(cmd, "--maturity", flags.maturity, "maturity T of the debt at every observation, > 0", "NUMBER", required);
  Add(cmd, "--observations", flags.observations, "number of observations, >= 1", "INT", required);
}

FirmShape FirmShapeValues(const FirmShapeFlags& flags) {
  // Braced initialisers are evaluated left to right, so of several bad flags the first in this
  // order is the one reported. The order must also match the fields of FirmShape, three of which
  // are doubles that could be swapped unnoticed.
  return {PositiveFlag("--asset-value", flags.assetValue), PositiveFlag("--debt", flags.debt),
          PositiveFlag("--maturity", flags.maturity),
          WholeFlag("--observations", flags.observations, 1, INT_MAX, "observations")};
}

}  // namespace structpf::cli
