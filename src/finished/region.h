// A region of the genome as a user names it on a command line: a chromosome by the name the
// run's sites give it ("7", "X", "chr12"), alone or with a range of positions, "7:1000-2000"
// (1-based, both ends included, as bcftools and tabix read a region). vorlanth-vcf writes the
// loci of one region, vorlanth-eval scores them, so that a study can impute and score one
// chromosome per job.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vorlanth {

struct Region {
  std::string chromosome;
  std::int64_t from = 1;
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

// "CHR", "CHR:FROM-TO" or "CHR:FROM-" (to the end). A name that holds ':' itself is read as a
// whole name unless what follows its last ':' is a range. "" when the text is a region (then
// in `region`), else why not.
std::string parseRegion(std::string_view text, Region& region);

inline bool inRegion(const Region& region, std::string_view chromosome, std::int64_t position) {
  return chromosome == region.chromosome && position >= region.from && position <= region.to;
}

// The region as it was written, for messages: "7" or "7:1000-2000".
std::string regionText(const Region& region);

}  // namespace vorlanth
