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
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 2, 7, 4, diag::kBedSize},
      {{0x6c, 0x1b, 0x01}, 3 + 7 * 2 - 1, 7, 5, diag::kBedSize},
      {{0x6c, 0x1b, 0x00}, 3 + 7 * 2, 7, 5, diag::kBedMagic},  // individual-major
      {{0x6c, 0x1c, 0x01}, 3 + 7 * 2, 7, 5, diag::kBedMagic},
      {{0x6c}, 1, 7, 5, diag::kBedMagic},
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

TEST(ImportTest, DepthPerAnimalTakesAChipOnlyOfThatDepthAndErrorRateWithoutPanel) {
  TempDir dir;
  writeSmallPlink(dir);
  dir.write("panel.txt", "rs1\n");
  // cow_a: the depth of chip hi, whose error rate is not the first chip's; cow_b: the depth and
  // error rate of chip ld, which has a panel; bull-9: those of chip same; x.y: the first chip's.
  dir.write("depths.txt", "cow_a 10\ncow_b 2\nbull-9 6\nx.y 4\n");
  const auto result =
      importRun(dir, {"--bfile", "in", "--out", "run", "--chip", "base=4:0.001", "--chip",
                      "hi=10:0.01", "--chip", "ld=2:0.001", "--panel", "ld=panel.txt", "--chip",
                      "same=6:0.001", "--depth-of", "depths.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(dir.read("run/chips.txt"),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4.0 0.001\n2 0 0 0 0 10.0 0.01\n3 0 0 0 0 2.0 0.001\n"
            "4 0 0 0 0 6.0 0.001\n5 0 0 0 0 10.0 0.001\n6 0 0 0 0 2.0 0.001\n");
  std::vector<std::string> chips;
  for (const std::string& line : linesOf(dir.read("run/genotypes.raw"))) {
    chips.push_back(line.substr(10, 10));
  }
  EXPECT_EQ(chips, (std::vector<std::string>{"         5", "         6", "         4", "         1",
                                             "         1"}));
  // The new chips hold every locus; ld keeps its panel.
  EXPECT_EQ(linesOf(dir.read("run/chromosome.data"))[2], "rs2 1 2 2 200 6 1 1 0 1 1 1");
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
       diag::kBedMagic},
      {"individual-major",
       [](const TempDir& d) {
         d.write("in.bed", std::string("\x6c\x1b\x00", 3) + std::string(8, 0));
       },
       {},
       diag::kBedMagic},
      {"bed too short",
       [](const TempDir& d) {
         d.write("in.bed", bedOf({"21055", "00000", "12020"}));
       },
       {},
       diag::kBedSize},
      {"bim line",
       [](const TempDir& d) { d.write("in.bim", "1 rs1 0 100 A\n"); },
       {},
       diag::kPlinkLine},
      {"unsorted",
       [](const TempDir& d) {
         d.write("in.bim",
                 "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t99\tA\tT\n"
                 "X\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n");
       },
       {},
       diag::kLociOrder},
      {"chromosome in two blocks",
       [](const TempDir& d) {
         d.write("in.bim",
                 "1\trs1\t0\t100\tA\tG\nX\trs2\t0\t200\tA\tT\n"
                 "1\trs3\t0\t300\tC\tT\nX\t.\t0\t60\tG\tA\n");
       },
       {},
       diag::kLociOrder},
      {"duplicate animal",
       [](const TempDir& d) {
         d.write("in.fam",
                 "F1 a 0 0 2 -9\nF2 b 0 0 2 -9\nF3 a 0 0 1 -9\nF4 c 0 0 0 -9\n"
                 "F5 d 0 0 1 -9\n");
       },
       {},
       diag::kDuplicateAnimal},
      {"no .bed",
       [](const TempDir& d) { std::filesystem::remove(d.file("in.bed")); },
       {},
       diag::kImportInput},
      {"unknown animal",
       [](const TempDir& d) { d.write("of.txt", "nobody default\n"); },
       {"--chip-of", "of.txt"},
       diag::kUnknownName},
      {"unknown chip",
       [](const TempDir& d) { d.write("of.txt", "cow_a hd\n"); },
       {"--chip-of", "of.txt"},
       diag::kUnknownName},
      {"unknown locus",
       [](const TempDir& d) { d.write("p.txt", "rs1\nrs99\n"); },
       {"--panel", "default=p.txt"},
       diag::kUnknownName},
      {"bad depth",
       [](const TempDir& d) { d.write("dp.txt", "cow_a 40\n"); },
       {"--depth-of", "dp.txt"},
       diag::kUnknownName},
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
      // 126, 127 and 128 + a signal number are the shell's (130: Ctrl-C).
      EXPECT_LT(result.exitStatus, 126) << c.what;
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
  EXPECT_EQ(refused.exitStatus, diag::kRunPresent) << refused.err;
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

// Every file and link under `folder`, by path below it: contents, links as their targets.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + std::filesystem::read_symlink(entry).string();
    } else if (entry.is_regular_file()) {
      files[name] = readFile(entry.path().string());
    }
  }
  return files;
}

TEST(ImportTest, NoInputIsAFileOfTheRunItReplaces) {
  const bool vcf = import::vcfSupported();
  // Each case starts from the small PLINK files, a VCF of the same animals in data.vcf and a
  // folder run holding an old run; `change` adds the files and links the case needs.
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> args;
    int status;
    bool needsVcf;
  };
  auto copyTo = [](const std::string& from, const std::string& to) {
    return [from, to](const TempDir& d) { d.write(to, d.read(from)); };
  };
  auto link = [](const std::string& target, const std::string& name) {
    return
        [target, name](const TempDir& d) { std::filesystem::create_symlink(target, d.file(name)); };
  };
  const std::vector<Case> cases = {
      {"truth VCF of the run",
       copyTo("data.vcf", "run/truth.vcf.gz"),
       {"--vcf", "run/truth.vcf.gz", "--out", "run", "--force"},
       diag::kOutputIsInput,
       true},
      {"without --force",
       copyTo("data.vcf", "run/truth.vcf.gz"),
       {"--vcf", "run/truth.vcf.gz", "--out", "run"},
       diag::kOutputIsInput,
       true},
      {"haplotypes of a population",
       copyTo("data.vcf", "run/haplotypes.vcf"),
       {"--vcf", "run/haplotypes.vcf", "--out", "run", "--force"},
       diag::kOutputIsInput,
       true},
      {"the folder by another path",
       copyTo("data.vcf", "run/sequences.vcf"),
       {"--vcf", "run/sequences.vcf", "--out", "./run/../run", "--force"},
       diag::kOutputIsInput,
       true},
      {"the folder through a link",
       [=](const TempDir& d) {
         copyTo("data.vcf", "run/truth.vcf.gz")(d);
         link("run", "alias")(d);
       },
       {"--vcf", "run/truth.vcf.gz", "--out", "alias", "--force"},
       diag::kOutputIsInput,
       true},
      {"a link to a run file",
       [=](const TempDir& d) {
         copyTo("data.vcf", "run/truth.vcf.gz")(d);
         link("run/truth.vcf.gz", "mine.vcf")(d);
       },
       {"--vcf", "mine.vcf", "--out", "run", "--force"},
       diag::kOutputIsInput,
       true},
      {"a run file that is a link to the input",
       link("../data.vcf", "run/truth.vcf.gz"),
       {"--vcf", "run/truth.vcf.gz", "--out", "run", "--force"},
       diag::kOutputIsInput,
       true},
      {".fam leading to the run's animals.txt",
       [=](const TempDir& d) {
         copyTo("in.fam", "run/animals.txt")(d);
         std::filesystem::remove(d.file("in.fam"));
         link("run/animals.txt", "in.fam")(d);
       },
       {"--bfile", "in", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {".bim with a second name in the run",
       [](const TempDir& d) {
         std::filesystem::create_hard_link(d.file("in.bim"), d.file("run/sites.txt"));
       },
       {"--bfile", "in", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {".bed as the run's reads",
       [=](const TempDir& d) {
         for (const char* ext : {".bed", ".bim", ".fam"}) {
           copyTo(std::string("in") + ext, std::string("run/sequences") + ext)(d);
         }
         std::filesystem::remove(d.file("run/sequences.readdepth"));
         std::filesystem::create_hard_link(d.file("run/sequences.bed"),
                                           d.file("run/sequences.readdepth"));
       },
       {"--bfile", "run/sequences", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {"--chip-of file of the run",
       [](const TempDir& d) { d.write("run/pedigree.txt", "cow_a default\n"); },
       {"--bfile", "in", "--chip-of", "run/pedigree.txt", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {"--depth-of file of the run",
       [](const TempDir& d) { d.write("run/vorlanth.options", "cow_a 2\n"); },
       {"--bfile", "in", "--depth-of", "run/vorlanth.options", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {"--panel file of the run",
       [](const TempDir& d) { d.write("run/simseed", "rs1\n"); },
       {"--bfile", "in", "--panel", "default=run/simseed", "--out", "run", "--force"},
       diag::kOutputIsInput,
       false},
      {"--out names the input",
       [](const TempDir&) {},
       {"--vcf", "data.vcf", "--out", "data.vcf", "--force"},
       diag::kOpenFailure,
       true},
  };
  for (const Case& c : cases) {
    if (c.needsVcf && !vcf) continue;
    TempDir dir;
    writeSmallPlink(dir);
    dir.write("data.vcf",
              "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tcow_a\tcow_b\n"
              "1\t100\trs1\tG\tA\t.\t.\t.\tGT\t0/1\t1/1\n");
    std::filesystem::create_directory(dir.file("run"));
    dir.write("run/genotypes.raw", "old\n");
    dir.write("run/sequences.readdepth", "old reads\n");
    c.change(dir);
    const auto before = treeOf(dir.path());
    const auto result = importRun(dir, c.args);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.err;
    EXPECT_NE(result.exitStatus, 0) << c.what;
    EXPECT_TRUE(result.err.starts_with("zevrik: severe (" + std::to_string(c.status) + "): "))
        << c.what << ": " << result.err;
    EXPECT_TRUE(treeOf(dir.path()) == before) << c.what << ": a file was changed";
  }

  // An input in the folder under a name that is no run file's stays, and is read.
  if (!vcf) return;
  TempDir dir;
  std::filesystem::create_directory(dir.file("run"));
  dir.write("run/genotypes.raw", "old\n");
  const std::string data =
      "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tcow_a\n1\t100\trs1\tG\tA\t.\t.\t.\t"
      "GT\t0/1\n";
  dir.write("run/chip.vcf", data);
  const auto replaced = importRun(dir, {"--vcf", "run/chip.vcf", "--out", "run", "--force"});
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(dir.read("run/chip.vcf"), data);
  EXPECT_EQ(dir.read("run/genotypes.raw"), "         1         1         1 1\n");
}

TEST(ImportVcfTest, CallsAreReadAsTheyAreOrRefused) {
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  struct Case {
    std::string what;
    std::string gtType;  // of the ##FORMAT line of GT
    std::string alt;
    std::string format;
    std::string calls;  // of samples s1 and s2, tab-separated
    int status;
    std::string genotypes;  // genotypes.raw's characters for s1 and s2, when imported
    std::string context;    // in the diagnostic, when refused
  };
  const std::vector<Case> cases = {
      {"diploid", "String", "G", "GT", "0/1\t1/1", 0, "12", ""},
      {"phased", "String", "G", "GT", "1|0\t0|0", 0, "10", ""},
      {"haploid, as males on X", "String", "G", "GT", "1\t0", 0, "20", ""},
      {"haploid beside diploid", "String", "G", "GT", "0/1\t1", 0, "12", ""},
      {"an allele missing", "String", "G", "GT", "./1\t.", 0, "55", ""},
      {"GT after another field", "String", "G", "DP:GT", "3:0/1\t4:1/1", 0, "12", ""},
      {"no GT in the record", "String", "G", "DP", "3\t4", 0, "55", ""},
      {"triploid", "String", "G", "GT", "1/1/1\t0/1", diag::kVcfCall, "",
       "record 1 (1:100), sample 1 \"s1\": GT \"1/1/1\": 3 alleles"},
      {"three alleles, one ALT copy", "String", "G", "GT", "0/1\t0/0/1", diag::kVcfCall, "",
       "record 1 (1:100), sample 2 \"s2\": GT \"0/0/1\": 3 alleles"},
      {"phased triploid", "String", "G", "GT", "0|1|1\t0/1", diag::kVcfCall, "",
       "sample 1 \"s1\": GT \"0|1|1\""},
      {"allele beyond ALT", "String", "G", "GT", "0/1\t0/2", diag::kVcfCall, "",
       "record 1 (1:100), sample 2 \"s2\": GT \"0/2\": allele 2 in a record of 1 ALT allele"},
      {"ALT copy where ALT is missing", "String", ".", "GT", "0/1\t0/0", diag::kVcfCall, "",
       "sample 1 \"s1\": GT \"0/1\": allele 1 in a record of 0 ALT alleles"},
      {"GT declared an integer", "Integer", "G", "GT", "1\t0", diag::kVcfImport, "",
       "GT with another type than String"},
      {"GT declared a real", "Float", "G", "GT", "1\t0", diag::kVcfImport, "",
       "GT with another type than String"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(
        "in.vcf",
        "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=" + c.gtType +
            ",Description=\"\">\n##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n1\t100\trs1\tA\t" +
            c.alt + "\t.\t.\t.\t" + c.format + "\t" + c.calls + "\n");
    const auto result = importRun(dir, {"--vcf", "in.vcf", "--out", "run"});
    EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.err;
    EXPECT_LT(result.exitStatus, 126) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(dir.read("run/genotypes.raw"),
                "         1         1         1 " + c.genotypes.substr(0, 1) +
                    "\n         2         1         1 " + c.genotypes.substr(1, 1) + "\n")
          << c.what;
    } else {
      EXPECT_TRUE(result.err.starts_with("zevrik: severe (" + std::to_string(c.status) + "): "))
          << c.what << ": " << result.err;
      EXPECT_NE(result.err.find(c.context), std::string::npos) << c.what << ": " << result.err;
      EXPECT_FALSE(dir.exists("run")) << c.what;
    }
  }
}

// A BCF's records carry their own sample count: one that is not the header's is refused, as
// bcftools refuses it, instead of giving the calls to the wrong samples.
TEST(ImportVcfTest, BcfRecordsOfAnotherSampleCountAreRefused) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  TempDir dir;
  dir.write("three.vcf",
            "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"\">\n"
            "##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n"
            "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n");
  // Uncompressed BCF (a name without .bcf, which bcftools would compress): "BCF\2\2", the header's
  // length (32 bits, little-endian), its text.
  const auto made = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir,
                                 {"view", "-Ou", "-o", "three.ubcf", "three.vcf"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string bcf = dir.read("three.ubcf");
  ASSERT_TRUE(bcf.starts_with(std::string("BCF\2\2", 5)));
  const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bcf[5])) |
                      static_cast<std::size_t>(static_cast<unsigned char>(bcf[6])) << 8 |
                      static_cast<std::size_t>(static_cast<unsigned char>(bcf[7])) << 16 |
                      static_cast<std::size_t>(static_cast<unsigned char>(bcf[8])) << 24;
  const std::string text = bcf.substr(9, length);
  ASSERT_NE(text.find("\ta\tb\tc\n"), std::string::npos);
  for (const auto& [samples, count] : {std::pair<std::string, int>{"\ta\tb\n", 2},
                                       std::pair<std::string, int>{"\ta\tb\tc\td\n", 4}}) {
    std::string header = text;
    header.replace(header.find("\ta\tb\tc\n"), 7, samples);
    std::string patched = bcf.substr(0, 5);
    for (int k = 0; k < 4; ++k) patched += static_cast<char>((header.size() >> (8 * k)) & 0xff);
    patched += header + bcf.substr(9 + length);
    dir.write("patched.bcf", patched);
    const auto result = importRun(dir, {"--vcf", "patched.bcf", "--out", "run"});
    EXPECT_EQ(result.exitStatus, diag::kVcfImport) << count << ": " << result.err;
    EXPECT_NE(result.err.find("record 1 (1:100): 3 samples, the header " + std::to_string(count)),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(dir.exists("run"));
  }
  // The file as bcftools wrote it is read.
  const auto whole = importRun(dir, {"--vcf", "three.ubcf", "--out", "run"});
  ASSERT_EQ(whole.exitStatus, 0) << whole.err;
  EXPECT_EQ(dir.read("run/genotypes.raw"),
            "         1         1         1 1\n         2         1         1 2\n"
            "         3         1         1 0\n");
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
  EXPECT_EQ(refused.exitStatus, diag::kMultiAllelic) << refused.err;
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
      {"missing.vcf", "", diag::kImportInput},
      {"duplicate.vcf", duplicate, diag::kDuplicateAnimal},
      {"nogt.vcf", noGt, diag::kVcfImport},
      {"unsorted.vcf", unsorted, diag::kLociOrder},
      {"text.vcf", "not a VCF\n", diag::kVcfImport}};
  for (const auto& [file, content, status] : refusals) {
    if (!content.empty()) dir.write(file, content);
    const auto result = importRun(dir, {"--vcf", file, "--out", "run3"});
    EXPECT_EQ(result.exitStatus, status) << file << ": " << result.err;
    EXPECT_LT(result.exitStatus, 126) << file;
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

// The data lines of a VCF handed to `edit` as fields with their index; the header as it was.
std::string editRecords(const std::string& vcf,
                        const std::function<void(int, std::vector<std::string>&)>& edit) {
  std::string out;
  int index = 0;
  for (const std::string& line : linesOf(vcf)) {
    if (line.starts_with("#")) {
      out += line + "\n";
      continue;
    }
    std::vector<std::string> fields = tabFields(line);
    edit(index++, fields);
    for (std::size_t f = 0; f < fields.size(); ++f) out += (f > 0 ? "\t" : "") + fields[f];
    out += '\n';
  }
  return out;
}

// Sites that vorlanth-vcf could not export are refused at import, naming the .bim line or the
// VCF record, so that no imported run is one the other programs refuse.
TEST(ImportRunSitesTest, SitesTheRunsProgramsRefuseAreRefusedAtImport) {
  const std::vector<std::tuple<std::string, std::string, std::string>> bimCases = {
      // what, the .bim (four loci of the small PLINK files), the context
      {"two equal alleles",
       "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\tT\tT\nX\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n",
       "line 2 (1:200): alleles \"T\" and \"T\""},
      {"position 0",
       "1\trs1\t0\t0\tA\tG\n1\trs2\t0\t200\t0\tT\nX\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n",
       "line 1 (1:0): position 0"},
      {"indel codes",
       "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\t0\tT\nX\trs3\t0\t50\tI\tD\nX\t.\t0\t60\tG\tA\n",
       "line 3 (X:50): alleles \"D\" and \"I\""},
      {"numeric allele codes",
       "1\trs1\t0\t100\t1\t2\n1\trs2\t0\t200\t0\tT\nX\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n",
       "line 1 (1:100): alleles \"2\" and \"1\""},
      {"N beside a missing allele",
       "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\t0\tN\nX\trs3\t0\t50\tC\tT\nX\t.\t0\t60\tG\tA\n",
       "line 2 (1:200): alleles \"N\" and \".\""},
      {"chromosome that is no contig name",
       "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\t0\tT\nchr<X>\trs3\t0\t50\tC\tT\n"
       "chr<X>\t.\t0\t60\tG\tA\n",
       "line 3 (chr<X>:50): chromosome \"chr<X>\" cannot be a VCF contig name"},
  };
  for (const auto& [what, bim, context] : bimCases) {
    TempDir dir;
    writeSmallPlink(dir);
    dir.write("in.bim", bim);
    const auto result = importRun(dir, {"--bfile", "in", "--out", "run"});
    EXPECT_EQ(result.exitStatus, diag::kRunSite) << what << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with("zevrik: severe (" + std::to_string(diag::kRunSite) +
                                       "): locus cannot be written as a run site, unit 81, file "))
        << what << ": " << result.err;
    EXPECT_NE(result.err.find(context), std::string::npos) << what << ": " << result.err;
    EXPECT_FALSE(dir.exists("run")) << what;
  }
  if (!import::vcfSupported()) return;
  const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>>
      vcfCases = {
          // what, POS, REF, ALT of the second record, the context
          {"two equal alleles", "200", "A", "A", "record 2 (1:200): alleles \"A\" and \"A\""},
          {"a spanning deletion", "200", "A", "*", "record 2 (1:200): alleles \"A\" and \"*\""},
          {"a symbolic ALT, which cannot be REF", "200", "A", "<DEL>",
           "record 2 (1:200): alleles \"A\" and \"<DEL>\""},
          {"a symbolic REF", "200", "<DEL>", "A", "alleles \"<DEL>\" and \"A\""},
      };
  for (const auto& [what, pos, ref, alt, context] : vcfCases) {
    TempDir dir;
    dir.write("in.vcf",
              "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n"
              "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\n1\t" +
                  pos + "\trs2\t" + ref + "\t" + alt + "\t.\t.\t.\tGT\t0/1\n");
    const auto result = importRun(dir, {"--vcf", "in.vcf", "--out", "run"});
    EXPECT_EQ(result.exitStatus, diag::kRunSite) << what << ": " << result.err;
    EXPECT_NE(result.err.find(context), std::string::npos) << what << ": " << result.err;
    EXPECT_FALSE(dir.exists("run")) << what;
  }
}

// Odd but legal inputs: every run imported from them is simulated, checked, exported and scored.
TEST(ImportRunSitesTest, OddButLegalInputsGiveRunsEveryProgramTakes) {
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> write;
    std::vector<std::string> args;  // of the import, before --out run
  };
  // Names of samples, chromosomes and sites that are printable but not plain.
  auto oddNames = [](const TempDir& d) {
    std::string vcf = randomVcf(40, 400, 21);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"cow_A1000", "a.b-c_1"}, {"cow_B1001", "x:y"},    {"cow_C1002", "p|q"},
        {"cow_D1003", "#7"},      {"cow_E1004", "NA"},     {"cow_F1005", "cow/5"},
        {"cow_G1006", "F1_2=3"},  {"cow_H1007", "O'Neil"}, {"scaffold_7", "chrUn_KI270302v1"},
        {"ID=X>", "ID=MT>"}};
    for (const auto& [from, to] : names) vcf.replace(vcf.find(from), from.size(), to);
    vcf = editRecords(vcf, [](int i, std::vector<std::string>& f) {
      if (f[0] == "X") f[0] = "MT";
      if (f[0] == "scaffold_7") f[0] = "chrUn_KI270302v1";
      if (i % 7 == 1) f[2] = "rs;" + std::to_string(i) + ",b";  // separators in ids
      if (i % 11 == 2) f[2] = ".";
      if (i == 5 || i == 6) f[2] = "dup";  // one id twice
      if (i == 100) f[1] = "1";            // first of chromosome 2
      if (i == 199) f[1] = "2147483647";   // last of chromosome 2
      if (i == 8) f[1] = "1259";           // the position of the locus before
      if (i % 13 == 4 && f[4] != ".") {    // lower case, several bases
        f[3] = i % 2 == 0 ? std::string(1, static_cast<char>(f[3][0] | 0x20)) : f[3] + "AT";
      }
      if (i == 40) f[3] = "N";
      if (f[0] == "MT") {  // haploid calls, as VCF writes them for males
        for (std::size_t s = 9; s < f.size(); s += 3) {
          f[s] = f[s] == "0/0" ? "0" : f[s] == "1/1" ? "1" : f[s] == "./." ? "." : f[s];
        }
      }
    });
    d.write("in.vcf", vcf);
  };
  // PLINK files with blanks and carriage returns, families, missing and numeric-looking fields.
  auto oddPlink = [](const TempDir& d) {
    std::mt19937 bits(5);
    std::string fam;
    for (int a = 0; a < 40; ++a) {
      fam += "FAM" + std::to_string(a % 3) + (a % 2 == 0 ? " " : "\t") + "id-" + std::to_string(a) +
             "_x 0 0 " + std::to_string(a % 3) + " -9\r\n";
    }
    d.write("in.fam", fam);
    std::string bim;
    std::vector<std::string> rows;
    const char* chromosomes[] = {"0", "26", "XY", "Un"};
    for (int i = 0; i < 400; ++i) {
      const bool mono = i % 9 == 4;
      const bool empty = i % 50 == 7;  // both alleles missing
      bim += std::string(chromosomes[i / 100]) + " snp" + std::to_string(i) + " " +
             std::to_string(i * 0.25) + "\t" + std::to_string(1 + 13 * i) + " " +
             (mono || empty ? "0" : "C") + " " + (empty ? "0" : "a") + "\n";
      std::string row;
      for (int a = 0; a < 40; ++a) {
        const unsigned r = bits() % 10;
        row += r == 0 ? '5' : mono ? '0' : static_cast<char>('0' + r % 3);
      }
      if (empty) row = std::string(40, '5');
      rows.push_back(row);
    }
    d.write("in.bim", bim);
    d.write("in.bed", bedOf(rows));
  };
  auto chips = [oddPlink](const TempDir& d) {
    oddPlink(d);
    std::string ld, depths, panel;
    for (int a = 0; a < 40; a += 4) ld += "id-" + std::to_string(a) + "_x ld\n";
    for (int a = 1; a < 40; a += 4) depths += "id-" + std::to_string(a) + "_x 0.5\n";
    for (int i = 0; i < 400; i += 3) panel += "snp" + std::to_string(i) + "\n";
    d.write("ld.txt", ld);
    d.write("depths.txt", depths);
    d.write("panel.txt", panel);
  };
  const std::vector<Case> cases = {
      {"odd names, places and alleles in a VCF", oddNames, {"--vcf", "in.vcf"}},
      {"odd PLINK files", oddPlink, {"--bfile", "in", "--seed", "-2147483648"}},
      {"chips, panels and depths",
       chips,
       {"--bfile", "in", "--chip", "hd=6:0.002", "--chip", "ld=2:0.01", "--panel", "ld=panel.txt",
        "--chip-of", "ld.txt", "--depth-of", "depths.txt", "--mode", "1"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.write(dir);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", "run"});
    const auto imported = importRun(dir, args);
    ASSERT_EQ(imported.exitStatus, 0) << c.what << ": " << imported.err;
    if (c.args[0] == "--vcf") {  // the odd names are the run's names
      EXPECT_NE(dir.read("run/animals.txt").find("\tO'Neil\t"), std::string::npos);
      for (const char* site : {"\n9\t1\t1259\trs;8,b\t", "\n200\t2\t2147483647\t", "\tMT\t",
                               "\n19\t1\t1666\tsnp18\tA\tT\n"}) {
        EXPECT_NE(dir.read("run/sites.txt").find(site), std::string::npos) << site;
      }
    }
    const auto simulated = runProgramAt(VORLANTH_BINARY, dir, {"run"});
    EXPECT_EQ(simulated.exitStatus, 0) << c.what << ": " << simulated.err;
    const auto checked = runProgramAt(VORLANTH_QC_BINARY, dir, {"run"});
    EXPECT_EQ(checked.exitStatus, 0) << c.what << ": " << checked.out << checked.err;
    const auto exported = runProgramAt(
        VORLANTH_VCF_BINARY, dir, {"run", "-o", "run/sequences.vcf.gz", "--truth", "truth.vcf"});
    EXPECT_EQ(exported.exitStatus, 0) << c.what << ": " << exported.err;
    const auto scored = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--run", "run", "truth.vcf"});
    EXPECT_EQ(scored.exitStatus, 0) << c.what << ": " << scored.out << scored.err;
    EXPECT_NE(scored.out.find("Scored: 40 of 40 animals, 400 of 400 loci"), std::string::npos)
        << c.what << ": " << scored.out;
    EXPECT_NE(scored.out.find("\nconcordance                        1.000000\n"), std::string::npos)
        << c.what << ": " << scored.out;
  }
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
