#pragma once

#include <string>

namespace structpf::cli {

enum class PlotOutcome { kDone, kNotInstalled, kFailed };

// Runs gnuplot from the PATH with no shell and no arguments, the script on
// its standard input; gnuplot's own messages go to standard error. For
// kDone, `image` holds what the script wrote to standard output (its plot);
// for kFailed, `error` says what went wrong.
PlotOutcome RunGnuplot(const std::string& script, std::string& image, std::string& error);

// `text` as a gnuplot string in single quotes, in which only a quote is
// special (written twice): safe for any file name.
std::string GnuplotQuoted(const std::string& text);

}  // namespace structpf::cli
