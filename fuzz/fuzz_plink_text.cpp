// Fuzz target of vorlanth-import's PLINK text readers: .bim and .fam lines, and the order rule
// of the site table.
//
// Input: byte 0 chooses the reader (even: .bim, odd: .fam); the rest is the file, split at line
// feeds. Every line is parsed; a line that is accepted must hold only names the run's tables can
// hold and a position from 0 to 2147483647, and written back as PLINK writes it, it must parse
// to the same values (the writer is the second path that checks the reader). Accepted .bim
// lines go on to the site table, which may refuse them but never holds more than kMaxLoci.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/import.h"

using namespace vorlanth;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string plinkAllele(const std::string& allele) { return allele == "." ? "0" : allele; }

void checkBimLine(std::string_view line, import::SiteTable& table) {
  std::string chromosome;
  import::Site site;
  if (!import::parseBimLine(line, chromosome, site).empty()) return;
  require(site.position >= 0 && site.position <= 2147483647);
  for (const std::string* name : {&chromosome, &site.id, &site.ref, &site.alt}) {
    require(import::isTableName(*name));
  }
  const std::string again = chromosome + "\t" + site.id + "\t0\t" + std::to_string(site.position) +
                            "\t" + plinkAllele(site.alt) + "\t" + plinkAllele(site.ref);
  std::string chromosome2;
  import::Site site2;
  require(import::parseBimLine(again, chromosome2, site2).empty());
  require(chromosome2 == chromosome && site2.position == site.position && site2.id == site.id &&
          site2.ref == site.ref && site2.alt == site.alt);
  import::addSite(table, chromosome, site);
  require(static_cast<std::int64_t>(table.sites.size()) <= import::kMaxLoci);
  require(table.sites.empty() ||
          static_cast<std::size_t>(table.sites.back().chromosome) < table.chromosomes.size());
}

void checkFamLine(std::string_view line) {
  import::Animal animal;
  if (!import::parseFamLine(line, animal).empty()) return;
  require(import::isTableName(animal.family) && import::isTableName(animal.name));
  import::Animal again;
  require(import::parseFamLine(animal.family + " " + animal.name + " 0 0 0 -9", again).empty());
  require(again.family == animal.family && again.name == animal.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool bim = data[0] % 2 == 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  import::SiteTable table;
  std::size_t p = 0;
  while (p <= text.size()) {
    std::size_t end = text.find('\n', p);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(p, end - p);
    if (bim) {
      checkBimLine(line, table);
    } else {
      checkFamLine(line);
    }
    p = end + 1;
  }
  return 0;
}
