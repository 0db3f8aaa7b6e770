// The inputs of an import against the folder it writes: the run's files there are replaced or
// removed as a whole, so none of them may be a file the import reads.
#include <sys/stat.h>

#include <string>

#include "import/import.h"
#include "textio/textio.h"

namespace vorlanth::import {

namespace {

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void refuseInputsInRunFolder(const std::string& folder, std::span<const FileName> inputs) {
  for (const std::string_view name : runFileNames()) {
    // The entry itself, not what a link there leads to: a link of the old run is removed as a
    // link, and only the entry's own file is lost.
    const std::string path = folder + "/" + std::string(name);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    for (const FileName& input : inputs) {
      // The name given (a link included) and the file it leads to.
      struct stat given {};
      struct stat read {};
      const bool isGiven = ::lstat(input.path.c_str(), &given) == 0 && sameEntry(given, entry);
      const bool isRead = ::stat(input.path.c_str(), &read) == 0 && sameEntry(read, entry);
      if (!isGiven && !isRead) continue;
      stopRun(diag::kOutputIsInput, input,
              "  --out " + shownText(folder) + " holds it as " + std::string(name) +
                  ", a file of a run that the import replaces or removes; move the input out of "
                  "that folder or give another --out\n");
    }
  }
}

}  // namespace vorlanth::import
