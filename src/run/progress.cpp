// The progress line on a terminal: what the record loop has done and how long the rest takes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <type_traits>

#include "run/run.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// Shows on standard error how fast records are being simulated and, when the input's size is
// known, roughly how long the rest will take. startProgressLine sets the start time and installs
// reportProgress as the loop's callback. Each call then works out the rate, sets the locus count
// for the next call and, if enough time has passed, redraws the line over the old one. The widest
// text drawn is remembered, so that redrawing and erasing can cover it.
static_assert(std::is_standard_layout_v<ProgressLine>, "the loop's callback casts back");

constexpr double kFirstDrawSeconds = 0.5;  // quick runs show nothing
constexpr double kRedrawSeconds = 0.25;    // at most four redraws a second
constexpr double kCheckSeconds = 0.05;     // aim of the loci between two looks at the clock

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes of genotypes.raw consumed so far: the file position less what waits in the buffer.
std::int64_t bytesConsumed(const TextStream& genotypes) {
  // An offset of 0 from SEEK_CUR moves nothing. On a pipe the call fails, and the caller then
  // leaves out the time.
  const off_t position = ::lseek(genotypes.fd, 0, SEEK_CUR);
  if (position < 0) return -1;
  return static_cast<std::int64_t>(position) -
         static_cast<std::int64_t>(genotypes.inEnd - genotypes.inStart);
}

void reportProgress(LoopProgress& loop, std::int32_t recordsRead, const TextStream& genotypes) {
  // This cast back is valid only while loop is the first member of ProgressLine.
  ProgressLine& line = *reinterpret_cast<ProgressLine*>(&loop);
  const double now = nowSeconds();
  const double elapsed = now - line.startSeconds;
  const double lociPerSecond = elapsed > 0.0 ? static_cast<double>(loop.lociDone) / elapsed : 0.0;
  // Next look at the clock after about kCheckSeconds of work, and never before the next record.
  const auto step = static_cast<std::int64_t>(lociPerSecond * kCheckSeconds);
  // Set before the early return, so it moves on even when nothing is drawn. At 40 million loci/s
  // the step is 2,000,000 loci; at 100,000 loci/s it is 5,000, and a map of 50,000 loci raises it
  // to 50,000.
  loop.nextReport = loop.lociDone + std::max<std::int64_t>(step, std::max(line.lociCount, 1));
  if (elapsed < kFirstDrawSeconds || now - line.drawnSeconds < kRedrawSeconds) return;
  line.drawnSeconds = now;
  double secondsLeft = -1.0;
  const std::int64_t consumed = bytesConsumed(genotypes);
  if (line.totalBytes > 0 && consumed > 0) {
    const double share = static_cast<double>(consumed) / static_cast<double>(line.totalBytes);
    // Assumes the remaining bytes take as long as those consumed: a quarter read in 10 s leaves 10
    // * 0.75 / 0.25 = 30 s.
    secondsLeft = share < 1.0 ? elapsed * (1.0 - share) / share : 0.0;
  }
  std::string text = progressText(recordsRead, lociPerSecond, secondsLeft);
  const std::size_t width = text.size();
  // Spaces cover the tail of a longer earlier text: 60 characters after 64 get 4 spaces.
  if (width < line.shownWidth) text.append(line.shownWidth - width, ' ');
  text.insert(text.begin(), '\r');
  writeAll(STDERR_FILENO, text);
  line.shownWidth = std::max(width, line.shownWidth);
}

}  // namespace

// Also clears the line when an exception leaves the run before its own erase call; after that call
// this does nothing.
ProgressLine::~ProgressLine() { eraseProgressLine(*this); }

bool startProgressLine(ProgressLine& line, const TextStream& genotypes, std::int32_t lociCount) {
  if (::isatty(STDERR_FILENO) != 1) return false;
  struct stat info {};
  // Anything but a regular file counts as 0 bytes, which turns the time estimate off.
  line.totalBytes = ::fstat(genotypes.fd, &info) == 0 && S_ISREG(info.st_mode)
                        ? static_cast<std::int64_t>(info.st_size)
                        : 0;
  line.lociCount = lociCount;
  line.startSeconds = nowSeconds();
  line.loop.report = reportProgress;
  line.loop.nextReport = std::max<std::int64_t>(lociCount, 1 << 20);
  return true;
}

void eraseProgressLine(ProgressLine& line) {
  if (line.shownWidth == 0) return;
  // The two extra characters are the carriage returns at the ends, so the cursor finishes at the
  // start of a blank line.
  std::string blank(line.shownWidth + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  writeAll(STDERR_FILENO, blank);
  line.shownWidth = 0;
}

std::string progressText(std::int64_t records, double lociPerSecond, double secondsLeft) {
  char rate[48];
  if (lociPerSecond >= 1e6) {
    std::snprintf(rate, sizeof rate, "%.1f million loci/s", lociPerSecond / 1e6);
  } else {
    std::snprintf(rate, sizeof rate, "%.0f loci/s", lociPerSecond);
  }
  std::string text = "  " + thousands(records) + (records == 1 ? " record, " : " records, ");
  text += rate;
  if (secondsLeft >= 0.0) {
    // The cap of 1000 days keeps the cast in range, and adding 0.5 rounds before the unit is
    // chosen: 3599.6 s becomes 3600 and shows as 1 h 00 min.
    const auto left = static_cast<std::int64_t>(std::min(secondsLeft, 8.64e7) + 0.5);
    char time[48];
    if (left >= 3600) {
      std::snprintf(time, sizeof time, ", about %lld h %02lld min left",
                    static_cast<long long>(left / 3600), static_cast<long long>(left / 60 % 60));
    } else if (left >= 60) {
      std::snprintf(time, sizeof time, ", about %lld min %02lld s left",
                    static_cast<long long>(left / 60), static_cast<long long>(left % 60));
    } else {
      std::snprintf(time, sizeof time, ", about %lld s left", static_cast<long long>(left));
    }
    text += time;
  }
  return text;
}

}  // namespace vorlanth
