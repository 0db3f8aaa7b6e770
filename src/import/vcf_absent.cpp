// Built without htslib: no VCF reader. The command line refuses --vcf before this is reached.
#include <stdexcept>

#include "import/import.h"

namespace vorlanth::import {

bool vcfSupported() { return false; }

void readVcf(const std::string&, ImportedData&) {
  throw std::logic_error("vorlanth-import was built without htslib");
}

}  // namespace vorlanth::import
