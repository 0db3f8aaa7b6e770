// vorlanth-vcf: sequences.readdepth and chromosome.data to VCF 4.2, one sample per animal.
//
// The read-code file is animal-major (one line per animal) and VCF is locus-major (one line per
// locus), so the counts are turned around in memory: 2 bytes per animal and locus (counted-allele
// reads, other-allele reads; 255 where the animal's record does not reach the locus). When the
// whole file does not fit the memory budget (--memory, 1024 MiB by default), the loci are taken
// in blocks that do, with one more pass over sequences.readdepth per block.
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputs/inputs.h"
#include "records/records.h"
#include "run/command_line.h"
#include "textio/textio.h"

namespace vorlanth::vcf {

namespace {

constexpr int kVcfUnit = 70;  // the unit diagnostics name for the VCF written
constexpr std::uint8_t kNotCovered = 255;

constexpr const char* kDescription =
    "Writes the read counts of a finished vorlanth run (in DIRECTORY, by default the current\n"
    "one) as VCF 4.2: one record per locus of chromosome.data (CHROM its chromosome number, POS\n"
    "its fifth value when positive, else its marker number, ID its label), one sample column per\n"
    "record of sequences.readdepth (named by the animal id), FORMAT AD (counted-allele reads,\n"
    "other-allele reads) and DP. Zero depth is 0,0 and 0; loci beyond an animal's record are\n"
    "missing (\".\").\n";

struct Options {
  std::string directory;
  std::string output;
  std::string ref = "N";
  std::string alt = "<OTHER>";
  std::int64_t memoryBytes = std::int64_t{1024} << 20;
  std::int64_t blockLoci = 0;  // loci per pass; 0: as many as memoryBytes holds
};

struct MapLocus {
  std::int32_t chromosome = 0;
  std::int32_t position = 0;  // fifth value when positive, else the marker number
  std::string label;
};

// The loci of the map as the simulator reads them: its first lociCount records.
std::vector<MapLocus> readMapLoci(TextStream& mapStream) {
  std::vector<MarkerLocus> facts;
  readMarkerMap(mapStream, &facts);
  std::vector<MapLocus> loci;
  loci.reserve(facts.size());
  for (MarkerLocus& fact : facts) {
    MapLocus entry;
    entry.chromosome = fact.chromosome;
    entry.position = fact.fifthValue > 0 ? fact.fifthValue : fact.markerNumber;
    entry.label = std::move(fact.label);
    // VCF IDs hold no blanks or semicolons.
    for (char& c : entry.label) {
      if (c == ' ' || c == '\t' || c == ';') c = '_';
    }
    if (entry.label.empty()) entry.label.push_back('.');
    loci.push_back(std::move(entry));
  }
  return loci;
}

[[noreturn]] void stopOnOutput(int number, const std::string& path, const std::string& why) {
  stopRun(number, FileName{kVcfUnit, path}, why.empty() ? std::string() : "  " + why + "\n");
}

// Owns the htslib objects so that a stop on the way closes them.
struct VcfWriter {
  htsFile* file = nullptr;
  bcf_hdr_t* header = nullptr;
  bcf1_t* record = nullptr;
  ~VcfWriter() {
    if (record) bcf_destroy(record);
    if (header) bcf_hdr_destroy(header);
    if (file) hts_close(file);
  }
};

// Sample names are the animal ids; a later record of an id already seen is named id_2, id_3, ...
std::vector<std::string> sampleNames(const std::vector<std::int32_t>& ids) {
  std::unordered_map<std::int32_t, int> seen;
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (std::int32_t id : ids) {
    const int times = ++seen[id];
    std::string name = std::to_string(id);
    if (times > 1) {
      name += '_';
      name += std::to_string(times);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// One allele's text: REF and ALT are joined by a comma, and VCF fields hold no blanks.
OptionAction setAllele(std::string& into) {
  return [&into](const std::string& value) {
    if (value.empty() || value.find_first_of(", \t") != std::string::npos) {
      return "\"" + value + "\" is not one allele";
    }
    into = value;
    return std::string();
  };
}

void convert(const Options& options) {
  enterRunDirectory(options.directory);
  const std::string output =
      options.output.empty() ? absolutePath("sequences.vcf.gz") : options.output;
  const bool compressed = output.size() > 7 && output.ends_with(".vcf.gz");

  TextStream mapStream = openExisting(20, "chromosome.data");
  const std::vector<MapLocus> loci = readMapLoci(mapStream);
  closeStream(mapStream);
  const auto lociCount = static_cast<std::int32_t>(loci.size());

  // Pass 1: the animals, and every line checked once.
  TextStream readCodes = openExisting(60, "sequences.readdepth");
  std::vector<std::int32_t> ids;
  std::string_view line;
  ReadCodeLine parsed;
  while (readRecord(readCodes, line)) {
    parseReadCodeLine(line, readCodes, lociCount, parsed);
    ids.push_back(parsed.head.animalId);
  }
  const std::vector<std::string> names = sampleNames(ids);
  const std::size_t animals = ids.size();

  VcfWriter vcf;
  vcf.file = hts_open(output.c_str(), compressed ? "wz" : "w");
  if (!vcf.file) stopOnOutput(diag::kOpenFailure, output, "");
  vcf.header = bcf_hdr_init("w");
  bcf_hdr_t* header = vcf.header;
  bcf_hdr_append(header, "##source=vorlanth-vcf " VORLANTH_VERSION);
  bcf_hdr_printf(header,
                 "##vorlanthAlleles=\"REF (%s) is the counted allele, whose copies the genotype "
                 "character counts; ALT (%s) is the other allele. Both are placeholders.\"",
                 options.ref.c_str(), options.alt.c_str());
  if (options.alt.size() > 2 && options.alt.front() == '<' && options.alt.back() == '>') {
    bcf_hdr_printf(header, "##ALT=<ID=%s,Description=\"The allele the genotype does not count\">",
                   options.alt.substr(1, options.alt.size() - 2).c_str());
  }
  // Contigs in the order of the map, each as long as its largest position.
  std::vector<std::int32_t> contigOrder;
  std::map<std::int32_t, std::int32_t> contigLength;
  for (const MapLocus& locus : loci) {
    auto [at, fresh] = contigLength.emplace(locus.chromosome, locus.position);
    if (fresh) contigOrder.push_back(locus.chromosome);
    at->second = std::max(at->second, locus.position);
  }
  for (std::int32_t chromosome : contigOrder) {
    bcf_hdr_printf(header, "##contig=<ID=%d,length=%d>", chromosome,
                   std::max(contigLength[chromosome], 1));
  }
  bcf_hdr_append(header,
                 "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads showing the counted "
                 "allele (REF) and the other allele (ALT)\">");
  bcf_hdr_append(header, "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">");
  for (const std::string& name : names) {
    if (bcf_hdr_add_sample(header, name.c_str()) != 0) {
      stopOnOutput(diag::kWriteFailure, output, "sample " + name + " cannot be added");
    }
  }
  if (bcf_hdr_sync(header) != 0 || bcf_hdr_write(vcf.file, header) != 0) {
    stopOnOutput(diag::kWriteFailure, output, "");
  }
  vcf.record = bcf_init();
  const std::string alleles = options.ref + "," + options.alt;

  // Loci per pass: as many as the budget holds at 2 bytes per animal and locus.
  const std::int64_t perLocus = std::max<std::int64_t>(2 * static_cast<std::int64_t>(animals), 1);
  const std::int64_t wanted =
      options.blockLoci > 0 ? options.blockLoci : options.memoryBytes / perLocus;
  const auto block = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wanted, 1, std::max<std::int32_t>(lociCount, 1)));
  std::vector<std::uint8_t> counts(static_cast<std::size_t>(block) * 2 * animals);
  std::vector<std::int32_t> ad(2 * animals), dp(animals);

  for (std::int32_t first = 0; first < lociCount; first += block) {
    const std::int32_t last = std::min(lociCount, first + block);  // loci [first, last)
    const auto width = static_cast<std::size_t>(last - first);
    rewindStream(readCodes);
    for (std::size_t animal = 0; animal < animals; ++animal) {
      if (!readRecord(readCodes, line)) stopRun(diag::kEndOfFile, readCodes);
      parseReadCodeLine(line, readCodes, lociCount, parsed);
      std::uint8_t* row = counts.data() + animal * 2 * width;
      const std::int32_t n = parsed.head.genotypeCount;
      for (std::int32_t i = first; i < last; ++i) {
        std::uint8_t* pair = row + 2 * static_cast<std::size_t>(i - first);
        if (i < n) {
          pair[0] = static_cast<std::uint8_t>(countOf(parsed.codes[2 * std::size_t(i)]));
          pair[1] = static_cast<std::uint8_t>(countOf(parsed.codes[2 * std::size_t(i) + 1]));
        } else {
          pair[0] = pair[1] = kNotCovered;
        }
      }
    }
    for (std::int32_t i = first; i < last; ++i) {
      const MapLocus& locus = loci[static_cast<std::size_t>(i)];
      bcf1_t* record = vcf.record;
      bcf_clear(record);
      record->rid = bcf_hdr_name2id(header, std::to_string(locus.chromosome).c_str());
      record->pos = static_cast<hts_pos_t>(locus.position) - 1;
      bcf_float_set_missing(record->qual);
      bcf_update_id(header, record, locus.label.c_str());
      bcf_update_alleles_str(header, record, alleles.c_str());
      for (std::size_t animal = 0; animal < animals; ++animal) {
        const std::uint8_t* pair = counts.data() + animal * 2 * width + 2 * std::size_t(i - first);
        if (pair[0] == kNotCovered) {
          ad[2 * animal] = bcf_int32_missing;
          ad[2 * animal + 1] = bcf_int32_vector_end;
          dp[animal] = bcf_int32_missing;
        } else {
          ad[2 * animal] = pair[0];
          ad[2 * animal + 1] = pair[1];
          dp[animal] = pair[0] + pair[1];
        }
      }
      if (animals > 0) {
        bcf_update_format_int32(header, record, "AD", ad.data(), static_cast<int>(ad.size()));
        bcf_update_format_int32(header, record, "DP", dp.data(), static_cast<int>(dp.size()));
      }
      if (bcf_write(vcf.file, header, record) != 0) {
        stopOnOutput(diag::kWriteFailure, output, "");
      }
    }
  }
  closeStream(readCodes);
  bcf_destroy(vcf.record);
  vcf.record = nullptr;
  const int closed = hts_close(vcf.file);
  vcf.file = nullptr;
  if (closed != 0) stopOnOutput(diag::kWriteFailure, output, "");
  if (compressed && tbx_index_build(output.c_str(), 0, &tbx_conf_vcf) != 0) {
    stopOnOutput(diag::kWriteFailure, output + ".tbi",
                 "the index needs the loci sorted by chromosome and position in "
                 "chromosome.data; the VCF itself is written");
  }
}

}  // namespace

int runVcfMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  Options options;
  std::int64_t memoryMiB = 1024;
  const CommandLine command{
      "vorlanth-vcf",
      "[DIRECTORY]",
      1,
      kDescription,
      {{"output", 'o', "FILE",
        "output, by default sequences.vcf.gz in DIRECTORY; a name\n"
        "ending in .vcf.gz is bgzip-compressed and gets a tabix index\n"
        "(FILE.tbi)",
        // Named from where the program was started, before it enters the run directory.
        [&](const std::string& value) {
          options.output = absolutePath(value);
          return std::string();
        }},
       {"ref", 0, "TEXT", "REF placeholder, standing for the counted allele (default N)",
        setAllele(options.ref)},
       {"alt", 0, "TEXT", "ALT placeholder, standing for the other allele (default <OTHER>)",
        setAllele(options.alt)},
       {"memory", 0, "MIB",
        "memory for the counts (default 1024); when the counts of all\n"
        "loci do not fit, the loci are written in blocks, reading\n"
        "sequences.readdepth once per block",
        setInteger<std::int64_t>(memoryMiB, 1, std::int64_t{1} << 30)},
       {"block-loci", 0, "N", "loci per block, overriding --memory",
        setInteger<std::int64_t>(options.blockLoci, 1, INT32_MAX)}}};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  if (!parsed.operands.empty()) options.directory = parsed.operands.front();
  options.memoryBytes = memoryMiB << 20;
  return exitStatusOf([&] {
    convert(options);
    return 0;
  });
}

}  // namespace vorlanth::vcf

int main(int argc, char** argv) { return vorlanth::vcf::runVcfMain(argc, argv); }
