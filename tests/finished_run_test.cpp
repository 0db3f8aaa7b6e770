// The finished-run reader: the tables a run directory may hold (animals.txt, sites.txt), line by
// line, and the record files against the animal table.
#include "finished/finished_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::genotypeLine;
using testing_support::runProgram;
using testing_support::StreamFixture;
using testing_support::TempDir;

// One row of a table-driven test. The text is the whole content of the file, and says is a part of
// the context that the stop must carry. An empty says sends the row to the branch that compares
// values, so a bad table needs a non-empty one.
struct TableCase {
  const char* what;
  std::string text;
  const char* says;  // "" for a table that reads
};

TEST(FinishedRunTablesTest, AnimalTableLines) {
  const std::string header = "id\tfamily\tname\tchip\tn\n";
  // Each bad row breaks one thing, so the part of the message it looks for shows which check
  // stopped the read. The id 2147483648 is one more than a signed 32-bit integer can hold.
  const TableCase cases[] = {
      {"good", header + "1\tFAM7\tA1001\t1\t50000\n2\t0\tB-2\t2\t10\n", ""},
      {"header only", header, ""},
      {"wrong header", "id\tfam\tname\tchip\tn\n", "the first line must be"},
      {"blank-separated header", "id family name chip n\n", "the first line must be"},
      {"no header", "", "the first line must be"},
      {"four fields", header + "1\tFAM7\tA1001\t1\n", "expected 5 tab-separated fields, found 4"},
      {"six fields", header + "1\tF\tA\t1\t5\t9\n", "expected 5 tab-separated fields, found 6"},
      {"a blank in a name", header + "1\tF\tA 1\t1\t5\n", "an empty field or one with blanks"},
      {"an empty family", header + "1\t\tA\t1\t5\n", "an empty field"},
      {"a control byte", header + "1\tF\tA\x01\t1\t5\n", "control bytes"},
      {"a letter in the id", header + "1x\tF\tA\t1\t5\n", "id, chip and n must be integers"},
      {"a decimal n", header + "1\tF\tA\t1\t5.0\n", "id, chip and n must be integers"},
      {"an id beyond 32 bits", header + "2147483648\tF\tA\t1\t5\n",
       "id, chip and n must be integers"},
  };
  for (const TableCase& c : cases) {
    StreamFixture file(c.text, 62, "animals.txt");
    if (std::string(c.says).empty()) {
      const std::vector<AnimalEntry> animals = readAnimalTable(file.stream);
      // Two rows have an empty says. The header-only text is exactly as long as the header, so it
      // goes to the else branch and must give an empty vector, not a stop.
      if (c.text.size() > header.size()) {
        // The assertion ends the test here, because the lines below index both entries.
        ASSERT_EQ(animals.size(), 2u) << c.what;
        EXPECT_EQ(animals[0].id, 1);
        EXPECT_EQ(animals[0].family, "FAM7");
        EXPECT_EQ(animals[0].name, "A1001");
        EXPECT_EQ(animals[0].chip, 1);
        EXPECT_EQ(animals[0].genotypeCount, 50000);
        std::string line;
        const AnimalEntry& b = animals[1];
        // The second entry is written back and must equal its input line byte for byte, tabs and
        // newline included. This ties the writer to the format the reader takes.
        appendAnimalLine(line, b.id, b.family, b.name, b.chip, b.genotypeCount);
        EXPECT_EQ(line, "2\t0\tB-2\t2\t10\n");
      } else {
        EXPECT_TRUE(animals.empty()) << c.what;
      }
      continue;
    }
    const RunStop stop = expectStop([&] { readAnimalTable(file.stream); });
    EXPECT_EQ(stop.number, diag::kReadCodeRecord) << c.what;
    EXPECT_NE(stop.context.find(c.says), std::string::npos) << c.what << ": " << stop.context;
    // The context opens with the line number even for the empty file, which has no line to show.
    EXPECT_TRUE(stop.context.starts_with("  line ")) << c.what << ": " << stop.context;
  }
}

TEST(FinishedRunTablesTest, SiteTableLines) {
  const std::string header = "locus\tchrom\tpos\tid\tref\talt\n";
  // The second locus of the good table has chromosome X, position 0 and dots for id and ref, and
  // all of these must read as ordinary values. The position 5e3 is refused although it denotes a
  // whole number.
  const TableCase cases[] = {
      {"good", header + "1\t1\t12345\trs123\tG\tA\n2\tX\t0\t.\t.\tT\n", ""},
      {"wrong header", "locus\tchr\tpos\tid\tref\talt\n", "the first line must be"},
      {"five fields", header + "1\t1\t5\trs1\tG\n", "expected 6 tab-separated fields, found 5"},
      {"a blank in an id", header + "1\t1\t5\trs 1\tG\tA\n", "an empty field or one with blanks"},
      {"loci out of order", header + "2\t1\t5\trs1\tG\tA\n", "locus numbers must run 1, 2, 3"},
      {"a locus that is no number", header + "one\t1\t5\trs1\tG\tA\n",
       "locus numbers must run 1, 2, 3"},
      {"a position that is no integer", header + "1\t1\t5e3\trs1\tG\tA\n",
       "the position must be an integer"},
  };
  for (const TableCase& c : cases) {
    StreamFixture file(c.text, 63, "sites.txt");
    if (std::string(c.says).empty()) {
      const std::vector<SiteEntry> sites = readSiteTable(file.stream);
      // Unlike the animal test, this expects two entries from any row that reads, so a header-only
      // row would fail here.
      ASSERT_EQ(sites.size(), 2u) << c.what;
      EXPECT_EQ(sites[0].chromosome, "1");
      EXPECT_EQ(sites[0].position, 12345);
      EXPECT_EQ(sites[0].id, "rs123");
      EXPECT_EQ(sites[0].ref, "G");
      EXPECT_EQ(sites[0].alt, "A");
      std::string line;
      const SiteEntry& b = sites[1];
      // The locus number is passed separately. Loci must run 1, 2, 3, so the entry at index 1 is
      // locus 2.
      appendSiteLine(line, 2, b.chromosome, b.position, b.id, b.ref, b.alt);
      EXPECT_EQ(line, "2\tX\t0\t.\t.\tT\n");
      continue;
    }
    const RunStop stop = expectStop([&] { readSiteTable(file.stream); });
    EXPECT_EQ(stop.number, diag::kReadCodeRecord) << c.what;
    EXPECT_NE(stop.context.find(c.says), std::string::npos) << c.what << ": " << stop.context;
  }
}

// A run of three animals; animals.txt must list exactly its records, in order.
void writeThreeAnimalRun(const TempDir& dir) {
  dir.write("vorlanth.options", "0\n");
  dir.write("simseed", "seed\n4711\n");
  dir.write("chromosome.data",
            "label chromosome marker locus position nchips c1\nm1 1 1 1 0 1 1\nm2 1 2 2 0 1 1\n");
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 5.0 0.01\n");
  // Animals 11 and 12 have two genotypes and animal 13 has one. The id and n given here must agree
  // with a11, a12 and a13 in the test below.
  dir.write("genotypes.raw", genotypeLine(11, 1, 2, "01") + genotypeLine(12, 1, 2, "12") +
                                 genotypeLine(13, 1, 1, "2"));
}

TEST(FinishedRunTablesTest, RecordsAgainstTheAnimalTable) {
  const std::string header = "id\tfamily\tname\tchip\tn\n";
  const std::string a11 = "11\t0\tA\t1\t2\n", a12 = "12\t0\tB\t1\t2\n", a13 = "13\t0\tC\t1\t1\n";
  const TableCase cases[] = {
      {"the same animals", header + a11 + a12 + a13, ""},
      {"another id", header + a11 + "99\t0\tB\t1\t2\n" + a13,
       "is not the one animals.txt lists on its line 3"},
      {"another n", header + a11 + a12 + "13\t0\tC\t1\t2\n",
       "is not the one animals.txt lists on its line 4"},
      {"one animal fewer", header + a11 + a12, "animals.txt lists 2 animals, but the run has more"},
      {"one animal more", header + a11 + a12 + a13 + "14\t0\tD\t1\t1\n",
       "animals.txt lists 4 animals, but the run has 3 records"},
  };
  // The program runs once, and the rows then change only animals.txt, so a difference in the
  // outcome comes from the table alone.
  TempDir dir;
  writeThreeAnimalRun(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  // readFinishedRun enters the run directory: the test's own working directory comes back.
  const std::string here = std::filesystem::current_path();
  // The destructor also runs when an assertion leaves the test early. Since back is declared after
  // dir, it is destroyed first, and the working directory is restored before the destructor of dir
  // runs.
  struct Back {
    std::string to;
    ~Back() { std::filesystem::current_path(to); }
  } back{here};
  for (const TableCase& c : cases) {
    dir.write("animals.txt", c.text);
    // The whole reading sequence sits in one lambda, so a mismatch may stop it in any of the
    // calls: on opening, at a record or in the final check.
    auto readAll = [&] {
      const FinishedRun run = readFinishedRun(dir.path());
      RunRecords records = openRunRecords(run);
      std::vector<std::string> names;
      while (nextRecordPair(run, records)) {
        // The size of names before the push is the zero-based index of the current record: 0 for
        // animal 11, 1 for animal 12.
        names.push_back(animalName(run, names.size(), records.codes.head.animalId));
      }
      finishRunRecords(run, records);
      return names;
    };
    if (std::string(c.says).empty()) {
      EXPECT_EQ(readAll(), (std::vector<std::string>{"A", "B", "C"})) << c.what;
      continue;
    }
    const RunStop stop = expectStop(readAll);
    EXPECT_EQ(stop.number, diag::kReadCodeRecord) << c.what;
    EXPECT_NE(stop.context.find(c.says), std::string::npos) << c.what << ": " << stop.context;
  }
}

}  // namespace
}  // namespace vorlanth
