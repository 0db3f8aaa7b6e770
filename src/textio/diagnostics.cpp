// The diagnostics that stop a run, and the one warning that does not.
#include <unistd.h>

#include <cstdio>

#include "textio/textio.h"

namespace vorlanth {

namespace {

// Message of each number; "%d" is the unit and "%s" the absolute file name.
const char* messageFormat(int number) {
  switch (number) {
    case diag::kEndOfFile: return "end-of-file during read, unit %d, file %s";
    case diag::kOpenFailure: return "open failure, unit %d, file %s";
    case diag::kReadFailure: return "error during read, unit %d, file %s";
    case diag::kWriteFailure: return "error during write, unit %d, file %s";
    case diag::kSyntax: return "syntax error in list-directed input, unit %d, file %s";
    case diag::kOutputConversion: return "output conversion error, unit %d, file %s";
    case diag::kConversion: return "input conversion error, unit %d, file %s";
    case diag::kRecordOverflow: return "output statement overflows record, unit %d, file %s";
    case diag::kReadBufferMemory:
      return "cannot allocate memory for the file buffer - out of memory, unit %d, file %s";
    case diag::kRewindFailure: return "cannot rewind file, unit %d, file %s";
    case diag::kNoMarkerRecord: return "no marker record in file, unit %d, file %s";
    case diag::kGenotypeCount: return "genotype count out of range, unit %d, file %s";
    case diag::kUnknownChip: return "chip not in the chip table, unit %d, file %s";
    case diag::kGenotypeCode: return "genotype character outside 0, 1, 2, 5, unit %d, file %s";
    case diag::kChipMean: return "chip read depth cannot be sampled, unit %d, file %s";
    case diag::kMissingInput: return "no such file, unit %d, file %s";
    case diag::kReadCodeRecord: return "read-code record does not match, unit %d, file %s";
    case diag::kLineTooLong: return "input record too long, unit %d, file %s";
    case diag::kDirectoryBusy: return "another run holds the directory, unit %d, file %s";
    case diag::kInternalError: return "internal error, unit %d, file %s";
    case diag::kVcfSites: return "loci cannot be written as VCF sites, unit %d, file %s";
    default: return "run stopped, unit %d, file %s";
  }
}

}  // namespace

FileName nameOf(const TextStream& stream) { return FileName{stream.unit, stream.path}; }

std::string diagnosticMessage(int number, const FileName& file) {
  if (number == diag::kOutOfMemory) return "insufficient virtual memory";
  const char* format = messageFormat(number);
  int size = std::snprintf(nullptr, 0, format, file.unit, file.path.c_str());
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, file.unit, file.path.c_str());
  return text;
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

void reportStop(const RunStop& stop) {
  const std::string text = diagnosticLine(stop) + "\n" + stop.context;
  // Standard error is unbuffered; one write keeps the lines together.
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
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
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace vorlanth
