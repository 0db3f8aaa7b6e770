// A build without htslib reads text matrices only: a VCF/BCF result is a usage error.
#include "eval/eval.h"

namespace vorlanth::eval {

std::unique_ptr<ResultReader> openVcfResult(const std::string&, const RunView&,
                                            const std::vector<std::int32_t>&, int) {
  return nullptr;
}

bool vcfReaderBuilt() { return false; }

}  // namespace vorlanth::eval
