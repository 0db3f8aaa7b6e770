// PLINK 1 binary files: the .fam (one animal per line), the .bim (one locus per line) and the
// .bed (magic bytes 6c 1b, mode byte 01 for SNP-major, then per locus ceil(animals / 4) bytes).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "import/import.h"
#include "textio/textio.h"

namespace vorlanth::import {

namespace {

// Splits a line at blanks and tabs (PLINK writes tabs, users blanks; a carriage return before
// the line feed counts as a blank).
std::vector<std::string_view> fieldsOf(std::string_view line) { return wordsOf(line, " \t\r"); }

// The whole of a small input file (.bim, .fam, the chip files); stop kImportInput when it cannot be
// had.
std::string readWholeFile(int unit, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    stopRun(diag::kImportInput, FileName{unit, absolutePath(path)},
            "  " + std::string(std::strerror(errno)) + "\n");
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt a read before it has delivered anything; the read is simply tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may overwrite errno, so the error of the read is kept first.
      const int error = errno;
      ::close(fd);
      stopRun(diag::kImportInput, FileName{unit, absolutePath(path)},
              "  " + std::string(std::strerror(error)) + "\n");
    }
    // Zero bytes mean the end of the file. A read may give less than the buffer holds, so a short
    // one does not end the loop.
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

// fieldsOf and readWholeFile have internal linkage; these two wrappers make them callable from
// other source files.
std::vector<std::string_view> splitFields(std::string_view line) { return fieldsOf(line); }
std::string readInputFile(int unit, const std::string& path) { return readWholeFile(unit, path); }

// Accepts the bytes '!' to '~' only, so a blank, a tab or DEL fails. Bytes above 127 fail whether
// char is signed (negative, below the blank) or unsigned (above '~').
bool isTableName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Returns "" once the site is appended, or the reason for refusing it, with the table left
// unchanged. The chromosome index is set here, whatever the caller left in it: chr1:100, chr1:100,
// chr2:5 get 0, 0, 1, and a further chr1 site is refused.
std::string addSite(SiteTable& table, std::string_view chromosome, Site site) {
  // Tested before the append, so the table never grows past kMaxLoci; readVcf relies on this to
  // keep its rows inside the reserved memory.
  if (static_cast<std::int64_t>(table.sites.size()) >= kMaxLoci) {
    return "more than 1,000,000 loci (a genotype record holds at most that many)";
  }
  // The empty test must come first, since back() needs an element.
  const bool sameChromosome =
      !table.sites.empty() &&
      table.chromosomes[static_cast<std::size_t>(table.sites.back().chromosome)] == chromosome;
  if (sameChromosome) {
    // Only a step back is refused; loci sharing one position are kept in input order.
    if (site.position < table.sites.back().position) {
      return "position " + std::to_string(site.position) + " after " +
             std::to_string(table.sites.back().position) + " on chromosome " +
             std::string(chromosome) + ": sort the loci by position within each chromosome";
    }
    site.chromosome = table.sites.back().chromosome;
  } else {
    // This search runs only where the chromosome changes, not for each locus.
    for (const std::string& seen : table.chromosomes) {
      if (seen == chromosome) {
        return "chromosome " + std::string(chromosome) +
               " again after other chromosomes: keep each chromosome in one block";
      }
    }
    site.chromosome = static_cast<std::int32_t>(table.chromosomes.size());
    table.chromosomes.emplace_back(chromosome);
  }
  table.sites.push_back(std::move(site));
  return "";
}

// Writes to chromosome and site only after every check has passed. The index site.chromosome is
// left for addSite.
std::string parseBimLine(std::string_view line, std::string& chromosome, Site& site) {
  BimColumns bim;
  const std::size_t count = splitBimLine(line, " \t\r", bim);
  if (count != 6) {
    return "six fields expected (chromosome, id, cM, position, A1, A2), found " +
           std::to_string(count);
  }
  for (const std::string_view field :
       {bim.chromosome, bim.id, bim.centimorgans, bim.position, bim.allele1, bim.allele2}) {
    if (!isTableName(field)) return "a field with a byte outside printable ASCII";
  }
  std::int64_t position = 0;
  const std::string_view pos = bim.position;
  // from_chars stops at the first byte that is no digit, so the end is compared too: "1e6" parses
  // as 1 with "e6" left over and is refused. A number too large for 64 bits comes back as an
  // error.
  const auto [end, error] = std::from_chars(pos.data(), pos.data() + pos.size(), position);
  // The fifth value of chromosome.data holds the position: a 32-bit integer.
  if (error != std::errc() || end != pos.data() + pos.size() || position < 0 ||
      position > 2147483647) {
    return "position \"" + shownText(pos) + "\" is not an integer from 0 to 2147483647";
  }
  // PLINK writes a missing allele as 0, the tables as a dot.
  auto allele = [](std::string_view a) { return a == "0" ? std::string(".") : std::string(a); };
  chromosome = std::string(bim.chromosome);
  site.position = position;
  site.id = std::string(bim.id);
  // A1 becomes the ALT allele because the genotype codes count copies of A1; readVcf packs its
  // calls the same way, with 00 for two ALT copies.
  site.alt = allele(bim.allele1);
  site.ref = allele(bim.allele2);
  return "";
}

// All six fields must be there, but only the first two are checked and kept.
std::string parseFamLine(std::string_view line, Animal& animal) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  if (fields.size() != 6) {
    return "six fields expected (FID, IID, father, mother, sex, phenotype), found " +
           std::to_string(fields.size());
  }
  for (std::size_t f = 0; f < 2; ++f) {
    if (!isTableName(fields[f])) return "a name with a byte outside printable ASCII";
  }
  animal.family = std::string(fields[0]);
  animal.name = std::string(fields[1]);
  return "";
}

// Returns "" and sets diagnostic to 0 for a good file; otherwise diagnostic holds the number that
// belongs to the returned reason. firstBytes may hold fewer than three bytes when the file is that
// short.
std::string checkBedHeader(std::span<const std::uint8_t> firstBytes, std::uint64_t bedSize,
                           std::int64_t loci, std::int64_t animals, int& diagnostic) {
  diagnostic = diag::kBedMagic;
  if (firstBytes.size() < 3 || firstBytes[0] != 0x6c || firstBytes[1] != 0x1b) {
    return "the file does not start with the bytes 6c 1b of a PLINK 1 .bed";
  }
  if (firstBytes[2] != 0x01) {
    return firstBytes[2] == 0x00
               ? "the file is individual-major; write it SNP-major (plink2 --make-bed)"
               : "the third byte is neither 01 (SNP-major) nor 00";
  }
  diagnostic = diag::kBedSize;
  // With 5 animals a locus takes 2 bytes, so 10 loci need 3 + 10 * 2 = 23 bytes. Demanding the
  // exact size keeps later row accesses inside the file.
  const std::uint64_t expected =
      3 + static_cast<std::uint64_t>(loci) * packedBytesPerLocus(animals);
  if (bedSize != expected) {
    return "the file holds " + thousands(static_cast<std::int64_t>(bedSize)) + " bytes; " +
           thousands(loci) + " loci of " + thousands(animals) + " animals take " +
           thousands(static_cast<std::int64_t>(expected));
  }
  diagnostic = 0;
  return "";
}

// Compares the name alone, not the family, so one name in two families is refused. The set holds
// views into the animals' own strings, which stay unchanged meanwhile.
void checkAnimalNames(const std::vector<Animal>& animals, int unit, const std::string& path) {
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < animals.size(); ++i) {
    if (!seen.insert(animals[i].name).second) {
      stopRun(diag::kDuplicateAnimal, FileName{unit, absolutePath(path)},
              "  sample " + std::to_string(i + 1) + ": \"" + animals[i].name +
                  "\" names an earlier sample too\n");
    }
  }
}

// The source is left null, so its destructor does not unmap what the new object now owns.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

// The mapping held before passes to the other object, whose destructor releases it.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  std::swap(data, other.data);
  std::swap(size, other.size);
  return *this;
}

MappedFile::~MappedFile() {
  if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
}

namespace {

// Each line of a small text file handed to `take` with its line number; stop kPlinkLine on the
// first it refuses, and on a file without any line.
template <typename Take>
void forEachLine(int unit, const std::string& path, Take&& take) {
  const std::string text = readWholeFile(unit, path);
  std::size_t p = 0;
  std::int64_t number = 0;
  while (p < text.size()) {
    std::size_t end = text.find('\n', p);
    // A last line without a line feed still counts, while a closing line feed adds no empty line:
    // "a\nb" and "a\nb\n" both give two. The views handed to take die with text, so take must copy
    // what it keeps.
    if (end == std::string::npos) end = text.size();
    ++number;
    const std::string why = take(std::string_view(text).substr(p, end - p));
    if (!why.empty()) {
      stopRun(diag::kPlinkLine, FileName{unit, absolutePath(path)},
              "  line " + std::to_string(number) + ": " + why + "\n");
    }
    p = end + 1;
  }
  if (number == 0) {
    stopRun(diag::kPlinkLine, FileName{unit, absolutePath(path)}, "  the file has no line\n");
  }
}

}  // namespace

// The .fam and .bim come first because their counts decide the size the .bed must have. Their line
// order is also the order of samples and rows in the .bed, so nothing may be sorted or dropped
// here.
void readPlink(const std::string& prefix, ImportedData& data) {
  const std::string famPath = prefix + ".fam";
  const std::string bimPath = prefix + ".bim";
  const std::string bedPath = prefix + ".bed";

  forEachLine(kFamUnit, famPath, [&](std::string_view line) {
    Animal animal;
    std::string why = parseFamLine(line, animal);
    if (why.empty()) data.animals.push_back(std::move(animal));
    return why;
  });
  checkAnimalNames(data.animals, kFamUnit, famPath);

  // forEachLine does not pass its line number on, so this one is counted alongside for the message
  // below.
  std::int64_t lineNumber = 0;
  std::string chromosome;
  forEachLine(kBimUnit, bimPath, [&](std::string_view line) {
    ++lineNumber;
    Site site;
    std::string why = parseBimLine(line, chromosome, site);
    if (!why.empty()) return why;
    why = addSite(data.sites, chromosome, std::move(site));
    // An order problem stops here under its own diagnostic; returned to forEachLine, it would be
    // reported as kPlinkLine.
    if (!why.empty()) {
      stopRun(diag::kLociOrder, FileName{kBimUnit, absolutePath(bimPath)},
              "  line " + std::to_string(lineNumber) + ": " + why + "\n");
    }
    return why;
  });

  const int fd = ::open(bedPath.c_str(), O_RDONLY | O_CLOEXEC);
  const FileName bedName{kBedUnit, absolutePath(bedPath)};
  if (fd < 0) stopRun(diag::kImportInput, bedName, "  " + std::string(std::strerror(errno)) + "\n");
  struct stat status {};
  std::uint8_t head[3] = {0, 0, 0};
  ssize_t got = 0;
  // The tests run left to right: the header is read only from a regular file. A short file gives
  // got below 3, which checkBedHeader refuses.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      (got = ::pread(fd, head, sizeof head, 0)) < 0) {
    ::close(fd);
    stopRun(diag::kImportInput, bedName, "  not a regular file that can be read\n");
  }
  const auto loci = static_cast<std::int64_t>(data.sites.sites.size());
  const auto animals = static_cast<std::int64_t>(data.animals.size());
  int diagnostic = 0;
  const std::string why =
      checkBedHeader(std::span(head, static_cast<std::size_t>(got)),
                     static_cast<std::uint64_t>(status.st_size), loci, animals, diagnostic);
  if (!why.empty()) {
    ::close(fd);
    stopRun(diagnostic, bedName, "  " + why + "\n");
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // The size is at least 3 after the header check, so the length is never zero. The mapping
  // outlasts the descriptor, which can be closed at once.
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) stopRun(diag::kImportInput, bedName, "  the file cannot be mapped\n");
  // From here data.bed owns the mapping and its destructor unmaps it.
  data.bed.data = static_cast<const std::uint8_t*>(base);
  data.bed.size = size;
  // Read front to back, one locus row after another per block of animals.
  ::madvise(base, size, MADV_WILLNEED);
  // The rows start after the 3 header bytes. This pointer only borrows from data.bed and is valid
  // as long as that mapping lives.
  data.genotypes = PackedGenotypes{data.bed.data + 3, packedBytesPerLocus(animals), loci, animals};
}

}  // namespace vorlanth::import
