// The command line through getopt_long: the long options built from the declarations, the short
// ones from their letters. getopt_long's own messages are turned off (opterr) and replaced by the
// one usage error form; its scanning state (optind) is reset before each use.
#include "textio/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "textio/textio.h"

namespace vorlanth {

namespace {

// The codes getopt_long returns for options without a letter: far above every character.
constexpr int kVersionCode = 0x10000;
constexpr int kFirstLongCode = kVersionCode + 1;
constexpr int kHelpCode = 'h';

// False when the stream did not take all of the text (a full device, a closed pipe).
bool writeTo(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

// "  -o, --output FILE" or "      --memory MIB".
std::string optionLabel(const CommandOption& option) {
  std::string label = option.letter ? std::string("  -") + option.letter + ", " : "      ";
  label += "--";
  label += option.name;
  if (option.valueName) {
    label += ' ';
    label += option.valueName;
  }
  return label;
}

}  // namespace

int usageError(const CommandLine& command, const std::string& what) {
  static_cast<void>(writeTo(stderr, std::string(command.program) + ": " + what + " (see " +
                                        command.program + " --help)\n"));
  return 2;
}

std::string helpText(const CommandLine& command) {
  std::vector<CommandOption> shown = command.options;
  shown.push_back({"help", 'h', nullptr, "show this text and exit", {}});
  shown.push_back({"version", 0, nullptr, "show the version and exit", {}});
  // Help texts start in one column, after the longest label of at most 26 characters; a longer
  // label has its text on the lines below.
  constexpr std::size_t kWidest = 26;
  std::size_t column = 0;
  for (const CommandOption& option : shown) {
    const std::size_t width = optionLabel(option).size();
    if (width <= kWidest) column = std::max(column, width);
  }
  column += 2;
  std::string text = std::string("Usage: ") + command.program + " [OPTION]..." +
                     (*command.operands ? " " : "") + command.operands + "\n\n" +
                     command.description + "\nOptions:\n";
  for (const CommandOption& option : shown) {
    std::string label = optionLabel(option);
    if (label.size() + 2 > column) {
      text += label + "\n";
      label.clear();
    }
    label.resize(column, ' ');
    const std::string help = option.help;
    for (std::size_t at = 0; at <= help.size();) {
      const std::size_t end = std::min(help.find('\n', at), help.size());
      text += label + help.substr(at, end - at) + "\n";
      label.assign(column, ' ');
      at = end + 1;
    }
  }
  if (*command.epilogue) text += std::string("\n") + command.epilogue;
  return text;
}

ParsedCommandLine parseCommandLine(const CommandLine& command, int argc, char** argv) {
  // ':' first: a missing value is reported as ':' rather than '?'.
  std::string letters = ":h";
  std::vector<option> longOptions;
  std::vector<int> codes;
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    const CommandOption& declared = command.options[i];
    const int code = declared.letter ? declared.letter : kFirstLongCode + static_cast<int>(i);
    const int hasValue = declared.valueName ? required_argument : no_argument;
    longOptions.push_back({declared.name, hasValue, nullptr, code});
    codes.push_back(code);
    if (declared.letter) {
      letters += declared.letter;
      if (declared.valueName) letters += ':';
    }
  }
  longOptions.push_back({"help", no_argument, nullptr, kHelpCode});
  longOptions.push_back({"version", no_argument, nullptr, kVersionCode});
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // The name of the option with `code`, as the user may have written it.
  auto nameOf = [&](int code) -> std::string {
    if (code == kHelpCode) return "--help";
    if (code == kVersionCode) return "--version";
    const auto at = std::find(codes.begin(), codes.end(), code);
    if (at == codes.end()) return std::string("-") + static_cast<char>(code);
    return std::string("--") + command.options[static_cast<std::size_t>(at - codes.begin())].name;
  };

  ParsedCommandLine parsed;
  opterr = 0;
  optind = 0;  // 0, not 1: glibc then starts a fresh scan
  for (;;) {
    const int code = ::getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    if (code == kHelpCode) {
      // Help that cannot be written is a failed write like any other (38).
      if (!writeTo(stdout, helpText(command))) parsed.exitStatus = diag::kWriteFailure;
      return parsed;
    }
    if (code == kVersionCode) {
      if (!writeTo(stdout, std::string(command.program) + " " + VORLANTH_VERSION + "\n")) {
        parsed.exitStatus = diag::kWriteFailure;
      }
      return parsed;
    }
    if (code == ':') {
      // Named as it was written: "-o" or "--output".
      const bool written = std::string_view(argv[optind - 1]).starts_with("--");
      const std::string name = written ? nameOf(optopt) : std::string("-") + char(optopt);
      parsed.exitStatus = usageError(command, name + " needs a value");
      return parsed;
    }
    if (code == '?') {
      // optopt: the unknown letter; for a long option 0 when it is unknown (or an ambiguous
      // abbreviation), and its code when it was given a value it does not take.
      const bool known = optopt == kHelpCode || optopt == kVersionCode ||
                         std::find(codes.begin(), codes.end(), optopt) != codes.end();
      std::string what;
      if (known) {
        what = nameOf(optopt) + " takes no value";
      } else if (optopt != 0) {
        what = std::string("unknown option -") + static_cast<char>(optopt);
      } else {
        std::string given = argv[optind - 1];
        given = given.substr(0, given.find('='));
        std::string candidates;  // the options an abbreviation may stand for
        for (const option& candidate : longOptions) {
          if (candidate.name && std::string_view(candidate.name).starts_with(given.substr(2))) {
            candidates += std::string(candidates.empty() ? "" : ", ") + "--" + candidate.name;
          }
        }
        what = candidates.empty() ? "unknown option " + given
                                  : "ambiguous option " + given + " (" + candidates + ")";
      }
      parsed.exitStatus = usageError(command, what);
      return parsed;
    }
    const auto at = std::find(codes.begin(), codes.end(), code);
    const CommandOption& declared = command.options[static_cast<std::size_t>(at - codes.begin())];
    const std::string why = declared.take(optarg ? std::string(optarg) : std::string());
    if (!why.empty()) {
      parsed.exitStatus = usageError(command, nameOf(code) + ": " + why);
      return parsed;
    }
  }
  for (int k = optind; k < argc; ++k) parsed.operands.emplace_back(argv[k]);
  if (parsed.operands.size() > command.maxOperands) {
    const std::string extra = parsed.operands[command.maxOperands];
    parsed.exitStatus =
        usageError(command, command.maxOperands == 0
                                ? "takes no operands, but was given \"" + extra + "\""
                                : "takes " + std::to_string(command.maxOperands) + " operand" +
                                      (command.maxOperands == 1 ? "" : "s") + " at most (" +
                                      command.operands + "); \"" + extra + "\" is one too many");
    parsed.operands.clear();
    return parsed;
  }
  parsed.proceed = true;
  return parsed;
}

OptionAction setText(std::string& into) {
  return [&into](const std::string& value) {
    into = value;
    return std::string();
  };
}

OptionAction setFlag(bool& into) {
  return [&into](const std::string&) {
    into = true;
    return std::string();
  };
}

std::string parseInteger(const std::string& text, std::int64_t least, std::int64_t most,
                         std::int64_t& value) {
  const char* end = text.data() + text.size();
  std::int64_t parsed = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, parsed, 10);
  if (text.empty() || error != std::errc() || stop != end || parsed < least || parsed > most) {
    return "\"" + text + "\" is not an integer from " + std::to_string(least) + " to " +
           std::to_string(most);
  }
  value = parsed;
  return "";
}

std::string parseReal(const std::string& text, double least, double most, double& value) {
  const char* end = text.data() + text.size();
  double parsed = 0.0;
  const auto [stop, error] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(parsed) ||
      parsed < least || parsed > most) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", least, most);
    return "\"" + text + "\" is not a number from " + range;
  }
  value = parsed;
  return "";
}

OptionAction setReal(double& into, double least, double most) {
  return [&into, least, most](const std::string& text) {
    double value = 0.0;
    std::string why = parseReal(text, least, most, value);
    if (why.empty()) into = value;
    return why;
  };
}

OptionAction setThreads(int& into) { return setInteger(into, 1, kMostThreads); }

void enterRunDirectory(const std::string& directory) {
  if (directory.empty() || ::chdir(directory.c_str()) == 0) return;
  stopRun(diag::kMissingInput, FileName{-1, absolutePath(directory)},
          "  the run directory cannot be entered\n");
}

}  // namespace vorlanth
