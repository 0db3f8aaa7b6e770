// vorlanth-import: its readers (.bim, .fam, .bed header, chip options) on tables of cases; the
// records it writes from a .bed worked out by hand; refusals that leave --out as it was; and
// round trips through the simulator and vorlanth-vcf --truth that plink2 and bcftools compare
// with the original genotypes.
#include "import/import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

#ifdef VORLANTH_IMPORT_BINARY

namespace vorlanth {
namespace {

using import::Site;
using testing_support::linesOf;
using testing_support::readFile;
using testing_support::runProgramAt;
using testing_support::TempDir;
using testing_support::writeFile;

testing_support::ProgramResult importRun(const TempDir& dir, std::vector<std::string> args) {
  return runProgramAt(VORLANTH_IMPORT_BINARY, dir, args);
}

// ---------------------------------------------------------------------------------------------
// Readers.

TEST(ImportReadersTest, BimLines) {
  struct Case {
    std::string line;
    bool accepted;
    std::string chromosome;
    std::int64_t position;
    std::string id, alt, ref;  // alt: column 5 (A1), ref: column 6
  };
  const std::vector<Case> cases = {
      {"1\trs1\t0\t12345\tA\tG", true, "1", 12345, "rs1", "A", "G"},
      {"X rs2 0.5 7 T C", true, "X", 7, "rs2", "T", "C"},
      {"MT\tm\t0\t0\t0\tA\r", true, "MT", 0, "m", ".", "A"},  // PLINK's missing allele 0
      {"contig_7\t.\t0\t2147483647\tAT\t.", true, "contig_7", 2147483647, ".", "AT", "."},
      {"1\trs1\t0\t2147483648\tA\tG", false, "", 0, "", "", ""},  // beyond chromosome.data
      {"1\trs1\t0\t-5\tA\tG", false, "", 0, "", "", ""},
      {"1\trs1\t0\t12a\tA\tG", false, "", 0, "", "", ""},
      {"1\trs1\t0\t12\tA", false, "", 0, "", "", ""},
      {"1\trs1\t0\t12\tA\tG\textra", false, "", 0, "", "", ""},
      {"", false, "", 0, "", "", ""},
      {"1\trs\xc3\xa9\t0\t12\tA\tG", false, "", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string chromosome;
    Site site;
    const std::string why = import::parseBimLine(c.line, chromosome, site);
    EXPECT_EQ(why.empty(), c.accepted) << c.line << ": " << why;
    if (!c.accepted || !why.empty()) continue;
    EXPECT_EQ(chromosome, c.chromosome);
    EXPECT_EQ(site.position, c.position);
    EXPECT_EQ(site.id, c.id);
    EXPECT_EQ(site.alt, c.alt);
    EXPECT_EQ(site.ref, c.ref);
  }
}

TEST(ImportReadersTest, FamLines) {
  struct Case {
    std::string line;
    bool accepted;
    std::string family, name;
  };
  const std::vector<Case> cases = {
      {"FAM7 A1001 0 0 1 -9", true, "FAM7", "A1001"},
      {"0\tcow-17.b\tsire\tdam\t2\t1.5\r", true, "0", "cow-17.b"},
      {"FAM7 A1001 0 0 1", false, "", ""},
      {"FAM7 A1001 0 0 1 -9 7", false, "", ""},
      {"FAM7 A\x01 0 0 1 -9", false, "", ""},
  };
  for (const Case& c : cases) {
    import::Animal animal;
    const std::string why = import::parseFamLine(c.line, animal);
    EXPECT_EQ(why.empty(), c.accepted) << c.line << ": " << why;
    if (c.accepted && why.empty()) {
      EXPECT_EQ(animal.family, c.family);
      EXPECT_EQ(animal.name, c.name);
    }
  }
}

TEST(ImportReadersTest, BedHeaderAndSize) {
  struct Case {
    std::vector<std::uint8_t> head;
    std::uint64_t size;
    std::int64_t loci, animals;
    int diagnostic;  // 0: accepted
  };
  const std::vector<Case> cases = {
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 2, 7, 5, 0},  // 5 animals take 2 bytes per locus
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 1, 7, 4, 0},
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 2, 7, 4, 71},
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 2 - 1, 7, 5, 71},
      {{0x6c, 0x1b, 0x00}, 3 + 7 * 2, 7, 5, 70},  // individual-major
      {{0x6c, 0x1c, 0x01}, 3 + 7 * 2, 7, 5, 70},
      {{0x6c}, 1, 7, 5, 70},
  };
  for (const Case& c : cases) {
    int diagnostic = -1;
    const std::string why = import::checkBedHeader(c.head, c.size, c.loci, c.animals, diagnostic);
    EXPECT_EQ(diagnostic, c.diagnostic) << why;
    EXPECT_EQ(why.empty(), c.diagnostic == 0);
  }
}

TEST(ImportReadersTest, SiteOrder) {
  // Chromosome, position, accepted; in sequence on one table.
  const std::vector<std::tuple<std::string, std::int64_t, bool>> steps = {
      {"1", 10, true}, {"1", 10, true},  {"1", 9, false}, {"2", 5, true},
      {"X", 1, true},  {"1", 20, false}, {"X", 0, false}, {"X", 3, true}};
  import::SiteTable table;
  for (const auto& [chromosome, position, accepted] : steps) {
    Site site;
    site.position = position;
    EXPECT_EQ(import::addSite(table, chromosome, site).empty(), accepted)
        << chromosome << ":" << position;
  }
  EXPECT_EQ(table.chromosomes, (std::vector<std::string>{"1", "2", "X"}));
  ASSERT_EQ(table.sites.size(), 5u);
  EXPECT_EQ(table.sites[4].chromosome, 2);
}

TEST(ImportReadersTest, ChipOptionsAndMapLabels) {
  const std::vector<std::pair<std::string, bool>> chips = {
      {"hd=4:0.001", true}, {"ld=0.5:1e-3", true}, {"x=35:1", true}, {"x=36:0.1", false},
      {"x=4:1.5", false},   {"=4:0.1", false},     {"x=4", false},   {"a b=4:0.1", false}};
  for (const auto& [text, accepted] : chips) {
    import::ChipSpec chip;
    EXPECT_EQ(import::parseChipOption(text, chip).empty(), accepted) << text;
  }
  import::ChipSpec chip;
  ASSERT_EQ(import::parseChipOption("ld=0.5:1e-3", chip), "");
  EXPECT_EQ(chip.name, "ld");
  EXPECT_EQ(chip.depth, 0.5);
  EXPECT_EQ(chip.error, 0.001);

  import::SiteTable table;
  table.chromosomes = {"1", "HLA-A*01"};
  const std::vector<std::tuple<Site, std::string>> labels = {
      {Site{0, 5, "rs1", "A", "G"}, "rs1"},
      {Site{0, 5, ".", "A", "G"}, "1:5"},    // no id: chrom:pos
      {Site{0, 5, "a,b", "A", "G"}, "1:5"},  // a comma would split the label
      {Site{1, 5, "x/y", "A", "G"}, "L9"},   // neither reads back as one value
      {Site{0, 5, std::string(51, 'r'), "A", "G"}, "1:5"}};
  for (const auto& [site, label] : labels) {
    EXPECT_EQ(import::mapLabel(table, site, 9), label) << site.id;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole imports of small PLINK files written here.

// A .bed from genotype rows (per locus, per animal: copies of A1, or 5 for missing), written
// the plain way: code 00 for 2, 10 for 1, 11 for 0, 01 missing, first animal in the low bits.
std::string bedOf(const std::vector<std::string>& rows) {
  std::string bed = "\x6c\x1b\x01";
  for (const std::string& row : rows) {
    std::string bytes((row.size() + 3) / 4, '\0');
    for (std::size_t a = 0; a < row.size(); ++a) {
      const int code = row[a] == '2' ? 0 : row[a] == '1' ? 2 : row[a] == '0' ? 3 : 1;
      bytes[a / 4] = static_cast<char>(bytes[a / 4] | (code << (2 * (a % 4))));
    }
    bed += bytes;
  }
  return bed;
}

// 5 animals (the second byte of each row holds one), 4 loci on two chromosomes.
void writeSmallPlink(const TempDir& dir) {
  dir.write("in.fam",
            "F1 cow_a 0 0 2 -9\nF1 cow_b 0 0 2 -9\nF2 bull-9 0 0 1 -9\n0 x.y 0 0 0 -9\n"
            "F3 last 0 0 1 -9\n");
  dir.write("in.bim",
            "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\t0\tT\n"
            "X\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n");
  //                 animals:  a b c d e
  dir.write("in.bed", bedOf({"21055", "00000", "12020", "22221"}));
}

TEST(ImportTest, RecordsAndTablesOfASmallBed) {
  TempDir dir;
  writeSmallPlink(dir);
  dir.write("ld.txt", "rs1\n# the panel\n\nrs3\n");
  dir.write("chips.txt", "bull-9 ld\nlast ld\n");
  const auto result = importRun(
      dir, {"--bfile", "in", "--out", "run", "--chip", "hd=4:0.001", "--chip", "ld=2.5:0.01",
            "--panel", "ld=ld.txt", "--chip-of", "chips.txt", "--seed", "77", "--mode", "1"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Columns 1-30: id, chip, n; from 32 the genotypes, off-panel loci of the ld animals missing.
  EXPECT_EQ(dir.read("run/genotypes.raw"),
            "         1         1         4 2012\n"
            "         2         1         4 1022\n"
            "         3         2         4 0505\n"
            "         4         1         4 5022\n"
            "         5         2         4 5505\n");
  EXPECT_EQ(dir.read("run/chromosome.data"),
            "label chromosome marker_in_chromosome locus position nchips chip1 chip2\n"
            "rs1 1 1 1 100 2 1 1\nrs2 1 2 2 200 2 1 0\nrs3 2 1 3 50 2 1 1\nX:60 2 2 4 60 2 1 0\n");
  EXPECT_EQ(dir.read("run/sites.txt"),
            "locus\tchrom\tpos\tid\tref\talt\n1\t1\t100\trs1\tG\tA\n2\t1\t200\trs2\tT\t.\n"
            "3\tX\t50\trs3\tT\tC\n4\tX\t60\t.\tA\tG\n");
  EXPECT_EQ(dir.read("run/animals.txt"),
            "id\tfamily\tname\tchip\tn\n1\tF1\tcow_a\t1\t4\n2\tF1\tcow_b\t1\t4\n"
            "3\tF2\tbull-9\t2\t4\n4\t0\tx.y\t1\t4\n5\tF3\tlast\t2\t4\n");
  EXPECT_EQ(dir.read("run/chips.txt"),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4.0 0.001\n2 0 0 0 0 2.5 0.01\n");
  EXPECT_EQ(dir.read("run/simseed"), "seed\n77\n");
  EXPECT_EQ(dir.read("run/vorlanth.options"), "1\n");
  // The simulator takes the directory as it is.
  const auto simulated = runProgramAt(VORLANTH_BINARY, dir, {"run"});
  EXPECT_EQ(simulated.exitStatus, 0) << simulated.out << simulated.err;
}

TEST(ImportTest, DepthPerAnimalMakesOneChipPerDepth) {
  TempDir dir;
  writeSmallPlink(dir);
  dir.write("depths.txt", "cow_a 10\ncow_b 2.5\nlast 10\nx.y 4\n");
  const auto result = importRun(dir, {"--bfile", "in", "--out", "run", "--depth-of", "depths.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Depth 4 with the first chip's error rate is the first chip itself; bull-9 is not listed.
  EXPECT_EQ(dir.read("run/chips.txt"),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4.0 0.001\n2 0 0 0 0 10.0 0.001\n3 0 0 0 0 2.5 0.001\n");
  std::vector<std::string> chips;
  for (const std::string& line : linesOf(dir.read("run/genotypes.raw"))) {
    chips.push_back(line.substr(10, 10));
  }
  EXPECT_EQ(chips, (std::vector<std::string>{"         2", "         3", "         1", "         1",
                                             "         2"}));
}

// The names in a directory and their contents, links as their targets' names.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry).string()
                                     : readFile(entry.path().string());
  }
  return files;
}

TEST(ImportTest, RefusalsLeaveTheOutputFolderAsItWas) {
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> change;  // after writeSmallPlink
    std::vector<std::string> extra;              // arguments after --bfile in --out run
    int status;
  };
  const std::vector<Case> cases = {
      {"wrong magic",
       [](const TempDir& d) { d.write("in.bed", "\x6c\x1c\x01" + std::string(8, 0)); },
       {},
       70},
      {"individual-major",
       [](const TempDir& d) {
         d.write("in.bed", std::string("\x6c\x1b\x00", 3) + std::string(8, 0));
       },
       {},
       70},
      {"bed too short",
       [](const TempDir& d) {
         d.write("in.bed", bedOf({"21055", "00000", "12020"}));
       },
       {},
       71},
      {"bim line", [](const TempDir& d) { d.write("in.bim", "1 rs1 0 100 A\n"); }, {}, 72},
      {"unsorted",
       [](const TempDir& d) {
         d.write("in.bim",
                 "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t99\tA\tT\n"
                 "X\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n");
       },
       {},
       73},
      {"chromosome in two blocks",
       [](const TempDir& d) {
         d.write("in.bim",
                 "1\trs1\t0\t100\tA\tG\nX\trs2\t0\t200\tA\tT\n"
                 "1\trs3\t0\t300\tC\tT\nX\t.\t0\t60\tG\tA\n");
       },
       {},
       73},
      {"duplicate animal",
       [](const TempDir& d) {
         d.write("in.fam",
                 "F1 a 0 0 2 -9\nF2 b 0 0 2 -9\nF3 a 0 0 1 -9\nF4 c 0 0 0 -9\n"
                 "F5 d 0 0 1 -9\n");
       },
       {},
       75},
      {"no .bed", [](const TempDir& d) { std::filesystem::remove(d.file("in.bed")); }, {}, 76},
      {"unknown animal",
       [](const TempDir& d) { d.write("of.txt", "nobody default\n"); },
       {"--chip-of", "of.txt"},
       78},
      {"unknown chip",
       [](const TempDir& d) { d.write("of.txt", "cow_a hd\n"); },
       {"--chip-of", "of.txt"},
       78},
      {"unknown locus",
       [](const TempDir& d) { d.write("p.txt", "rs1\nrs99\n"); },
       {"--panel", "default=p.txt"},
       78},
      {"bad depth",
       [](const TempDir& d) { d.write("dp.txt", "cow_a 40\n"); },
       {"--depth-of", "dp.txt"},
       78},
  };
  for (const bool existing : {false, true}) {
    for (const Case& c : cases) {
      TempDir dir;
      writeSmallPlink(dir);
      c.change(dir);
      if (existing) {  // a folder with a run, replaced only by an import that succeeds
        std::filesystem::create_directory(dir.file("run"));
        dir.write("run/genotypes.raw", "old\n");
        dir.write("run/sequences.readdepth", "old reads\n");
        std::filesystem::create_symlink("../in.fam", dir.file("run/animals.txt"));
      }
      const auto before = snapshot(dir.file("run"));
      std::vector<std::string> args = {"--bfile", "in", "--out", "run"};
      if (existing) args.push_back("--force");
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const auto result = importRun(dir, args);
      EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.err;
      EXPECT_TRUE(result.err.starts_with("zevrik: severe (" + std::to_string(c.status) + "): "))
          << c.what << ": " << result.err;
      EXPECT_EQ(snapshot(dir.file("run")), before) << c.what;
      EXPECT_EQ(std::filesystem::exists(dir.file("run")), existing) << c.what;
    }
  }
}

TEST(ImportTest, ARunIsReplacedOnlyWithForceAndThenAsAWhole) {
  TempDir dir;
  writeSmallPlink(dir);
  std::filesystem::create_directory(dir.file("run"));
  dir.write("keep.txt", "not of the run\n");
  for (const char* name : {"sequences.readdepth", "sequences.vcf.gz", "sequences.vcf.gz.tbi",
                           "vorlanth-qc.svg", "pedigree.txt", ".vorlanth-run", "notes.txt"}) {
    dir.write(std::string("run/") + name, "old\n");
  }
  std::filesystem::create_symlink("../keep.txt", dir.file("run/sites.txt"));
  const auto before = snapshot(dir.file("run"));

  auto refused = importRun(dir, {"--bfile", "in", "--out", "run"});
  EXPECT_EQ(refused.exitStatus, 77) << refused.err;
  EXPECT_EQ(snapshot(dir.file("run")), before);

  // Another program holding the folder's lock.
  const int held = ::open(dir.file("run").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  refused = importRun(dir, {"--bfile", "in", "--out", "run", "--force"});
  ::close(held);
  EXPECT_EQ(refused.exitStatus, 123) << refused.err;
  EXPECT_EQ(snapshot(dir.file("run")), before);

  const auto replaced = importRun(dir, {"--bfile", "in", "--out", "run", "--force"});
  ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
  std::vector<std::string> names;
  for (const auto& [name, content] : snapshot(dir.file("run"))) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"animals.txt", "chips.txt", "chromosome.data",
                                             "genotypes.raw", "notes.txt", "simseed", "sites.txt",
                                             "vorlanth.options"}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("run/sites.txt")));
  EXPECT_EQ(dir.read("keep.txt"), "not of the run\n");  // the link's target is left alone
}

// The round trips need vorlanth-vcf and vorlanth-import --vcf, which come with htslib.
#ifdef VORLANTH_VCF_BINARY

// The tab-separated fields of a line.
std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t p = 0;
  for (std::size_t tab; (tab = line.find('\t', p)) != std::string::npos; p = tab + 1) {
    fields.push_back(line.substr(p, tab - p));
  }
  fields.push_back(line.substr(p));
  return fields;
}

// ---------------------------------------------------------------------------------------------
// Round trips: import, simulate, export the truth, compare with the original.

// A VCF of `animals` samples with names that are not numbers, sites on chromosomes 1, 2 and X
// and a contig, every tenth one monomorphic (ALT "."), some calls missing.
std::string randomVcf(int animals, int loci, unsigned seed) {
  std::mt19937 bits(seed);
  std::string vcf =
      "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  const char* chromosomes[] = {"1", "2", "X", "scaffold_7"};
  for (const char* c : chromosomes) vcf += std::string("##contig=<ID=") + c + ">\n";
  vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int a = 0; a < animals; ++a)
    vcf += "\tcow_" + std::string(1, char('A' + a % 26)) + std::to_string(1000 + a);
  vcf += '\n';
  const char* bases = "ACGT";
  for (int i = 0; i < loci; ++i) {
    const int chromosome = i * 4 / loci;
    const char ref = bases[bits() % 4];
    char alt = bases[bits() % 4];
    while (alt == ref) alt = bases[bits() % 4];
    const bool monomorphic = i % 10 == 3;
    vcf += std::string(chromosomes[chromosome]) + "\t" + std::to_string(1000 + 37 * i) + "\tsnp" +
           std::to_string(i) + "\t" + ref + "\t" +
           (monomorphic ? std::string(".") : std::string(1, alt)) + "\t.\t.\t.\tGT";
    for (int a = 0; a < animals; ++a) {
      const unsigned r = bits() % 20;
      const char* gt = r == 0 ? "./." : monomorphic || r < 8 ? "0/0" : r < 15 ? "0/1" : "1/1";
      vcf += std::string("\t") + gt;
    }
    vcf += '\n';
  }
  return vcf;
}

// Imports with `input`, simulates, writes truth.vcf with the samples named as animals.txt names
// them; returns false (after failing the test) when a step fails.
bool importSimulateExport(const TempDir& dir, const std::vector<std::string>& input) {
  std::vector<std::string> args = input;
  args.insert(args.end(), {"--out", "run"});
  const auto imported = importRun(dir, args);
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  const auto simulated = runProgramAt(VORLANTH_BINARY, dir, {"run"});
  EXPECT_EQ(simulated.exitStatus, 0) << simulated.err;
  // vorlanth-vcf takes the names, coordinates and alleles from animals.txt and sites.txt.
  const auto exported = runProgramAt(VORLANTH_VCF_BINARY, dir,
                                     {"run", "-o", "run/sequences.vcf.gz", "--truth", "truth.vcf"});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  return imported.exitStatus == 0 && simulated.exitStatus == 0 && exported.exitStatus == 0;
}

std::string bcftoolsQuery(const TempDir& dir, const std::string& file, const std::string& format,
                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"query", "-f", format};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const auto result = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir, args);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result.out;
}

// plink2's .bed of a VCF, and the same data back from the truth VCF: the same bytes, the same
// samples and loci.
void expectPlinkRoundTrip(const TempDir& dir, const std::string& original) {
  const auto back =
      runProgramAt(VORLANTH_PLINK2_PROGRAM, dir,
                   {"--vcf", "truth.vcf", "--make-bed", "--allow-extra-chr", "--out", "back"});
  ASSERT_EQ(back.exitStatus, 0) << back.out << back.err;
  EXPECT_TRUE(readFile(dir.file("back.bed")) == readFile(dir.file(original + ".bed")))
      << "the genotypes differ";
  auto columns = [&](const std::string& file, std::vector<int> wanted) {
    std::string out;
    for (const std::string& line : linesOf(readFile(dir.file(file)))) {
      const std::vector<std::string> f = tabFields(line);
      for (const int w : wanted) out += f[static_cast<std::size_t>(w)] + " ";
      out += '\n';
    }
    return out;
  };
  EXPECT_EQ(columns("back.bim", {0, 1, 3}), columns(original + ".bim", {0, 1, 3}));
  EXPECT_EQ(columns("back.fam", {1}), columns(original + ".fam", {1}));
}

TEST(ImportRoundTripTest, VcfAndPlinkBedGiveBackEveryGenotype) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_PLINK2_PROGRAM, "plink2");
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  {
    TempDir dir;
    dir.write("in.vcf", randomVcf(37, 400, 11));
    ASSERT_TRUE(importSimulateExport(dir, {"--vcf", "in.vcf"}));
    const std::string format = "%CHROM %POS %ID %REF[ %GT]\\n";
    EXPECT_EQ(bcftoolsQuery(dir, "truth.vcf", format), bcftoolsQuery(dir, "in.vcf", format));
    // ALT where the original has one: the counted allele.
    EXPECT_EQ(bcftoolsQuery(dir, "truth.vcf", "%ALT\\n", {"-i", "ID!~\"3$\""}),
              bcftoolsQuery(dir, "in.vcf", "%ALT\\n", {"-i", "ID!~\"3$\""}));
    EXPECT_EQ(bcftoolsQuery(dir, "truth.vcf", "", {"-l"}),
              bcftoolsQuery(dir, "in.vcf", "", {"-l"}));
    // The same data as BCF and bgzipped VCF gives the same run.
    for (const auto& [file, form] : {std::pair{"in.bcf", "b"}, std::pair{"in.vcf.gz", "z"}}) {
      const auto made = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir,
                                     {"view", std::string("-O") + form, "-o", file, "in.vcf"});
      ASSERT_EQ(made.exitStatus, 0) << made.err;
      const auto imported = importRun(dir, {"--vcf", file, "--out", std::string(file) + ".run"});
      ASSERT_EQ(imported.exitStatus, 0) << imported.err;
      for (const char* name : {"genotypes.raw", "sites.txt", "animals.txt", "chromosome.data"}) {
        EXPECT_TRUE(dir.read(std::string(file) + ".run/" + name) ==
                    dir.read(std::string("run/") + name))
            << file << ": " << name;
      }
    }
  }
  {
    TempDir dir;
    dir.write("in.vcf", randomVcf(41, 300, 12));
    const auto made =
        runProgramAt(VORLANTH_PLINK2_PROGRAM, dir,
                     {"--vcf", "in.vcf", "--make-bed", "--allow-extra-chr", "--out", "orig"});
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
    ASSERT_TRUE(importSimulateExport(dir, {"--bfile", "orig"}));
    expectPlinkRoundTrip(dir, "orig");
  }
}

TEST(ImportRoundTripTest, VcfWithMultiAllelicAndMonomorphicSites) {
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  TempDir dir;
  std::string vcf = randomVcf(6, 20, 3);
  dir.write("mono.vcf", vcf);
  const auto imported = importRun(dir, {"--vcf", "mono.vcf", "--out", "run"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_NE(dir.read("run/sites.txt").find("\n4\t1\t1111\tsnp3\t"), std::string::npos);
  EXPECT_EQ(linesOf(dir.read("run/sites.txt"))[4].back(), '.');  // ALT "." kept as "."
  const std::size_t site = vcf.find("\tsnp5\t") + 6;
  vcf.replace(vcf.find('\t', site + 2), 0, ",T");  // a second ALT
  dir.write("multi.vcf", vcf);
  const auto refused = importRun(dir, {"--vcf", "multi.vcf", "--out", "run2"});
  EXPECT_EQ(refused.exitStatus, 74) << refused.err;
  EXPECT_NE(refused.err.find("record 6 (2:1185)"), std::string::npos) << refused.err;
  EXPECT_FALSE(dir.exists("run2"));

  // Further refusals of a VCF, each leaving no folder behind.
  std::string duplicate = randomVcf(6, 20, 3);
  duplicate.replace(duplicate.find("cow_B1001"), 9, "cow_A1000");
  std::string noGt = randomVcf(6, 20, 3);
  noGt.erase(noGt.find("##FORMAT"), noGt.find("##contig") - noGt.find("##FORMAT"));
  std::string unsorted = randomVcf(6, 20, 3);
  unsorted.replace(unsorted.find("\t1148\t"), 6, "\t1000\t");  // snp4 before snp3
  const std::vector<std::tuple<std::string, std::string, int>> refusals = {
      {"missing.vcf", "", 76},
      {"duplicate.vcf", duplicate, 75},
      {"nogt.vcf", noGt, 79},
      {"unsorted.vcf", unsorted, 73},
      {"text.vcf", "not a VCF\n", 79}};
  for (const auto& [file, content, status] : refusals) {
    if (!content.empty()) dir.write(file, content);
    const auto result = importRun(dir, {"--vcf", file, "--out", "run3"});
    EXPECT_EQ(result.exitStatus, status) << file << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with("zevrik: severe (" + std::to_string(status) + "): "))
        << file << ": " << result.err;
    EXPECT_FALSE(dir.exists("run3")) << file;
  }
}

TEST(ImportRoundTripTest, PerAnimalDepthPassesQcPerChip) {
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  TempDir dir;
  dir.write("in.vcf", randomVcf(60, 2000, 5));
  std::string depths;
  for (int a = 0; a < 60; ++a) {
    depths += "cow_" + std::string(1, char('A' + a % 26)) + std::to_string(1000 + a) +
              (a % 3 == 0   ? " 1.5\n"
               : a % 3 == 1 ? " 8\n"
                            : " 20\n");
  }
  dir.write("depths.txt", depths);
  const auto imported = importRun(dir, {"--vcf", "in.vcf", "--out", "run", "--depth-of",
                                        "depths.txt", "--chip", "base=4:0.002"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(linesOf(dir.read("run/chips.txt")).size(), 5u);  // base and three depths
  const auto simulated = runProgramAt(VORLANTH_BINARY, dir, {"run"});
  ASSERT_EQ(simulated.exitStatus, 0) << simulated.err;
  const auto qc = runProgramAt(VORLANTH_QC_BINARY, dir, {"run"});
  EXPECT_EQ(qc.exitStatus, 0) << qc.out << qc.err;
}

TEST(ImportLargeTest, RealMiceRoundTripThroughPlink2) {
  VORLANTH_REALDATA_OR_SKIP(folder, "synbreed-mice");
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_PLINK2_PROGRAM, "plink2");
  TempDir dir;
  // The mice as a .ped/.map for plink2: counted allele C, the other A (1,244 loci show one
  // allele only, which plink2 writes as a missing allele). Records shorter than the map are
  // missing beyond their end.
  const std::vector<std::string> map = linesOf(readFile(folder + "/chromosome.data"));
  std::string mapText;
  for (std::size_t i = 1; i < map.size(); ++i) {
    std::istringstream fields(map[i]);
    std::string label, chromosome, marker;
    fields >> label >> chromosome >> marker;
    mapText += chromosome + "\t" + label + "\t0\t" + marker + "\n";
  }
  dir.write("mice.map", mapText);
  const std::vector<std::string> names = linesOf(readFile(folder + "/animals.txt"));
  const std::vector<std::string> records = linesOf(readFile(folder + "/genotypes.raw"));
  std::string ped;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::istringstream fields(names[r + 1]);
    std::string id, name;
    fields >> id >> name;
    ped.append("F").append(std::to_string(r % 7)).append(" ").append(name).append(" 0 0 0 -9");
    for (std::size_t l = 0; l + 1 < map.size(); ++l) {
      const char g = 31 + l < records[r].size() ? records[r][31 + l] : '5';
      ped += g == '2' ? " C C" : g == '1' ? " C A" : g == '0' ? " A A" : " 0 0";
    }
    ped += '\n';
  }
  dir.write("mice.ped", ped);
  const auto made = runProgramAt(VORLANTH_PLINK2_PROGRAM, dir,
                                 {"--pedmap", "mice", "--make-bed", "--out", "orig"});
  ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
  ASSERT_TRUE(importSimulateExport(dir, {"--bfile", "orig"}));
  expectPlinkRoundTrip(dir, "orig");
  EXPECT_NE(dir.read("orig.bim").find("\t.\tA\n"), std::string::npos);  // monomorphic kept
}

#endif  // VORLANTH_VCF_BINARY

}  // namespace
}  // namespace vorlanth

#endif
