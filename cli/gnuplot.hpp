#pragma once

#include <string>

namespace structpf::cli {

enum class PlotOutcome { kDone, kNotInstalled, kFailed };

// Runs gnuplot from the PATH with no shell and no arguments, the script on
// its standard input; gnuplot's own messages go to standard error. `error`
// says what went wrong for kFailed.
PlotOutcome RunGnuplot(const std::string& script, std::string& error);

// `text` as a gnuplot string in single quotes, in which only a quote is
// special (written twice): safe for any file name.
std::string GnuplotQuoted(const std::string& text);

}  // namespace structpf::cli
