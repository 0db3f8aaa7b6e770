// Where each locus goes in a VCF: chromosome name, position, ID and alleles, from the marker map
// alone or from a PLINK .bim file, with contig lengths from a samtools faidx index.
#include <unistd.h>

#include <charconv>
#include <string>
#include <unordered_map>

#include "textio/textio.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

// The existence test comes first so that an absent file stops with kMissingInput. It asks only
// whether the path exists, not whether it can be read; that is left to openStream.
TextStream openInput(int unit, const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) {
    stopRun(diag::kMissingInput, FileName{unit, path});
  }
  return openStream(unit, path);
}

// The line is named from the stream's own counter, so call this before reading the next record.
// `why` comes without a line feed, since one is added here. As it never returns, callers go on
// without an else branch.
[[noreturn]] void refuseLine(const TextStream& stream, const std::string& why) {
  stopRun(
      diag::kVcfSites, stream,
      "  line " + std::to_string(stream.recordNumber) + " of " + stream.path + ": " + why + "\n");
}

// True only when the whole text is one decimal integer that fits in 64 bits. from_chars skips no
// blanks and takes no plus sign, so "", " 5", "+5", "12a" and "1e6" all fail. After "12a" `value`
// already holds 12: use it only when the result is true.
bool parseInt64(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Setting bit 0x20 folds the case of ASCII letters ('A' 0x41 becomes 'a' 0x61), so "acg" equals
// "ACG". This holds for letters alone, so sitesFromBim calls it after isBaseAllele has accepted
// both alleles.
bool sameAllele(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
  }
  return true;
}

// `index` counts from 0, the message from 1.
std::string describeLocus(std::size_t index, const Site& site) {
  return "locus " + std::to_string(index + 1) + " (" + site.id + ", chromosome " + site.chromosome +
         ", position " + std::to_string(site.position) + ")";
}

}  // namespace

// A VCF ID may hold no white space, and a semicolon separates several IDs, so "rs 1;x" becomes
// "rs_1_x". One control or non-ASCII byte, a tab included, gives up the whole label for ".", the
// missing value, as does an empty label. Different labels can end as the same ID.
std::string idText(std::string_view label) {
  std::string id(label);
  for (char& c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == ';') {
      c = '_';
    } else if (byte < 32 || byte > 126) {
      return ".";
    }
  }
  return id.empty() ? "." : id;
}

// Every site gets the same `ref` and `alt`, since the map supplies none. Order and range are not
// examined here; checkSiteOrder does that.
std::vector<Site> sitesFromMap(const std::vector<MarkerLocus>& loci, const std::string& ref,
                               const std::string& alt) {
  std::vector<Site> sites;
  sites.reserve(loci.size());
  for (const MarkerLocus& locus : loci) {
    Site site;
    site.chromosome = std::to_string(locus.chromosome);
    // The choice is made locus by locus: a fifth value of 0 or less with marker number 7 gives
    // position 7.
    site.position = locus.fifthValue > 0 ? locus.fifthValue : locus.markerNumber;
    site.id = idText(locus.label);
    site.ref = ref;
    site.alt = alt;
    sites.push_back(std::move(site));
  }
  return sites;
}

// Lines and loci are matched by order alone: line i describes locus i, and no ID or position is
// compared with the map.
std::vector<Site> sitesFromBim(const std::string& path, std::int32_t lociCount, Counted counted) {
  TextStream bim = openInput(kBimUnit, path);
  std::vector<Site> sites;
  std::string_view line;
  while (readRecord(bim, line)) {
    BimColumns columns;
    // readRecord has taken the carriage return off the line's end.
    const std::size_t count = splitBimLine(line, " \t", columns);
    if (count != 6) {
      refuseLine(bim,
                 "a .bim line has 6 columns (chromosome, id, cM, bp, allele 1, allele 2); "
                 "this one has " +
                     std::to_string(count));
    }
    // Tested before the site is added, so the first surplus line stops the run and is the one
    // named: with 3 loci, that is the fourth.
    if (static_cast<std::int64_t>(sites.size()) >= lociCount) {
      refuseLine(bim, "the marker map has " + std::to_string(lociCount) +
                          " loci; the .bim file must have one line per locus, in map order");
    }
    Site site;
    site.chromosome = std::string(columns.chromosome);
    if (!isContigName(site.chromosome)) {
      refuseLine(bim, "chromosome \"" + site.chromosome + "\" cannot be a VCF contig name");
    }
    site.id = idText(columns.id);
    if (!parseInt64(columns.position, site.position)) {
      refuseLine(bim, "the base-pair position \"" + std::string(columns.position) +
                          "\" is not an integer");
    }
    const std::string_view allele1 = columns.allele1, allele2 = columns.allele2;
    for (std::string_view allele : {allele1, allele2}) {
      if (!isBaseAllele(allele)) {
        refuseLine(bim, "allele \"" + std::string(allele) +
                            "\" is not written in A, C, G, T, N (a missing allele 0 cannot be "
                            "placed in a VCF; give both alleles of every locus)");
      }
    }
    if (sameAllele(allele1, allele2)) {
      refuseLine(bim, "both alleles are \"" + std::string(allele1) + "\"");
    }
    // Allele 1 is the counted allele, as PLINK counts A1 in its dosage exports.
    site.alt = std::string(counted == Counted::Alt ? allele1 : allele2);
    // The mirror of the choice for alt; change both together. With allele 1 G and allele 2 A,
    // Counted::Alt gives ref A and alt G, otherwise ref G and alt A.
    site.ref = std::string(counted == Counted::Alt ? allele2 : allele1);
    sites.push_back(std::move(site));
  }
  // Only too few lines can get here, as the loop stops at a surplus one.
  if (static_cast<std::int64_t>(sites.size()) != lociCount) {
    stopRun(diag::kVcfSites, bim,
            "  the .bim file has " + std::to_string(sites.size()) + " lines, the marker map " +
                std::to_string(lociCount) +
                " loci; it must have one line per locus, in map order\n");
  }
  closeStream(bim);
  return sites;
}

// The tests form one chain, so a locus is reported for the first rule it breaks, and the run stops
// at the first such locus. An empty list passes.
void checkSiteOrder(const std::vector<Site>& sites, int unit, const std::string& source) {
  std::unordered_map<std::string, std::size_t> firstLocus;  // chromosome -> its first locus
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site& site = sites[i];
    std::string why;
    if (!isContigName(site.chromosome)) {
      why = "the chromosome name cannot be a VCF contig name";
    } else if (site.position < 1) {
      why = "positions start at 1";
    } else if (site.position > kMaxSiteEnd ||
               static_cast<std::int64_t>(site.ref.size()) > kMaxSiteEnd - site.position + 1) {
      // The last base is at position + ref.size() - 1. The test subtracts from the limit, after
      // the position is known to lie within it, so nothing overflows; at kMaxSiteEnd itself only a
      // one-base ref fits.
      why = "the record would reach beyond position " + std::to_string(kMaxSiteEnd) +
            ", the furthest an index reaches";
    } else if (i > 0 && site.chromosome == sites[i - 1].chromosome) {
      // Equal positions pass, so several loci may share one.
      if (site.position < sites[i - 1].position) {
        why = "the position is below that of the locus before it (" +
              std::to_string(sites[i - 1].position) + ")";
      }
    } else if (auto [at, fresh] = firstLocus.emplace(site.chromosome, i); !fresh) {
      // The map is consulted only where a new block starts, so a name already there belongs to an
      // earlier block: chromosomes 1, 1, 2, 1 are refused at the fourth locus.
      why = "chromosome " + site.chromosome + " already ended at locus " + std::to_string(i) +
            "; each chromosome must be one block of loci";
    }
    if (!why.empty()) {
      stopRun(diag::kVcfSites, FileName{unit, source},
              "  " + describeLocus(i, site) + ": " + why +
                  "; VCF needs loci sorted by position within each chromosome\n");
    }
  }
}

std::vector<ContigLength> readFastaIndex(const std::string& path) {
  TextStream fai = openInput(kFaiUnit, path);
  std::vector<ContigLength> contigs;
  std::string_view line;
  while (readRecord(fai, line)) {
    const std::vector<std::string_view> words = wordsOf(line, "\t");
    ContigLength contig;
    // The word count is tested first because words[1] exists only then. Further columns are
    // ignored.
    if (words.size() < 2 || !parseInt64(words[1], contig.length) || contig.length < 1) {
      refuseLine(fai,
                 "a .fai line is a name, a tab and the sequence's length (then offset, "
                 "line bases and line width)");
    }
    contig.name = std::string(words[0]);
    contigs.push_back(std::move(contig));
  }
  closeStream(fai);
  return contigs;
}

// Gives one entry per block of loci, in order of first use, the numbering endRecord takes for its
// contigs. Without a .fai path the lengths stay 0.
std::vector<ContigLength> contigsOf(const std::vector<Site>& sites,
                                    const std::vector<ContigLength>& known,
                                    const std::string& faiPath) {
  std::unordered_map<std::string, std::int64_t> lengthOf;
  // emplace keeps the first length when a name occurs twice.
  for (const ContigLength& contig : known) lengthOf.emplace(contig.name, contig.length);
  std::vector<ContigLength> contigs;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site& site = sites[i];
    // Only the last entry is compared, so a chromosome split into two blocks would be listed
    // twice; checkSiteOrder refuses such sites.
    if (contigs.empty() || contigs.back().name != site.chromosome) {
      ContigLength contig{site.chromosome, 0};
      if (!faiPath.empty()) {
        const auto at = lengthOf.find(site.chromosome);
        if (at == lengthOf.end()) {
          stopRun(diag::kVcfSites, FileName{kFaiUnit, faiPath},
                  "  chromosome " + site.chromosome + " (locus " + std::to_string(i + 1) +
                      ") is not in the index of the reference\n");
        }
        contig.length = at->second;
      }
      contigs.push_back(std::move(contig));
    }
    // Tested for each locus, not just the first of a contig. Positions count from 1, so with
    // length 1000 position 1000 passes and 1001 stops the run.
    if (!faiPath.empty() && site.position > contigs.back().length) {
      stopRun(diag::kVcfSites, FileName{kFaiUnit, faiPath},
              "  locus " + std::to_string(i + 1) + " (" + site.id + ") lies at " +
                  std::to_string(site.position) + ", beyond the end of chromosome " +
                  site.chromosome + " (" + std::to_string(contigs.back().length) + ")\n");
    }
  }
  return contigs;
}

}  // namespace vorlanth::vcf
