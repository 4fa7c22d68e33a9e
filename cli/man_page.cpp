#include "man_page.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace structpf::cli {
namespace {

// Text as roff prints it, character for character: a backslash is roff's
// escape, '-' would be a hyphen (not the minus of a flag that a reader
// copies), the quotes would be typographic ones.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A line of text, which roff would take for a request if it began with a
// period.
void Line(std::ostringstream& page, const std::string& escaped) {
  if (!escaped.empty() && escaped.front() == '.') {
    page << "\\&";
  }
  page << escaped << '\n';
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) {
    lines.pop_back();
  }
  return lines;
}

// A help text as the help lays it out: paragraphs between empty lines,
// filled; indented lines (examples, a list of columns) kept as they are,
// set in from the text.
void Prose(std::ostringstream& page, const std::string& text) {
  bool literal = false;
  bool paragraph = false;
  for (const std::string& line : Lines(text)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      paragraph = true;
      continue;
    }
    if (indent > 0 && !literal) {
      page << (paragraph ? ".PP\n" : "") << ".RS\n.nf\n";
      literal = true;
      paragraph = false;
    } else if (indent == 0 && literal) {
      page << ".fi\n.RE\n";
      literal = false;
    }
    if (paragraph) {
      page << (literal ? "\n" : ".PP\n");
      paragraph = false;
    }
    Line(page, Escaped(literal ? line.substr(std::min<std::size_t>(indent, 2)) : line));
  }
  if (literal) {
    page << ".fi\n.RE\n";
  }
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The usage line without its label: "structpf filter [OPTIONS] DATA", the
// command in bold.
std::string Usage(const CLI::Formatter& formatter, const CLI::App& app, const std::string& command) {
  std::string usage = formatter.make_usage(&app, command);
  const std::string label = formatter.get_label("Usage") + ": ";
  usage = usage.substr(usage.find(label) + label.size());
  usage = usage.substr(0, usage.find('\n'));
  return "\\fB" + Escaped(command) + "\\fR" + Escaped(usage.substr(command.size()));
}

// Each flag as the help lists it, positionals first: its name in bold, its
// value's type, default and REQUIRED in italics, its description beneath.
void Flags(std::ostringstream& page, const CLI::Formatter& formatter, const CLI::App& app) {
  std::vector<const CLI::Option*> listed = app.get_options([](const CLI::Option* o) { return o->get_positional(); });
  for (const std::string& group : app.get_groups()) {
    // An option without a group is hidden from the help.
    if (group.empty()) {
      continue;
    }
    for (const CLI::Option* option : app.get_options([&group](const CLI::Option* o) {
           return o->nonpositional() && o->get_group() == group;
         })) {
      listed.push_back(option);
    }
  }
  for (const CLI::Option* option : listed) {
    const std::string opts = formatter.make_option_opts(option);
    page << ".TP\n\\fB" << Escaped(formatter.make_option_name(option, option->get_positional())) << "\\fR";
    if (!opts.empty()) {
      page << "\\fI" << Escaped(opts) << "\\fR";
    }
    page << '\n';
    Line(page, Escaped(formatter.make_option_desc(option)));
  }
}

}  // namespace

std::string ManPage(const CLI::App& app, const std::string& title) {
  // The formatter the help is printed with: CLI11's own, as the program keeps it.
  const CLI::Formatter formatter;
  const std::string& name = app.get_name();
  std::string summary = app.get_description();
  if (summary.compare(0, name.size() + 2, name + ": ") == 0) {
    summary = summary.substr(name.size() + 2);
  }
  std::string upper = name;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  std::ostringstream page;
  page << ".\\\" -*- coding: utf-8 -*-\n"
       << ".\\\" Written by '" << name << " help --man' from the program's help.\n"
       << ".TH " << upper << " 1 \"\" \"" << Escaped(title) << "\" \"User Commands\"\n"
       // Flags and column names are not to be broken at a hyphen, nor spread
       // out to a justified right margin.
       << ".nh\n.ad l\n"
       << ".SH NAME\n";
  Line(page, Escaped(name) + " \\- " + Escaped(summary));

  page << ".SH SYNOPSIS\n.nf\n";
  Line(page, Usage(formatter, app, name));
  for (const CLI::App* sub : Subcommands(app)) {
    Line(page, Usage(formatter, *sub, name + " " + sub->get_name()));
  }
  page << ".fi\n";

  page << ".SH DESCRIPTION\n";
  for (const CLI::App* sub : Subcommands(app)) {
    page << ".TP\n\\fB" << Escaped(sub->get_name()) << "\\fR\n";
    Line(page, Escaped(sub->get_description()));
  }
  page << ".PP\n";
  Prose(page, app.get_footer());

  page << ".SH OPTIONS\n";
  Flags(page, formatter, app);

  page << ".SH SUBCOMMANDS\n";
  for (const CLI::App* sub : Subcommands(app)) {
    page << ".SS " << Escaped(name + " " + sub->get_name()) << "\n";
    Line(page, Escaped(sub->get_description()));
    page << ".PP\n";
    Line(page, Usage(formatter, *sub, name + " " + sub->get_name()));
    Flags(page, formatter, *sub);
    if (!sub->get_footer().empty()) {
      page << ".PP\n";
      Prose(page, sub->get_footer());
    }
  }
  return page.str();
}

}  // namespace structpf::cli
