// The command line of every program of the project, read one way: GNU getopt_long underneath,
// each option declared once with its help line and what it does with its value, --help and
// --version added to every program, and one usage error form. A usage error is one line on
// standard error naming the option, and exit status 2, before the program touches any file.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vorlanth {

// What an option does with its value (the empty string for an option without one). Returns ""
// when it takes the value, otherwise why not (the usage error shows it after the option's name).
// Actions only record values: nothing is opened or written while the command line is read.
using OptionAction = std::function<std::string(const std::string& value)>;

struct CommandOption {
  const char* name;       // the long name, without "--"
  char letter;            // the one-letter name, or 0 for none
  const char* valueName;  // how --help names the value ("N", "FILE"); nullptr: takes no value
  const char* help;       // the text --help shows; "\n" starts another line
  OptionAction take;
};

struct CommandLine {
  const char* program;                 // the name that messages start with, "vorlanth-vcf"
  const char* operands;                // the operands as the usage line shows them, "[DIRECTORY]"
  std::size_t maxOperands;             // more are a usage error
  const char* description;             // what the program does, for --help (lines ended by "\n")
  std::vector<CommandOption> options;  // --help and --version come on top of these
  const char* epilogue = "";           // for --help, after the options (exit status, ...)
};

// The outcome of reading a command line: either the program goes on with `operands`, or it ends
// at once with `exitStatus` (0 after --help or --version, 2 after a usage error, whose line has
// been written).
struct ParsedCommandLine {
  bool proceed = false;
  int exitStatus = 0;
  std::vector<std::string> operands;
};

ParsedCommandLine parseCommandLine(const CommandLine& command, int argc, char** argv);

// For checks that span several options, after parsing: writes the usage error line ("PROGRAM:
// WHAT (see PROGRAM --help)") and returns its exit status, 2.
int usageError(const CommandLine& command, const std::string& what);

// The text --help prints.
std::string helpText(const CommandLine& command);

// Actions for the common kinds of value.
OptionAction setText(std::string& into);
OptionAction setFlag(bool& into);
// A decimal integer from `least` to `most`, written in full (no blanks, no other characters).
template <typename Integer>
OptionAction setInteger(Integer& into, Integer least, Integer most);
// A decimal number from `least` to `most` (finite; "1e-3" and "0.001" alike).
OptionAction setReal(double& into, double least, double most);
// -t/--threads N of every program that uses threads: 1 to kMostThreads, by default the
// processors available (availableProcessors). The output is the same bytes for any N.
inline constexpr int kMostThreads = 1024;
OptionAction setThreads(int& into);

// Why `text` is not an integer from `least` to `most`, or "" when it is; `value` then holds it.
std::string parseInteger(const std::string& text, std::int64_t least, std::int64_t most,
                         std::int64_t& value);
std::string parseReal(const std::string& text, double least, double most, double& value);

template <typename Integer>
OptionAction setInteger(Integer& into, Integer least, Integer most) {
  static_assert(std::numeric_limits<Integer>::digits <= 63, "values must fit std::int64_t");
  return [&into, least, most](const std::string& text) {
    std::int64_t value = 0;
    std::string why = parseInteger(text, least, most, value);
    if (why.empty()) into = static_cast<Integer>(value);
    return why;
  };
}

// Enters the run directory named on the command line (nothing when `directory` is empty), so that
// the run's files are named relative to it; stop 120 naming it when it cannot be entered.
void enterRunDirectory(const std::string& directory);

}  // namespace vorlanth
