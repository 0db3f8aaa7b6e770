// reads.model, the optional read model of a run directory: one setting a line, "name value",
// "#" starting a comment; a name not given keeps its neutral value. Read by the run sequence
// (when the file exists; it is never created), by vorlanth-qc, and by the programs that write
// runs (to check a model before copying it in).
#pragma once

#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "rundir/rundir.h"

namespace vorlanth {

struct TextStream;

inline constexpr int kReadModelUnit = runfile::kReadModel;
inline constexpr std::string_view kReadModelName = "reads.model";

// The settings, at their neutral values (see README, "Read model", for meanings and ranges).
struct ReadModel {
  float animalDepthCv = 0.0f;          // animal_depth_cv, 0 to 10
  float locusDepthCv = 0.0f;           // locus_depth_cv, 0 to 10
  float depthOverdispersion = 0.0f;    // depth_overdispersion d, 0 to 100
  float refBias = 0.5f;                // ref_bias, 0 to 1
  float alleleIcc = 0.0f;              // allele_icc, 0 to 0.9
  float errorSd = 0.0f;                // error_sd, 0 to 0.5 (excluded)
  std::int32_t haploidChromosome = 0;  // haploid_chromosome: a chromosome number, or none (0)
  // Animal ids of the males (pedigree.txt sex 1), sorted; read only with a haploid chromosome.
  std::vector<std::int32_t> males;
};

// Reads the settings to the end of the stream: stop 102 for an unknown or repeated name, 103 for
// a value that is not a number in its range, each naming the line.
ReadModel readReadModel(TextStream& stream);

// pedigree.txt ("id sire dam sex generation", blank-separated, sex 1 for a male): the ids of the
// males, sorted. Stop 103 naming a line that does not start with four integers.
std::vector<std::int32_t> readMaleIds(TextStream& pedigree);

// Whether any setting leaves its neutral value.
bool readModelInUse(const ReadModel& model);

// The text of the model file at `path`, checked as a run checks reads.model (stop 120 when it
// does not exist, 102 and 103 as readReadModel): what vorlanth-population and vorlanth-import
// copy into the run they write.
std::string checkedReadModelCopy(const std::string& path);

}  // namespace vorlanth
