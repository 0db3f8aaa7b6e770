// The diagnostics that stop a run, and the one warning that does not; their table is in
// diagnostics.h.
#include <unistd.h>

#include <cstring>

#include "textio/textio.h"

namespace vorlanth {

FileName nameOf(const TextStream& stream) { return FileName{stream.unit, stream.path}; }

std::string diagnosticMessage(int number, const FileName& file) {
  const Diagnostic* entry = findDiagnostic(number);
  if (entry != nullptr && !entry->namesFile) return std::string(entry->message);
  return std::string(entry != nullptr ? entry->message : "run stopped") + ", unit " +
         std::to_string(file.unit) + ", file " + file.path;
}

std::string diagnosticMessage(int number, const TextStream& stream) {
  return diagnosticMessage(number, nameOf(stream));
}

std::string diagnosticLine(const RunStop& stop) {
  return "zevrik: severe (" + std::to_string(stop.number) + "): " + stop.message;
}

void stopRun(int number, const FileName& file, std::string context) {
  throw RunStop{number, diagnosticMessage(number, file), std::move(context)};
}

void stopRun(int number, const TextStream& stream, std::string context) {
  throw RunStop{number, diagnosticMessage(number, stream), std::move(context)};
}

void stopRunWithMessage(int number, std::string message, std::string context) {
  throw RunStop{number, std::move(message), std::move(context)};
}

std::string systemReason(int error) {
  if (error == 0) return "";
  // The GNU strerror_r, which may return a static text instead of filling the buffer; either
  // way safe beside other threads, unlike strerror.
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  const char* name = strerrorname_np(error);
  return "  the system says: " + std::string(text) +
         (name != nullptr ? " (" + std::string(name) + ")" : std::string()) + "\n";
}

RunStop outOfMemoryStop() {
  return RunStop{diag::kOutOfMemory, std::string(findDiagnostic(diag::kOutOfMemory)->message), {}};
}

void reportStop(const RunStop& stop) {
  const std::string text = diagnosticLine(stop) + "\n" + stop.context;
  // Standard error is unbuffered; one write keeps the lines together.
  writeAll(STDERR_FILENO, text);
}

std::string lineOf(const TextStream& stream) {
  return "  line " + std::to_string(stream.recordNumber) + " of " + stream.path;
}

std::string describeByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == ' ') return "a blank";
  if (byte < 32 || byte > 126) return "the byte " + std::to_string(byte);
  return std::string("\"") + c + "\"";
}

std::string shownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126) {
      shown.push_back(c);
    } else {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 15]);
    }
  }
  return shown;
}

void warnRun(int number, const TextStream& stream) {
  std::string line =
      "zevrik: error (" + std::to_string(number) + "): " + diagnosticMessage(number, stream) + "\n";
  // Standard error is unbuffered; one write keeps the line whole.
  writeAll(STDERR_FILENO, line);
}

}  // namespace vorlanth
