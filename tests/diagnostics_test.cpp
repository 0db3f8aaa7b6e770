// The table of diagnostics: the messages the programs print, and the README's Diagnostics table
// held to them, so that the two cannot drift apart.
#include "textio/diagnostics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

TEST(DiagnosticsTest, MessagesNameTheUnitAndFile) {
  TextStream stream;
  stream.unit = 20;
  stream.path = "/run/chromosome.data";
  const struct {
    int number;
    const char* message;
  } cases[] = {
      {24, "end-of-file during read, unit 20, file /run/chromosome.data"},
      {98,
       "cannot allocate memory for the file buffer - out of memory, unit 20, file "
       "/run/chromosome.data"},
      {41, "insufficient virtual memory"},                     // memory belongs to no file
      {7, "run stopped, unit 20, file /run/chromosome.data"},  // not in the table
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnosticMessage(c.number, stream), c.message) << c.number;
  }
  EXPECT_EQ(diagnosticLine(outOfMemoryStop()), "zevrik: severe (41): insufficient virtual memory");
}

// The shell gives 126, 127 and 128 + a signal number meanings of its own (not executable, not
// found, ended by that signal), and the programs use 0, 1 and 2 for success, a failed check and a
// usage error: a diagnostic number is none of these.
TEST(DiagnosticsTest, NumbersLeaveTheShellsStatusesAlone) {
  for (const Diagnostic& entry : diagnosticTable) {
    EXPECT_GE(entry.number, 3) << entry.message;
    EXPECT_LT(entry.number, 126) << entry.message;
  }
}

// Every row of the README's table ("| number | message | ..."), number to message.
std::map<int, std::string> readmeRows() {
  const std::string readme =
      testing_support::readFile(std::string(VORLANTH_SOURCE_DIR) + "/README.md");
  const std::size_t section = readme.find("\n## Diagnostics\n");
  EXPECT_NE(section, std::string::npos) << "README.md has no section \"## Diagnostics\"";
  // The table of numbers, after the section's other tables (the units).
  const std::size_t start = readme.find("\n| number | message |", section);
  EXPECT_NE(start, std::string::npos) << "README.md's Diagnostics section has no table of numbers";
  const std::size_t end = readme.find("\n\n", start + 1);
  std::map<int, std::string> rows;
  for (const std::string& line : testing_support::linesOf(
           readme.substr(start, end == std::string::npos ? end : end - start))) {
    if (line.size() < 3 || line[0] != '|' || line[2] < '0' || line[2] > '9') continue;
    const std::size_t bar = line.find('|', 1);
    const std::size_t next = line.find('|', bar + 1);
    const int number = std::stoi(line.substr(1, bar - 1));
    EXPECT_FALSE(rows.contains(number)) << "README lists " << number << " twice";
    rows[number] = line.substr(bar + 2, next - bar - 3);
  }
  return rows;
}

TEST(DiagnosticsTest, ReadmeTableMatchesTheCode) {
  std::map<int, std::string> rows = readmeRows();
  int previous = 0;
  for (const Diagnostic& entry : diagnosticTable) {
    EXPECT_LT(previous, entry.number) << "diagnosticTable is kept in the order of the numbers";
    previous = entry.number;
    const auto row = rows.find(entry.number);
    if (row == rows.end()) {
      ADD_FAILURE() << "README.md's Diagnostics table has no row for " << entry.number;
      continue;
    }
    // The message as printed, optionally followed by a remark in brackets.
    const std::string& message = row->second;
    EXPECT_TRUE(message == entry.message ||
                (message.starts_with(std::string(entry.message) + " (") && message.ends_with(")")))
        << entry.number << ": README says \"" << message << "\", the program prints \""
        << entry.message << "\"";
    rows.erase(row);
  }
  for (const auto& [number, message] : rows) {
    ADD_FAILURE() << "README.md lists " << number << " (" << message
                  << "), which diagnosticTable does not have";
  }
}

}  // namespace
}  // namespace vorlanth
