#include "model_flags.hpp"

#include <climits>

#include "flags.hpp"

namespace structpf::cli {
namespace {

void Add(CLI::App& cmd, const char* name, std::string& text, const char* help, const char* type, bool required) {
  CLI::Option* option = cmd.add_option(name, text, help)->type_name(type);
  if (required) {
    option->required();
  } else {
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

ModelParams ModelFlagValues(const ModelFlags& flags) {
  return {PositiveFlag("--sigma", flags.sigma), RateFlag("--r", flags.r, RateUnitFlag(flags.rateUnit)),
          FiniteFlag("--mu", flags.mu), PositiveFlag("--dt", flags.dt), NonNegativeFlag("--delta", flags.delta)};
}

void AddFirmShapeFlags(CLI::App& cmd, FirmShapeFlags& flags, bool required) {
  Add(cmd, "--asset-value", flags.assetValue, "asset value V0 at the first observation, > 0", "NUMBER", required);
  Add(cmd, "--debt", flags.debt, "debt K, the strike of the call, > 0", "NUMBER", required);
  Add(cmd, "--maturity", flags.maturity, "maturity T of the debt at every observation, > 0", "NUMBER", required);
  Add(cmd, "--observations", flags.observations, "number of observations, >= 1", "INT", required);
}

FirmShape FirmShapeValues(const FirmShapeFlags& flags) {
  return {PositiveFlag("--asset-value", flags.assetValue), PositiveFlag("--debt", flags.debt),
          PositiveFlag("--maturity", flags.maturity),
          WholeFlag("--observations", flags.observations, 1, INT_MAX, "observations")};
}

}  // namespace structpf::cli
