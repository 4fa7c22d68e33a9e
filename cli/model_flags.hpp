#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "model/params.hpp"

// The model's five parameters as flags, for the subcommands that take them
// all (filter and simulate).

namespace structpf::cli {

struct ModelFlags {
  std::string sigma, r, mu, dt, delta;
};

// Registers --sigma, --r, --mu, --dt and --delta, each required unless
// `required` is false (the caller then checks what it needs).
void AddModelFlags(CLI::App& cmd, ModelFlags& flags, bool required = true);

// Their values: sigma and dt > 0, delta >= 0, r and mu finite.
ModelParams ModelFlagValues(const ModelFlags& flags);

}  // namespace structpf::cli
