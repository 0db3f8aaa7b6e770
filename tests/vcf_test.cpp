// vorlanth-vcf: what bcftools, plink2, Beagle and vcf-validator read from its files agrees with
// sequences.readdepth and genotypes.raw worked out here directly (likelihoods the plain way, as
// products of read probabilities), whatever the form, the orientation or the block size; and
// a run that cannot be converted is refused before any file changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// Builds without the converter (a cross build without htslib for the target) leave these out.
#ifdef VORLANTH_VCF_BINARY

namespace vorlanth {
namespace {

using testing_support::linesOf;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

constexpr const char* kCodes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int countOfCode(char c) { return static_cast<int>(std::string_view(kCodes).find(c)); }

struct Record {
  int id = 0;
  int chip = 0;
  int n = 0;
  std::string body;  // code pairs, or genotype characters
};

std::vector<Record> recordsOf(const std::string& text) {
  std::vector<Record> records;
  for (const std::string& line : linesOf(text)) {
    Record r{std::stoi(line.substr(0, 10)), std::stoi(line.substr(10, 10)),
             std::stoi(line.substr(20, 10)), line.size() > 31 ? line.substr(31) : ""};
    records.push_back(r);
  }
  return records;
}

// Sample names: the id, and id_2, id_3 for later records of the same id.
std::vector<std::string> namesOf(const std::vector<Record>& records) {
  std::vector<std::string> names;
  for (std::size_t r = 0; r < records.size(); ++r) {
    int times = 1;
    for (std::size_t before = 0; before < r; ++before) times += records[before].id == records[r].id;
    std::string name = std::to_string(records[r].id);
    if (times > 1) name.append("_").append(std::to_string(times));
    names.push_back(name);
  }
  return names;
}

// GT:AD:DP:PL the plain way. Genotype k has k ALT copies; one read shows ALT with probability
// e, 1/2, 1 - e; the likelihood is the product over the reads. PL = round(-10 log10(L / best)),
// 255 for a likelihood of 0 and above; GT is the one genotype with PL 0, else ./. .
std::string expectedEntry(double e, int ref, int alt) {
  const double p[3] = {e, 0.5, 1.0 - e};
  double likelihood[3];
  double best = 0.0;
  for (int k = 0; k < 3; ++k) {
    likelihood[k] = std::pow(p[k], alt) * std::pow(1.0 - p[k], ref);
    best = std::max(best, likelihood[k]);
  }
  int pl[3];
  int zeros = 0, call = -1;
  for (int k = 0; k < 3; ++k) {
    const double phred = likelihood[k] == 0.0 ? 1e9 : -10.0 * std::log10(likelihood[k] / best);
    pl[k] = phred >= 254.5 ? 255 : static_cast<int>(std::lround(phred));
    if (pl[k] == 0) {
      ++zeros;
      call = k;
    }
  }
  const char* gt = zeros != 1 ? "./." : call == 0 ? "0/0" : call == 1 ? "0/1" : "1/1";
  char text[80];
  std::snprintf(text, sizeof text, "%s:%d,%d:%d:%d,%d,%d", gt, ref, alt, ref + alt, pl[0], pl[1],
                pl[2]);
  return text;
}

// What `bcftools query -f '%CHROM %POS %ID[ %SAMPLE=%GT:%AD:%DP:%PL]\n'` must print.
std::string expectedQuery(const TempDir& dir, const std::vector<std::string>& sites,
                          const std::vector<double>& errorOfChip, bool altCounted = true) {
  const std::vector<Record> records = recordsOf(dir.read("sequences.readdepth"));
  const std::vector<std::string> names = namesOf(records);
  std::string out;
  for (std::size_t locus = 0; locus < sites.size(); ++locus) {
    out += sites[locus];
    for (std::size_t r = 0; r < records.size(); ++r) {
      out += " " + names[r] + "=";
      if (static_cast<int>(locus) >= records[r].n) {
        out += "./.:.:.:.";
        continue;
      }
      const int counted = countOfCode(records[r].body[2 * locus]);
      const int other = countOfCode(records[r].body[2 * locus + 1]);
      const double e = errorOfChip[static_cast<std::size_t>(records[r].chip)];
      out += altCounted ? expectedEntry(e, other, counted) : expectedEntry(e, counted, other);
    }
    out += "\n";
  }
  return out;
}

testing_support::ProgramResult tool(const char* program, const TempDir& dir,
                                    const std::vector<std::string>& args) {
  return runProgramAt(program, dir, args);
}

std::string query(const TempDir& dir, const std::string& file, const std::string& format,
                  std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"query", "-f", format};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const auto result = tool(VORLANTH_BCFTOOLS_PROGRAM, dir, args);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result.out;
}

constexpr const char* kEntryFormat = "%CHROM %POS %ID[ %SAMPLE=%GT:%AD:%DP:%PL]\\n";

testing_support::ProgramResult convert(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgramAt(VORLANTH_VCF_BINARY, dir, args);
}

// A small population: 2 chromosomes, positions given for chromosome 2 only, three chips (one
// with error rate 0, whose impossible genotypes meet the cap), one animal twice, one with half
// of the loci and one with none.
void writePopulation(const TempDir& dir) {
  std::string map = "label chromosome marker locus position nchips c1 c2 c3\n";
  for (int i = 1; i <= 30; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "loc%d %d %d %d %d 3 1 %d 1\n", i, i <= 12 ? 1 : 2,
                  i <= 12 ? i : i - 12, i, i <= 12 ? 0 : 1000 * i, i % 2);
    map += line;
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt",
            "chip a b c d depth error\n1 0 0 0 0 6.0 0.01\n2 0 0 0 0 20.0 0.1\n"
            "3 0 0 0 0 8.0 0.0\n");
  dir.write("genotypes.raw",
            "        11         1        30 012012012012012012012012012555\n"
            "        12         2        30 222222222222222000000000000111\n"
            "        11         2        30 101010101010101010101010101010\n"
            "        13         1        15 012501250125012\n"
            "        15         3        30 000111222000111222000111222012\n"
            "        14         2         0\n");
  dir.write("simseed", "seed\n99\n");
  dir.write("vorlanth.options", "0\n");
}
const std::vector<double> kPopulationErrors = {0.0, double(0.01f), double(0.1f), 0.0};

std::vector<std::string> populationSites() {
  std::vector<std::string> sites;
  for (int i = 1; i <= 30; ++i) {
    sites.push_back(std::to_string(i <= 12 ? 1 : 2) + " " + std::to_string(i <= 12 ? i : 1000 * i) +
                    " loc" + std::to_string(i));
  }
  return sites;
}

TEST(VcfTest, LikelihoodsAndCallsMatchAPlainRecomputationInEveryFormAndOrientation) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string altCounted = expectedQuery(dir, populationSites(), kPopulationErrors);
  const std::string refCounted = expectedQuery(dir, populationSites(), kPopulationErrors, false);
  // The cap is met: chip 3 has error rate 0.
  ASSERT_NE(altCounted.find(",255"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string file;
    const std::string* expected;
    std::string index;  // "" for none
  };
  const Case cases[] = {
      {{}, "sequences.vcf.gz", &altCounted, "sequences.vcf.gz.tbi"},
      {{"-o", "blocks.vcf", "--block-loci", "7", "--threads", "2"}, "blocks.vcf", &altCounted, ""},
      {{"-o", "ref.bcf", "--counted", "ref", "--block-loci", "4"},
       "ref.bcf",
       &refCounted,
       "ref.bcf.csi"},
  };
  for (const Case& c : cases) {
    const auto run = convert(dir, c.args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(query(dir, c.file, kEntryFormat), *c.expected) << c.file;
    if (!c.index.empty()) {
      EXPECT_TRUE(dir.exists(c.index)) << c.index;
    }
  }
  // The index answers a region: chromosome 2 from position 20000 on holds loci 20 to 30.
  const std::vector<std::string> all = linesOf(altCounted);
  std::string tail;
  for (std::size_t k = 19; k < all.size(); ++k) tail += all[k] + "\n";
  EXPECT_EQ(query(dir, "sequences.vcf.gz", kEntryFormat, {"-r", "2:20000-"}), tail);

  // Standard output is plain VCF with the same records.
  const auto piped = convert(dir, {"-o", "-"});
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  dir.write("piped.vcf", piped.out);
  EXPECT_EQ(query(dir, "piped.vcf", kEntryFormat), altCounted);
  EXPECT_FALSE(dir.exists("-"));
}

TEST(VcfTest, RealCattleLikelihoodsForEveryAnimalAndLocus) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  VORLANTH_REALDATA_OR_SKIP(from, "synbreed-cattle");
  TempDir dir;
  for (const char* name : {"chips.txt", "chromosome.data", "genotypes.raw", "simseed"}) {
    dir.write(name, readFile(from + "/" + name));
  }
  dir.write("vorlanth.options", "1\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto run = convert(dir, {"-o", "cattle.vcf.gz", "--threads", "2"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Cattle map: 29 chromosomes of 250 markers, fifth value 0, so POS is the marker number.
  std::vector<std::string> sites;
  for (int i = 0; i < 7250; ++i) {
    sites.push_back(std::to_string(1 + i / 250) + " " + std::to_string(1 + i % 250) + " SNP_" +
                    std::to_string(i + 1));
  }
  const std::vector<double> errors = {0.0, double(0.001f), double(0.005f), double(0.01f)};
  const bool same = query(dir, "cattle.vcf.gz", kEntryFormat) == expectedQuery(dir, sites, errors);
  EXPECT_TRUE(same);
}

TEST(VcfTest, MultiLineMapRecordsGiveTheSimulatorsLoci) {
  TempDir dir;
  // Locus 1's eight flags run onto a second line; locus 2 is b, marker 2.
  dir.write("chromosome.data", "h\na 1 1 1 0 8 1 1\n 1 1 1 1 1 1\nb 1 2 2 0 2 1 1\n");
  dir.write("chips.txt", "h\n1 0 0 0 0 5.0 0.01\n2 0 0 0 0 5.0 0.01\n");
  dir.write("genotypes.raw", "         7         1         2 12\n");
  dir.write("simseed", "seed\n5\n");
  dir.write("vorlanth.options", "0\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto run = convert(dir, {"-o", "map.vcf"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> sites;
  for (const std::string& line : linesOf(dir.read("map.vcf"))) {
    if (!line.starts_with("#")) sites.push_back(line.substr(0, line.find("\t.\t")));
  }
  EXPECT_EQ(sites, (std::vector<std::string>{"1\t1\ta\tN\t<OTHER>", "1\t2\tb\tN\t<OTHER>"}));
}

// A .bim for the small population: chromosome 1 as X, chromosome 2 as 7 with positions from
// 600,000,000 on (beyond the reach of a tabix index), allele 1 the counted allele.
std::string populationBim() {
  std::string bim;
  const char* bases = "ACGT";
  for (int i = 1; i <= 30; ++i) {
    const long long bp = i <= 12 ? 100 * i : 600000000LL + 1000 * i;
    bim += std::string(i <= 12 ? "X" : "7") + "\trs" + std::to_string(i) + "\t0\t" +
           std::to_string(bp) + "\t" + bases[i % 4] + "\t" + bases[(i + 1) % 4] + "\n";
  }
  return bim;
}

TEST(VcfTest, TruthSetGivesBackTheGenotypesThroughBcftoolsAndPlink2) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  dir.write("chip.bim", populationBim());
  const auto run = convert(dir, {"--truth", "truth.vcf.gz", "--bim", "chip.bim"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(dir.exists("truth.vcf.gz.csi"));  // positions above 2^29
  EXPECT_FALSE(dir.exists("truth.vcf.gz.tbi"));
  const auto refRun = convert(dir, {"-o", "reads.vcf", "--truth", "truth-ref.vcf", "--counted",
                                    "ref", "--bim", "chip.bim"});
  ASSERT_EQ(refRun.exitStatus, 0) << refRun.err;

  // GT is the ALT dosage given by the genotype code (REF dosage with --counted ref); allele 1 of
  // the .bim is the counted allele.
  const std::vector<Record> records = recordsOf(dir.read("genotypes.raw"));
  std::string altExpected, refExpected;
  const std::string bases = "ACGT";
  for (int locus = 0; locus < 30; ++locus) {
    const std::string allele1(1, bases[(locus + 1) % 4]), allele2(1, bases[(locus + 2) % 4]);
    altExpected += allele2 + " " + allele1;
    refExpected += allele1 + " " + allele2;
    for (const Record& r : records) {
      const char g = locus < r.n ? r.body[static_cast<std::size_t>(locus)] : '5';
      altExpected += g == '0' ? " 0/0" : g == '1' ? " 0/1" : g == '2' ? " 1/1" : " ./.";
      refExpected += g == '0' ? " 1/1" : g == '1' ? " 0/1" : g == '2' ? " 0/0" : " ./.";
    }
    altExpected += "\n";
    refExpected += "\n";
  }
  EXPECT_EQ(query(dir, "truth.vcf.gz", "%REF %ALT[ %GT]\\n"), altExpected);
  EXPECT_EQ(query(dir, "truth-ref.vcf", "%REF %ALT[ %GT]\\n"), refExpected);
  EXPECT_EQ(query(dir, "truth.vcf.gz", "%CHROM %POS %ID\\n", {"-r", "X:1200"}), "X 1200 rs12\n");

  // plink2 counts REF unless told which allele to count: told to count allele 1 of the .bim, its
  // --export A gives back genotypes.raw's codes (NA for 5 and loci beyond a record).
  if (std::string(VORLANTH_PLINK2_PROGRAM).empty()) return;
  std::string counted;
  for (int i = 1; i <= 30; ++i) counted += "rs" + std::to_string(i) + " " + bases[i % 4] + "\n";
  dir.write("counted.txt", counted);
  const auto plink =
      tool(VORLANTH_PLINK2_PROGRAM, dir,
           {"--vcf", "truth.vcf.gz", "--export", "A", "--export-allele", "counted.txt",
            "--allow-extra-chr", "--out", "truth", "--threads", "1", "--memory", "1024"});
  ASSERT_EQ(plink.exitStatus, 0) << plink.out << plink.err;
  const std::vector<std::string> raw = linesOf(dir.read("truth.raw"));
  ASSERT_EQ(raw.size(), records.size() + 1);
  EXPECT_TRUE(raw[0].find("\trs1_C\t") != std::string::npos) << raw[0];
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::string expected;
    for (int locus = 0; locus < 30; ++locus) {
      const char g = locus < records[r].n ? records[r].body[static_cast<std::size_t>(locus)] : '5';
      expected += g == '5' ? "\tNA" : std::string("\t") + g;
    }
    const std::string& line = raw[r + 1];
    std::size_t at = 0;
    for (int column = 0; column < 6; ++column) at = line.find('\t', at + 1);
    EXPECT_EQ(line.substr(at), expected) << "record " << r + 1;
  }
}

TEST(VcfTest, BeagleImputesAndVcfValidatorAccepts) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  ASSERT_EQ(convert(dir, {"-o", "low.vcf.gz", "--fields", "GT:AD:DP:PL:GL", "--truth", "truth.vcf"})
                .exitStatus,
            0);
  if (!std::string(VORLANTH_VCF_VALIDATOR_PROGRAM).empty()) {
    for (const char* file : {"low.vcf.gz", "truth.vcf"}) {
      const auto check = tool(VORLANTH_VCF_VALIDATOR_PROGRAM, dir, {file});
      EXPECT_EQ(check.exitStatus, 0) << file << check.out << check.err;
      // Its one remark is a recommendation (a ##reference line), not an error.
      std::string said = check.out + check.err;
      const std::string remark =
          "The header tag 'reference' not present. (Not required but highly recommended.)";
      if (const auto at = said.find(remark); at != std::string::npos) said.erase(at, remark.size());
      EXPECT_EQ(said.find_first_not_of(" \n"), std::string::npos) << file << said;
    }
  }
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BEAGLE_PROGRAM, "beagle");
  const auto beagle =
      tool(VORLANTH_BEAGLE_PROGRAM, dir, {"gt=low.vcf.gz", "out=imputed", "nthreads=1", "seed=1"});
  ASSERT_EQ(beagle.exitStatus, 0) << beagle.out << beagle.err;
  EXPECT_NE(beagle.out.find("finished"), std::string::npos) << beagle.out;
  ASSERT_TRUE(dir.exists("imputed.vcf.gz"));
}

TEST(VcfTest, SitesFromBimAndFaiAndProvenance) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  dir.write("chip.bim", populationBim());
  dir.write("ref.fa.fai", "7\t700000000\t3\t60\t61\nX\t2000\t9\t60\t61\nY\t500\t1\t60\t61\n");
  const auto run = convert(
      dir, {"-o", "sites.vcf", "--bim", "chip.bim", "--fai", "ref.fa.fai", "--fields", "GT:GL"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string text = dir.read("sites.vcf");
  for (const char* line :
       {"\n##vorlanth-vcfCommand=vorlanth-vcf -o sites.vcf --bim chip.bim --fai ref.fa.fai "
        "--fields GT:GL\n",
        "\n##vorlanthSeed=99\n", "\n##vorlanthChipTwoMode=0\n",
        "\n##vorlanthChip=<ID=2,Depth=20.00,ErrorRate=0.100000>\n",
        "\n##contig=<ID=X,length=2000>\n##contig=<ID=7,length=700000000>\n#",
        "\n##SAMPLE=<ID=11_2,Chip=2,Genotypes=30>\n", "\n##SAMPLE=<ID=14,Chip=2,Genotypes=0>\n",
        "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t11\t12\t11_2\t13\t15\t14\n",
        "\nX\t300\trs3\tA\tT\t.\t.\t.\tGT:GL\t"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Animal 11 has no reads at locus 30 (genotype 5), animal 14 no locus at all.
  const std::string last = linesOf(text).back();
  EXPECT_NE(last.find("\tGT:GL\t./.:0,0,0\t"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("\t./.:.")) << last;
  EXPECT_EQ(text.find("##ALT="), std::string::npos);
}

TEST(VcfTest, SequenceLayoutHoldsRefAndAltReadsPerAnimal) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto run = convert(dir, {"--format", "seq"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<Record> records = recordsOf(dir.read("sequences.readdepth"));
  const std::vector<std::string> names = namesOf(records);
  std::string expected;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::string ref = names[r], alt = names[r];
    for (int locus = 0; locus < 30; ++locus) {
      const bool covered = locus < records[r].n;
      const auto at = static_cast<std::size_t>(2 * locus);
      alt.append(" ").append(std::to_string(covered ? countOfCode(records[r].body[at]) : 0));
      ref.append(" ").append(std::to_string(covered ? countOfCode(records[r].body[at + 1]) : 0));
    }
    expected += ref + "\n" + alt + "\n";
  }
  EXPECT_EQ(dir.read("sequences.seq"), expected);
}

// The names in a directory, dot files included.
std::vector<std::string> listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VcfTest, RunsThatCannotBeConvertedChangeNoFile) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string file;  // written before the conversion
    std::string content;
    int status;
    std::string says;
  };
  std::string unsorted = "label chromosome marker locus position nchips c1 c2 c3\n";
  for (int i = 1; i <= 30; ++i) {
    unsorted += "loc" + std::to_string(i) + " 1 " + std::to_string(i == 17 ? 3 : i) + " " +
                std::to_string(i) + " 0 3 1 1 1\n";
  }
  std::string shortBim = populationBim();
  shortBim.resize(shortBim.rfind('\n', shortBim.size() - 2) + 1);
  std::string missingAllele = populationBim();
  missingAllele.replace(missingAllele.find("\tC\tG\n"), 5, "\t0\tG\n");
  const Case cases[] = {
      {"an interrupted run",
       {},
       "sequences.readdepth",
       "",
       diag::kReadCodeRecord,
       "the file ends after 5 records, but genotypes.raw has record 6 (animal 14)"},
      {"positions out of order",
       {},
       "chromosome.data",
       unsorted,
       diag::kVcfSites,
       "locus 17 (loc17, chromosome 1, position 3): the position is below that of the locus "
       "before it (16)"},
      {"a .bim one line short",
       {"--bim", "chip.bim"},
       "chip.bim",
       shortBim,
       diag::kVcfSites,
       "the .bim file has 29 lines, the marker map 30 loci"},
      {"a .bim with a missing allele",
       {"--bim", "chip.bim"},
       "chip.bim",
       missingAllele,
       diag::kVcfSites,
       "line 1 of " /* path follows */},
      {"a chromosome the .fai lacks",
       {"--fai", "ref.fai"},
       "ref.fai",
       "1\t100\t0\t60\t61\n",
       diag::kVcfSites,
       "chromosome 2 (locus 13) is not in the index of the reference"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writePopulation(dir);
    ASSERT_EQ(runProgram(dir).exitStatus, 0);
    ASSERT_EQ(convert(dir, {"--truth", "truth.vcf.gz"}).exitStatus, 0);
    const std::string before = dir.read("sequences.vcf.gz");
    const std::string index = dir.read("sequences.vcf.gz.tbi");
    if (c.file == "sequences.readdepth") {
      const std::string all = dir.read(c.file);
      dir.write(c.file, all.substr(0, all.rfind('\n', all.size() - 2) + 1));
    } else {
      dir.write(c.file, c.content);
    }
    const std::vector<std::string> files = listing(dir);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--truth", "truth.vcf.gz"});
    const auto run = convert(dir, args);
    EXPECT_EQ(run.exitStatus, c.status) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_EQ(listing(dir), files) << c.what;
    EXPECT_EQ(dir.read("sequences.vcf.gz"), before) << c.what;
    EXPECT_EQ(dir.read("sequences.vcf.gz.tbi"), index) << c.what;
  }
}

// The index written beside a bgzip file is the one tabix builds from the file, byte for byte.
void expectTabixIndex(const TempDir& dir, const std::string& file, bool csi) {
  if (std::string_view(VORLANTH_TABIX_PROGRAM).empty()) return;
  const std::string copy = "tabix-" + file;
  dir.write(copy, dir.read(file));
  std::vector<std::string> args{"-f", "-p", "vcf", copy};
  if (csi) args.insert(args.begin(), "-C");
  const auto run = tool(VORLANTH_TABIX_PROGRAM, dir, args);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string kind = csi ? ".csi" : ".tbi";
  EXPECT_TRUE(dir.read(file + kind) == dir.read(copy + kind)) << file << kind;
}

// The index written beside a BCF is the one bcftools index builds from the file, byte for byte.
void expectBcftoolsIndex(const TempDir& dir, const std::string& file) {
  const std::string copy = "bcftools-" + file;
  dir.write(copy, dir.read(file));
  const auto run = tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"index", "-f", copy});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(dir.read(file + ".csi") == dir.read(copy + ".csi")) << file;
}

// A population of 3000 loci on two chromosomes and 40 animals (or `animals`): its BCF spans
// many compressed blocks, so that records end inside blocks and at their ends.
void writeLargePopulation(const TempDir& dir, int animals = 40) {
  std::string map = "label chromosome marker locus position nchips c1\n";
  for (int i = 1; i <= 3000; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "m%d %d %d %d %d 1 1\n", i, i <= 1500 ? 1 : 2,
                  i <= 1500 ? i : i - 1500, i, 100 * i);
    map += line;
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 4.0 0.01\n");
  std::string genotypes;
  for (int a = 1; a <= animals; ++a) {
    char head[40];
    std::snprintf(head, sizeof head, "%10d%10d%10d ", a, 1, a == 7 ? 1000 : 3000);
    genotypes += head;
    for (int i = 0; i < (a == 7 ? 1000 : 3000); ++i)
      genotypes += static_cast<char>('0' + (i * a) % 3);
    genotypes += "\n";
  }
  dir.write("genotypes.raw", genotypes);
  dir.write("simseed", "seed\n7\n");
  dir.write("vorlanth.options", "0\n");
}

TEST(VcfTest, BcfIndexIsTheOneBcftoolsBuilds) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  dir.write("chip.bim", populationBim());
  // Contig lengths in the header decide the index's levels.
  dir.write("ref.fa.fai", "1\t12\t3\t60\t61\n2\t30000\t9\t60\t61\n");
  TempDir large;
  writeLargePopulation(large);
  ASSERT_EQ(runProgram(large).exitStatus, 0);
  struct Case {
    const TempDir* dir;
    std::vector<std::string> args;
    std::string file;
  };
  const Case cases[] = {
      {&dir, {"-o", "a.bcf"}, "a.bcf"},
      {&dir, {"-o", "far.bcf", "--bim", "chip.bim"}, "far.bcf"},  // positions above 2^29
      {&dir, {"-o", "blocks.bcf", "--block-loci", "4", "--threads", "2"}, "blocks.bcf"},
      {&dir, {"-o", "fai.bcf", "--fai", "ref.fa.fai"}, "fai.bcf"},
      {&dir, {"-o", "-", "--truth", "t.bcf"}, "t.bcf"},
      {&large, {"-o", "large.bcf", "--threads", "2", "--fields", "GT:AD:DP:PL:GP"}, "large.bcf"},
      {&large, {"-o", "-", "--truth", "large-truth.bcf"}, "large-truth.bcf"},
  };
  for (const Case& c : cases) {
    const auto run = convert(*c.dir, c.args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    expectBcftoolsIndex(*c.dir, c.file);
  }
  // The index answers a region: chromosome 2 from position 20000 on holds loci 20 to 30.
  std::string tail;
  for (int i = 20; i <= 30; ++i) tail += "2 " + std::to_string(1000 * i) + "\n";
  EXPECT_EQ(query(dir, "a.bcf", "%CHROM %POS\\n", {"-r", "2:20000-"}), tail);
}

// The records are read a group of animals at a time on one thread while the group before is
// turned around on another: the same files on any thread count, in one pass (three groups of
// records, the last short) or in several (one group each), with a short record among them.
TEST(VcfThreadsTest, SameFilesOnAnyThreadCount) {
  TempDir dir;
  writeLargePopulation(dir, 1000);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto withoutCommand = [](const std::string& text) {
    const std::size_t at = text.find("##vorlanth-vcfCommand=");
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at));
  };
  std::string first;
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--threads", "1"},
                                             {"--threads", "2"},
                                             {"--threads", "3", "--block-loci", "700"}}) {
    std::vector<std::string> args = {"-o", "x.vcf", "--truth", "t.vcf"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = convert(dir, args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string both = withoutCommand(dir.read("x.vcf")) + withoutCommand(dir.read("t.vcf"));
    if (first.empty()) {
      first = both;
    } else {
      EXPECT_EQ(both, first) << extra[1];
    }
  }
  EXPECT_NE(first.find("\n2\t300000\t"), std::string::npos);  // the last locus
}

TEST(VcfTest, ANewFileNeverStandsBesideTheIndexOfAnEarlierOne) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  ASSERT_EQ(convert(dir, {}).exitStatus, 0);
  ASSERT_TRUE(dir.exists("sequences.vcf.gz.tbi"));
  expectTabixIndex(dir, "sequences.vcf.gz", false);
  // Positions above 2^29 need a CSI index: the tabix index of the earlier file goes.
  dir.write("chip.bim", populationBim());
  ASSERT_EQ(convert(dir, {"--bim", "chip.bim"}).exitStatus, 0);
  EXPECT_TRUE(dir.exists("sequences.vcf.gz.csi"));
  EXPECT_FALSE(dir.exists("sequences.vcf.gz.tbi"));
  expectTabixIndex(dir, "sequences.vcf.gz", true);
  // No temporary file is left behind.
  for (const std::string& name : listing(dir)) {
    EXPECT_FALSE(name.starts_with(".") && name != ".vorlanth-run") << name;
  }
}

TEST(VcfTest, UsageErrorsTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "reads.txt"},
      {"--ref", "A", "--alt", "a"},
      {"--alt", "<*>"},
      {"--ref", "<X>"},
      {"--memory", "lots"},
      {"--threads", "0"},
      {"--fields", "GT:XY"},
      {"--fields", "GT:GT"},
      {"--counted", "both"},
      {"--format", "bed"},
      {"--block-loci", "-5"},
      {"--truth", "t.txt"},
      {"--bim", "a.bim", "--ref", "A"},
  };
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::vector<std::string> files = listing(dir);
  for (const auto& args : cases) {
    const auto run = convert(dir, args);
    EXPECT_EQ(run.exitStatus, 2) << args[0] << " " << args[1];
    EXPECT_TRUE(run.err.starts_with("vorlanth-vcf: ")) << run.err;
    EXPECT_EQ(listing(dir), files) << args[0];
  }
}

// A run directory with animals.txt and sites.txt (as vorlanth-import writes them): the VCF and
// the seq file carry the user's sample names, chromosome names, positions, ids and alleles
// without further options, sites.txt's alt being the counted allele; --bim still overrides.
TEST(VcfTest, NamesAndCoordinatesOfTheRunsTables) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const char* names[] = {"A11", "B12", "A11b", "C13", "D15", "E14"};
  const std::vector<Record> records = recordsOf(dir.read("genotypes.raw"));
  std::string animals = "id\tfamily\tname\tchip\tn\n";
  for (std::size_t r = 0; r < records.size(); ++r) {
    animals += std::to_string(records[r].id) + "\tF1\t" + names[r] + "\t" +
               std::to_string(records[r].chip) + "\t" + std::to_string(records[r].n) + "\n";
  }
  dir.write("animals.txt", animals);
  // Loci 1-12 on chromosome 17, 13-30 on Y; locus 5 monomorphic (alt "."), locus 6 without id.
  std::string sites = "locus\tchrom\tpos\tid\tref\talt\n";
  std::string expectedAlt, expectedRef;
  const char* bases = "ACGT";
  for (int i = 1; i <= 30; ++i) {
    const std::string chrom = i <= 12 ? "17" : "Y";
    const std::string pos = std::to_string(i <= 12 ? 5000 + i : 70 + 2 * i);
    const std::string id = i == 6 ? "." : "snp" + std::to_string(i);
    const std::string ref(1, bases[i % 4]);
    const std::string alt = i == 5 ? "." : std::string(1, bases[(i + 2) % 4]);
    sites +=
        std::to_string(i) + "\t" + chrom + "\t" + pos + "\t" + id + "\t" + ref + "\t" + alt + "\n";
    expectedAlt +=
        chrom + " " + pos + " " + id + " " + ref + " " + (i == 5 ? "<OTHER>" : alt) + "\n";
    expectedRef += chrom + " " + pos + " " + id + " " + (i == 5 ? "N" : alt) + " " + ref + "\n";
  }
  dir.write("sites.txt", sites);

  ASSERT_EQ(convert(dir, {"-o", "named.vcf.gz", "--truth", "truth.vcf"}).exitStatus, 0);
  const auto ref = convert(dir, {"-o", "ref.bcf", "--counted", "ref"});
  ASSERT_EQ(ref.exitStatus, 0) << ref.err;
  EXPECT_EQ(query(dir, "named.vcf.gz", "%CHROM %POS %ID %REF %ALT\\n"), expectedAlt);
  EXPECT_EQ(query(dir, "ref.bcf", "%CHROM %POS %ID %REF %ALT\\n"), expectedRef);
  const std::string samples = "A11\nB12\nA11b\nC13\nD15\nE14\n";
  for (const char* file : {"named.vcf.gz", "truth.vcf", "ref.bcf"}) {
    const auto list = tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"query", "-l", file});
    EXPECT_EQ(list.out, samples) << file;
    EXPECT_EQ(
        tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"view", "-Ov", "-o", "/dev/null", file}).exitStatus,
        0)
        << file;
  }
  // The genotypes are those of the run whatever the names: the truth at locus 1 in record order.
  EXPECT_EQ(query(dir, "truth.vcf", "[%GT ]\\n", {"-t", "17:5001"}), "0/0 1/1 0/1 0/0 0/0 ./. \n");
  EXPECT_EQ(query(dir, "named.vcf.gz", "%ID\\n", {"-r", "Y:96"}), "snp13\n");

  // plink2 reads the monomorphic site's <OTHER> as an allele name.
  if (!std::string(VORLANTH_PLINK2_PROGRAM).empty()) {
    const auto plink = tool(VORLANTH_PLINK2_PROGRAM, dir,
                            {"--vcf", "truth.vcf", "--make-bed", "--allow-extra-chr", "--out",
                             "named", "--threads", "1", "--memory", "1024"});
    ASSERT_EQ(plink.exitStatus, 0) << plink.out << plink.err;
    const std::vector<std::string> bim = linesOf(dir.read("named.bim"));
    ASSERT_EQ(bim.size(), 30u);
    EXPECT_EQ(bim[4], "17\tsnp5\t0\t5005\t<OTHER>\tC");
  }

  // The seq file names the animals as animals.txt does.
  ASSERT_EQ(convert(dir, {"--format", "seq"}).exitStatus, 0);
  std::string firstWords;
  for (const std::string& line : linesOf(dir.read("sequences.seq"))) {
    firstWords += line.substr(0, line.find(' ')) + " ";
  }
  EXPECT_EQ(firstWords, "A11 A11 B12 B12 A11b A11b C13 C13 D15 D15 E14 E14 ");

  // --bim overrides sites.txt; the names stay.
  dir.write("chip.bim", populationBim());
  ASSERT_EQ(convert(dir, {"-o", "bim.vcf", "--bim", "chip.bim"}).exitStatus, 0);
  EXPECT_EQ(query(dir, "bim.vcf", "%CHROM %POS %ID\\n", {"-t", "X:1200"}), "X 1200 rs12\n");
  EXPECT_EQ(tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"query", "-l", "bim.vcf"}).out, samples);
}

// GQ, GP, DS and INFO AF, DP recomputed here from AD and the chip's error rate, the plain way:
// likelihoods by std::pow, the ALT frequency by 10 EM steps from 1/2 over the animals with reads,
// Bayes' rule under the prior, GQ = round(-10 log10(1 - GP[GT])) capped at 99.
struct Posterior {
  double gp[3];
  double ds;
  int gq;  // -1 for no call
  int call;
};

std::vector<Posterior> plainPosteriors(const std::vector<std::array<int, 3>>& entries, bool hwe,
                                       double& frequency) {
  // entries: chip, ref reads, alt reads
  std::vector<std::array<double, 3>> likelihood;
  for (const auto& [chip, ref, alt] : entries) {
    const double e = kPopulationErrors[static_cast<std::size_t>(chip)];
    const double p[3] = {e, 0.5, 1.0 - e};
    std::array<double, 3> l{};
    for (int k = 0; k < 3; ++k) l[k] = std::pow(p[k], alt) * std::pow(1.0 - p[k], ref);
    likelihood.push_back(l);
  }
  const auto posterior = [](const std::array<double, 3>& l, const double prior[3]) {
    std::array<double, 3> g{};
    const double sum = prior[0] * l[0] + prior[1] * l[1] + prior[2] * l[2];
    for (int k = 0; k < 3; ++k) g[k] = prior[k] * l[k] / sum;
    return g;
  };
  frequency = 0.5;
  std::size_t withReads = 0;
  for (const auto& entry : entries) withReads += entry[1] + entry[2] > 0;
  for (int step = 0; step < 10 && withReads > 0; ++step) {
    const double prior[3] = {(1 - frequency) * (1 - frequency), 2 * frequency * (1 - frequency),
                             frequency * frequency};
    double dosage = 0.0;
    for (std::size_t a = 0; a < entries.size(); ++a) {
      if (entries[a][1] + entries[a][2] == 0) continue;
      const auto g = posterior(likelihood[a], prior);
      dosage += g[1] + 2 * g[2];
    }
    frequency = dosage / (2.0 * static_cast<double>(withReads));
  }
  const double hwePrior[3] = {(1 - frequency) * (1 - frequency), 2 * frequency * (1 - frequency),
                              frequency * frequency};
  const double flatPrior[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  std::vector<Posterior> out;
  for (std::size_t a = 0; a < entries.size(); ++a) {
    const auto g = posterior(likelihood[a], hwe ? hwePrior : flatPrior);
    Posterior p{{g[0], g[1], g[2]}, g[1] + 2 * g[2], -1, -1};
    // GT: the one genotype of PL 0 (as expectedEntry decides it).
    const std::string entry =
        expectedEntry(kPopulationErrors[std::size_t(entries[a][0])], entries[a][1], entries[a][2]);
    p.call = entry[0] == '.' ? -1 : (entry[0] - '0') + (entry[2] - '0');
    if (p.call >= 0) {
      const double wrong = 1.0 - g[static_cast<std::size_t>(p.call)];
      p.gq =
          wrong <= 0.0 ? 99 : std::min(99, static_cast<int>(std::lround(-10 * std::log10(wrong))));
    }
    out.push_back(p);
  }
  return out;
}

std::vector<double> numbersOf(const std::string& text) {
  std::vector<double> numbers;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    numbers.push_back(std::stod(text.substr(at, end - at)));
    at = end + 1;
  }
  return numbers;
}

TEST(VcfTest, PosteriorFieldsMatchAPlainRecomputation) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::vector<Record> records = recordsOf(dir.read("sequences.readdepth"));
  struct Case {
    std::vector<std::string> args;
    bool hwe;
    int minGq;
  };
  const Case cases[] = {
      {{}, true, 0},
      {{"--prior", "hwe", "--min-gq", "30"}, true, 30},
      {{"--prior", "flat", "--min-gq", "20", "--block-loci", "7"}, false, 20},
  };
  const bool viaBcftools = !std::string(VORLANTH_BCFTOOLS_PROGRAM).empty();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o",     "gp.vcf", "--fields", "GT:AD:GQ:GP:DS",
                                     "--info", "AF,DP"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = convert(dir, args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // One line per locus: AF DP, then GT:AD:GQ:GP:DS per sample.
    std::vector<std::string> lines;
    if (viaBcftools) {
      lines = linesOf(query(dir, "gp.vcf", "%INFO/AF %INFO/DP[ %GT:%AD:%GQ:%GP:%DS]\\n"));
    } else {
      for (const std::string& line : linesOf(dir.read("gp.vcf"))) {
        if (line.starts_with("#")) continue;
        std::vector<std::string> columns;
        std::size_t at = 0;
        for (std::size_t end; (end = line.find('\t', at)) != std::string::npos; at = end + 1) {
          columns.push_back(line.substr(at, end - at));
        }
        columns.push_back(line.substr(at));
        const std::string& info = columns[7];
        std::string text =
            info.substr(3, info.find(';') - 3) + " " + info.substr(info.find("DP=") + 3);
        for (std::size_t k = 9; k < columns.size(); ++k) text += " " + columns[k];
        lines.push_back(text);
      }
    }
    ASSERT_EQ(lines.size(), 30u);
    for (std::size_t locus = 0; locus < 30; ++locus) {
      std::vector<std::array<int, 3>> entries;
      std::vector<std::size_t> coveredRecords;
      int depth = 0;
      for (std::size_t r = 0; r < records.size(); ++r) {
        if (static_cast<int>(locus) >= records[r].n) continue;
        const int alt = countOfCode(records[r].body[2 * locus]);
        const int ref = countOfCode(records[r].body[2 * locus + 1]);
        entries.push_back({records[r].chip, ref, alt});
        coveredRecords.push_back(r);
        depth += ref + alt;
      }
      double frequency = 0;
      const std::vector<Posterior> expected = plainPosteriors(entries, c.hwe, frequency);
      std::vector<std::string> words;
      std::size_t at = 0;
      for (std::size_t end; (end = lines[locus].find(' ', at)) != std::string::npos; at = end + 1) {
        words.push_back(lines[locus].substr(at, end - at));
      }
      words.push_back(lines[locus].substr(at));
      ASSERT_EQ(words.size(), 2 + records.size()) << lines[locus];
      const bool anyReads = frequency != 0.5 || depth > 0;
      if (anyReads) {
        EXPECT_NEAR(std::stod(words[0]), frequency, 0.5e-4 + 1e-12) << locus;
      }
      EXPECT_EQ(words[1], std::to_string(depth)) << locus;
      for (std::size_t k = 0; k < expected.size(); ++k) {
        const std::string& entry = words[2 + coveredRecords[k]];
        const Posterior& p = expected[k];
        // GT:AD:GQ:GP:DS with the fields split at ':'.
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t end; (end = entry.find(':', from)) != std::string::npos; from = end + 1) {
          fields.push_back(entry.substr(from, end - from));
        }
        fields.push_back(entry.substr(from));
        ASSERT_EQ(fields.size(), 5u) << entry;
        const bool called = p.call >= 0 && p.gq >= c.minGq;
        const std::string gt = !called ? "./." : p.call == 0 ? "0/0" : p.call == 1 ? "0/1" : "1/1";
        const std::string where = "locus " + std::to_string(locus + 1) + " record " +
                                  std::to_string(coveredRecords[k] + 1) + ": " + entry;
        EXPECT_EQ(fields[0], gt) << where;
        EXPECT_EQ(fields[2], p.gq < 0 ? "." : std::to_string(p.gq)) << where;
        const std::vector<double> gp = numbersOf(fields[3]);
        ASSERT_EQ(gp.size(), 3u) << where;
        for (int g = 0; g < 3; ++g) EXPECT_NEAR(gp[g], p.gp[g], 0.5e-4 + 1e-12) << where;
        EXPECT_NEAR(std::stod(fields[4]), p.ds, 0.5e-3 + 1e-12) << where;
      }
    }
  }
}

// BCF records are encoded from the entries' values directly: bcftools reads from the .bcf what
// it reads from the text, for every field, INFO in the order asked for (AF "." where no animal
// has reads), the truth and a missing allele.
TEST(VcfTest, BcfHoldsWhatTheTextHolds) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir reads, noReads;
  writePopulation(reads);
  writePopulation(noReads);
  noReads.write("chips.txt",
                "chip a b c d depth error\n1 0 0 0 0 0.0 0.01\n2 0 0 0 0 0.0 0.1\n"
                "3 0 0 0 0 0.0 0.0\n");
  ASSERT_EQ(runProgram(reads).exitStatus, 0);
  ASSERT_EQ(runProgram(noReads).exitStatus, 0);
  const std::vector<std::pair<const TempDir*, std::vector<std::string>>> cases = {
      {&reads, {"--fields", "GT:AD:DP:PL:GL:GQ:GP:DS", "--info", "AF,DP"}},
      {&reads, {"--fields", "DS:GP:GT", "--prior", "flat", "--min-gq", "10", "--counted", "ref"}},
      {&reads, {"--block-loci", "4", "--threads", "2"}},
      {&noReads, {"--info", "DP,AF"}},
  };
  for (const auto& [at, extra] : cases) {
    const TempDir& dir = *at;
    std::vector<std::string> text = {"-o", "a.vcf", "--truth", "t.vcf"};
    std::vector<std::string> binary = {"-o", "a.bcf", "--truth", "t.bcf"};
    text.insert(text.end(), extra.begin(), extra.end());
    binary.insert(binary.end(), extra.begin(), extra.end());
    ASSERT_EQ(convert(dir, text).exitStatus, 0) << extra[1];
    ASSERT_EQ(convert(dir, binary).exitStatus, 0) << extra[1];
    for (const auto& [a, b] : {std::pair{"a.vcf", "a.bcf"}, std::pair{"t.vcf", "t.bcf"}}) {
      const auto fromText = tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"view", "-H", a});
      const auto fromBinary = tool(VORLANTH_BCFTOOLS_PROGRAM, dir, {"view", "-H", b});
      EXPECT_EQ(fromBinary.exitStatus, 0) << fromBinary.err;
      EXPECT_EQ(fromText.out, fromBinary.out) << b << " " << extra[1];
      EXPECT_NE(fromText.out, "");
    }
  }
}

// A device named as the output is written in place, never replaced: a full one (a copy of
// /dev/full made in the test's folder, so that a fault cannot replace the system's) stops the
// run with 38 and stays a device. Enabled once FileReplacement writes devices in place.
TEST(VcfTest, AFullDeviceStopsTheRunAndStaysADevice) {
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  for (const auto& [form, name] : {std::pair{"seq", "full"}, std::pair{"vcf", "full.vcf"}}) {
    if (::mknod(dir.file(name).c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      GTEST_SKIP() << "no device can be made here (not root)";
    }
    const auto run = convert(dir, {"--format", form, "-o", name});
    EXPECT_EQ(run.exitStatus, diag::kWriteFailure) << form << run.err;
    struct stat after {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << form;
  }
}

// Runs the converter must refuse before writing: the same file under two names, a run without
// records, an error rate that is no probability, a BCF position beyond 32 bits.
TEST(VcfTest, RunLevelRefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string file;  // replaced after the simulation ("" for none)
    std::string content;
    std::string before;  // an output that exists before the conversion ("" for none)
    int status;
    std::string says;
  };
  std::string farBim = populationBim();
  farBim.replace(farBim.find("\t600030000\t"), 11, "\t3000000000\t");
  std::string indelSites = "locus\tchrom\tpos\tid\tref\talt\n";
  for (int i = 1; i <= 30; ++i) {
    indelSites +=
        std::to_string(i) + "\t1\t" + std::to_string(i) + "\t.\tA\t" + (i == 9 ? "I" : "G") + "\n";
  }
  const Case cases[] = {
      {"sites.txt with an allele I",
       {"-o", "x.vcf"},
       "sites.txt",
       indelSites,
       "",
       diag::kVcfSites,
       "locus 9: alleles \"A\" and \"I\""},
      {"-o and --truth as x.vcf and ./x.vcf",
       {"-o", "x.vcf", "--truth", "./x.vcf"},
       "",
       "",
       "",
       diag::kVcfSameFile,
       "is the same file"},
      {"the same, with x.vcf there before",
       {"-o", "x.vcf", "--truth", "./x.vcf"},
       "",
       "",
       "x.vcf",
       diag::kVcfSameFile,
       "is the same file"},
      {"a link to the output",
       {"-o", "x.vcf", "--truth", "link.vcf"},
       "",
       "",
       "x.vcf",
       diag::kVcfSameFile,
       "is the same file"},
      {"no records", {"-o", "x.vcf"}, "genotypes.raw", "", "", diag::kNoRecords, "no animal"},
      {"no records, a truth VCF beside the seq file",
       {"--format", "seq", "--truth", "t.vcf"},
       "genotypes.raw",
       "",
       "",
       diag::kNoRecords,
       "no animal"},
      {"an error rate above 1",
       {"-o", "x.vcf"},
       "chips.txt",
       "chip a b c d depth error\n1 0 0 0 0 6.0 0.01\n2 0 0 0 0 20.0 1.5\n3 0 0 0 0 8.0 0.0\n",
       "",
       diag::kVcfErrorRate,
       "chip 2 has error rate 1.5"},
      {"an error rate below 0",
       {"-o", "x.vcf"},
       "chips.txt",
       "chip a b c d depth error\n1 0 0 0 0 6.0 -0.01\n2 0 0 0 0 20.0 0.1\n3 0 0 0 0 8.0 0.0\n",
       "",
       diag::kVcfErrorRate,
       "chip 1 has error rate -0.01"},
      {"a .bcf position beyond 2^31 - 1",
       {"-o", "x.bcf", "--bim", "chip.bim"},
       "chip.bim",
       farBim,
       "",
       diag::kVcfSites,
       "locus 30 lies at 3000000000"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writePopulation(dir);
    // The run is made of the files under test, so that its stamp holds them.
    if (c.file == "genotypes.raw" || c.file == "chips.txt") dir.write(c.file, c.content);
    ASSERT_EQ(runProgram(dir).exitStatus, 0) << c.what;
    if (!c.file.empty()) dir.write(c.file, c.content);
    if (!c.before.empty()) dir.write(c.before, "earlier\n");
    if (c.args.back() == "link.vcf") {
      std::filesystem::create_symlink("x.vcf", dir.file("link.vcf"));
    }
    const std::vector<std::string> files = listing(dir);
    const auto run = convert(dir, c.args);
    EXPECT_EQ(run.exitStatus, c.status) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_EQ(listing(dir), files) << c.what;
    if (!c.before.empty()) {
      EXPECT_EQ(dir.read(c.before), "earlier\n") << c.what;
    }
  }
}

// A reader of standard output that goes away (`vorlanth-vcf -o - | head -1`) ends the program
// quietly, with status 38 and nothing on standard error.
TEST(VcfTest, AClosedPipeEndsQuietly) {
  TempDir dir;
  // Enough loci that the output is far beyond what a pipe holds.
  std::string map = "label chromosome marker locus position nchips c1\n";
  std::string genotypes;
  for (int i = 1; i <= 3000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "m%d 1 %d %d 0 1 1\n", i, i, i);
    map += line;
    genotypes += static_cast<char>('0' + i % 3);
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 6.0 0.01\n");
  std::string raw;
  for (int id = 1; id <= 10; ++id) raw += testing_support::genotypeLine(id, 1, 3000, genotypes);
  dir.write("genotypes.raw", raw);
  dir.write("simseed", "seed\n7\n");
  dir.write("vorlanth.options", "0\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  for (const char* form : {"vcf", "seq"}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader has gone before the first write
    testing_support::LaunchOptions launch;
    launch.binary = VORLANTH_VCF_BINARY;
    launch.args = {"-o", "-", "--format", form};
    launch.outFd = ends[1];
    testing_support::RunningProgram program = testing_support::startProgram(dir, launch);
    ::close(ends[1]);
    const auto result = testing_support::finishProgram(program);
    EXPECT_EQ(result.exitStatus, diag::kWriteFailure) << form;
    EXPECT_EQ(result.err, "") << form;
  }
}

// Bytes a header line or the ID column cannot hold: a line feed in an argument is escaped in
// the command line header, a control byte in a map label gives no ID.
TEST(VcfTest, ArgumentsAndLabelsCannotBreakTheText) {
  TempDir dir;
  dir.write("chromosome.data", std::string("h\nok 1 1 1 0 1 1\nbad\x01 1 2 2 0 1 1\n"));
  dir.write("chips.txt", "h\n1 0 0 0 0 5.0 0.01\n");
  dir.write("genotypes.raw", "         7         1         2 12\n");
  dir.write("simseed", "seed\n5\n");
  dir.write("vorlanth.options", "0\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto run = convert(dir, {"-o", "a\nb.vcf"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string text = dir.read("a\nb.vcf");
  EXPECT_NE(text.find("\n##vorlanth-vcfCommand=vorlanth-vcf -o a\\x0ab.vcf\n"), std::string::npos)
      << text;
  std::vector<std::string> ids;
  for (const std::string& line : linesOf(text)) {
    if (!line.starts_with("#")) ids.push_back(line.substr(0, line.find("\tN\t")));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1\t1\tok", "1\t2\t."}));
}

}  // namespace
}  // namespace vorlanth

#endif  // VORLANTH_VCF_BINARY
