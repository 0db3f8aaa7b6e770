// The sites an import may write, in a build without vorlanth-vcf (whose allele and contig rules
// are not here to apply): a position of 0 and two alleles that are one are refused still.
#include <string>

#include "import/import.h"

namespace vorlanth::import {

std::string runSiteProblem(std::string_view, const Site& site) {
  if (site.position < 1) {
    return "position " + std::to_string(site.position) + ": VCF positions start at 1";
  }
  if (site.ref == site.alt && site.ref != ".") {
    return "alleles \"" + shownText(site.ref) + "\" and \"" + shownText(site.alt) + "\" are one";
  }
  return "";
}

}  // namespace vorlanth::import
