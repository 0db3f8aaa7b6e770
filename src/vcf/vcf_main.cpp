// vorlanth-vcf's run: read and check the finished run and the site sources, then write.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "finished/finished_run.h"
#include "textio/textio.h"
#include "vcf/output.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

// Sites from the run's own sites.txt: the names, positions, ids and alleles of the user's data.
// `alt` there is the counted allele. A missing allele (".") is written kUnnamedAllele as ALT and
// kUnnamedRef as REF.
std::vector<Site> sitesFromTable(const std::vector<SiteEntry>& entries, Counted counted,
                                 const std::string& path) {
  std::vector<Site> sites;
  sites.reserve(entries.size());
  for (const SiteEntry& entry : entries) {
    Site site;
    site.chromosome = entry.chromosome;
    site.position = entry.position;
    site.id = idText(entry.id);
    const std::string& countedAllele = entry.alt;
    const std::string& otherAllele = entry.ref;
    site.alt = counted == Counted::Alt ? countedAllele : otherAllele;
    site.ref = counted == Counted::Alt ? otherAllele : countedAllele;
    if (site.ref == ".") site.ref = kUnnamedRef;
    if (site.alt == ".") site.alt = kUnnamedAllele;
    if (!isBaseAllele(site.ref) || !isAltAllele(site.alt) || site.ref == site.alt) {
      stopRun(diag::kVcfSites, FileName{runfile::kSites, path},
              "  locus " + std::to_string(sites.size() + 1) + ": alleles \"" + entry.ref +
                  "\" and \"" + entry.alt +
                  "\" are not two alleles of A, C, G, T, N (or . for a missing one)\n");
    }
    sites.push_back(std::move(site));
  }
  return sites;
}

// The same file under two names (a link, "./x.vcf" beside "x.vcf"): the same device and inode,
// or, for files not there yet, the same name in the same folder.
bool sameOutput(const std::string& a, const std::string& b) {
  if (sameFile(a, b)) return true;
  const auto split = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::pair<std::string, std::string>(".", path)
                                      : std::pair<std::string, std::string>(
                                            path.substr(0, slash + 1), path.substr(slash + 1));
  };
  const auto [folderA, nameA] = split(a);
  const auto [folderB, nameB] = split(b);
  return nameA == nameB && sameFile(folderA, folderB);
}

// Stops that need the run: files that are one file, chips whose error rate is no probability,
// sites a .bcf cannot hold, a run without animals.
void checkRunForOutputs(const VcfRun& run, const Options& options, const std::string& output) {
  if (!options.truth.empty() && options.truth != "-" && output != "-" &&
      sameOutput(output, options.truth)) {
    stopRun(diag::kVcfSameFile, FileName{kTruthUnit, options.truth},
            "  -o " + output + " is the same file: the truth would replace the reads\n");
  }
  if (output != "-") refuseOutputOverRun(run.run, FileName{kOutputUnit, absolutePath(output)});
  if (!options.truth.empty() && options.truth != "-") {
    refuseOutputOverRun(run.run, FileName{kTruthUnit, absolutePath(options.truth)});
  }
  const ChipTable& chips = run.run.chips;
  for (std::int32_t c = 1; c <= chips.capacity; ++c) {
    const auto entry = static_cast<std::size_t>(c - 1);
    const float e = chips.errorRate[entry];
    if (chips.listed[entry] && !(e >= 0.0f && e <= 1.0f)) {
      stopRun(diag::kVcfErrorRate,
              FileName{runfile::kChips,
                       run.run.directory + "/" + std::string(runFileName(runfile::kChips))},
              "  chip " + std::to_string(c) + " has error rate " +
                  std::to_string(static_cast<double>(e)) +
                  "; the likelihoods need a probability from 0 to 1\n");
    }
  }
  for (const std::string* name : {&output, &options.truth}) {
    OutputForm form{};
    if (name->empty() || !vcfFormOf(*name, form) || form != OutputForm::Bcf) continue;
    if (options.sequenceLayout && name == &output) continue;
    for (std::size_t i = 0; i < run.sites.size(); ++i) {
      if (run.sites[i].position > kMaxBcfPosition) {
        stopRun(diag::kVcfSites, FileName{name == &output ? kOutputUnit : kTruthUnit, *name},
                "  locus " + std::to_string(i + 1) + " lies at " +
                    std::to_string(run.sites[i].position) +
                    ", beyond the 2^31 - 1 that BCF holds; write .vcf.gz instead\n");
      }
    }
  }
}

void convert(const Options& options) {
  std::string output = options.output;
  if (output.empty()) {
    output = absolutePath(options.sequenceLayout ? "sequences.seq" : "sequences.vcf.gz");
  }
  const VcfRun run = readVcfRun(options, output == "-" || options.truth == "-");
  checkRunForOutputs(run, options, output);
  if (options.sequenceLayout) {
    writeSequenceFile(run, options, output);
    if (!options.truth.empty()) writeVcfFiles(run, options, "", options.truth);
  } else {
    writeVcfFiles(run, options, output, options.truth);
  }
}

}  // namespace

void lociOfRegion(const std::vector<Site>& sites, const Region& region, std::int32_t& first,
                  std::int32_t& last, const std::string& mapPath) {
  first = 0;
  while (static_cast<std::size_t>(first) < sites.size() &&
         !inRegion(region, sites[static_cast<std::size_t>(first)].chromosome,
                   sites[static_cast<std::size_t>(first)].position)) {
    ++first;
  }
  last = first;
  while (static_cast<std::size_t>(last) < sites.size() &&
         inRegion(region, sites[static_cast<std::size_t>(last)].chromosome,
                  sites[static_cast<std::size_t>(last)].position)) {
    ++last;
  }
  if (first == last) {
    stopRun(diag::kEmptyRegion, FileName{runfile::kMap, mapPath},
            "  --region " + regionText(region) + ": no locus of the run lies there\n");
  }
}

std::vector<std::string> sampleNames(const std::vector<std::int32_t>& ids) {
  std::unordered_map<std::int32_t, int> seen;
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const std::int32_t id : ids) {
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

VcfRun readVcfRun(const Options& options, bool checkFirst) {
  VcfRun vcf;
  vcf.run = readFinishedRun(options.directory);
  const FinishedRun& run = vcf.run;

  if (!options.bim.empty()) {
    vcf.sites = sitesFromBim(options.bim, run.map.lociCount, options.counted);
    checkSiteOrder(vcf.sites, kBimUnit, options.bim);
    vcf.allelesFrom = "alleles from the .bim file, allele 1 counted";
  } else if (!run.sites.empty()) {
    const std::string path = run.directory + "/" + std::string(runFileName(runfile::kSites));
    vcf.sites = sitesFromTable(run.sites, options.counted, path);
    checkSiteOrder(vcf.sites, runfile::kSites, path);
    vcf.allelesFrom = "alleles from sites.txt, its alt counted";
  } else {
    vcf.sites = sitesFromMap(run.loci, options.ref, options.alt);
    checkSiteOrder(vcf.sites, runfile::kMap,
                   run.directory + "/" + std::string(runFileName(runfile::kMap)));
    vcf.placeholders = true;
    vcf.allelesFrom = "REF and ALT are placeholders";
  }
  std::vector<ContigLength> known;
  if (!options.fai.empty()) known = readFastaIndex(options.fai);
  vcf.contigs = contigsOf(vcf.sites, known, options.fai);
  vcf.lastLocus = static_cast<std::int32_t>(vcf.sites.size());
  if (options.regionGiven) {
    lociOfRegion(vcf.sites, options.region, vcf.firstLocus, vcf.lastLocus,
                 run.directory + "/" + std::string(runFileName(runfile::kMap)));
  }

  // The records are checked as they are written (as vorlanth-qc checks them), and a file
  // replaces the earlier one only when it is whole, so a foreign or interrupted
  // sequences.readdepth leaves the files as they were. Standard output cannot be taken back:
  // for it the whole run is checked first, so that such a run writes nothing there.
  std::vector<std::int32_t> ids;
  if (checkFirst) {
    RunRecords records = openRunRecords(run);
    while (nextRecordPair(run, records)) {
      const GenotypeRecord& head = records.codes.head;
      vcf.animals.push_back({head.animalId, "0", "", head.chip, head.genotypeCount});
      ids.push_back(head.animalId);
    }
    finishRunRecords(run, records);
  } else if (run.animals.empty()) {
    // The header names the samples: without animals.txt, their ids come from genotypes.raw
    // (the heads alone: the genotypes are checked as the records are written).
    TextStream genotypes = openExisting(runfile::kGenotypes, runFileName(runfile::kGenotypes));
    GenotypeRecord head;
    while (readGenotypeHead(genotypes, run.map, run.chips, head)) {
      vcf.animals.push_back({head.animalId, "0", "", head.chip, head.genotypeCount});
      ids.push_back(head.animalId);
    }
    closeStream(genotypes);
  }
  if (run.animals.empty()) {
    const std::vector<std::string> names = sampleNames(ids);
    for (std::size_t a = 0; a < names.size(); ++a) vcf.animals[a].name = names[a];
  } else {
    vcf.animals = run.animals;  // the same records, as nextRecordPair checked
  }
  return vcf;
}

int runVcfMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  handleCompanionStopSignals("vorlanth-vcf");
  Options options;
  int status = 0;
  if (!readOptions(argc, argv, options, status)) return status;
  return exitStatusOf([&] {
    try {
      convert(options);
    } catch (const RunStop& stop) {
      // Standard output's reader went away: end at once, quietly, with a failure status.
      if (isQuietStop(stop)) return stop.number;
      throw;
    }
    return 0;
  });
}

}  // namespace vorlanth::vcf
