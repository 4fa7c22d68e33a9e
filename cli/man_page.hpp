#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace structpf::cli {

// The program's help as one manual page in roff (man(7) macros), for
// `man structpf`: the texts `structpf help` and `structpf help SUBCOMMAND`
// print, cut by CLI11's own formatter into the page's parts. NAME and
// SYNOPSIS from the program's description and usage lines, DESCRIPTION its
// list of subcommands and its footer, OPTIONS its own flags, then one part
// per subcommand: description, usage, flags, footer. `title` heads the page
// ("structpf 0.1.0").
std::string ManPage(const CLI::App& app, const std::string& title);

}  // namespace structpf::cli
