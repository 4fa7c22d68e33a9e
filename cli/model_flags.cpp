#include "model_flags.hpp"

#include "flags.hpp"

namespace structpf::cli {

void AddModelFlags(CLI::App& cmd, ModelFlags& flags, bool required) {
  cmd.add_option("--sigma", flags.sigma, "asset volatility per unit of time, > 0")
      ->type_name("NUMBER")
      ->required(required);
  cmd.add_option("--r", flags.r, "riskless rate, continuously compounded")->type_name("NUMBER")->required(required);
  cmd.add_option("--mu", flags.mu, "asset drift per unit of time")->type_name("NUMBER")->required(required);
  cmd.add_option("--dt", flags.dt, "time between two observations, > 0")->type_name("NUMBER")->required(required);
  cmd.add_option("--delta", flags.delta, "standard deviation of the log equity noise, >= 0")
      ->type_name("NUMBER")
      ->required(required);
}

ModelParams ModelFlagValues(const ModelFlags& flags) {
  return {PositiveFlag("--sigma", flags.sigma), FiniteFlag("--r", flags.r), FiniteFlag("--mu", flags.mu),
          PositiveFlag("--dt", flags.dt), NonNegativeFlag("--delta", flags.delta)};
}

}  // namespace structpf::cli
