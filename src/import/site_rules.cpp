// The sites an import may write: those that vorlanth-vcf takes from sites.txt, checked by its own
// rules so that a run is refused when imported, not when exported.
#include <string>

#include "import/import.h"
#include "vcf/vcf.h"

namespace vorlanth::import {

std::string runSiteProblem(std::string_view chromosome, const Site& site) {
  if (!vcf::isContigName(chromosome)) {
    return "chromosome \"" + shownText(chromosome) + "\" cannot be a VCF contig name";
  }
  if (site.position < 1) {
    return "position " + std::to_string(site.position) + ": VCF positions start at 1";
  }
  // Either allele may be the counted one (vorlanth-vcf --counted), so each must be a REF and
  // an ALT; a missing allele is written N as REF, <OTHER> as ALT.
  for (const bool altCounted : {true, false}) {
    std::string ref = altCounted ? site.ref : site.alt;
    std::string alt = altCounted ? site.alt : site.ref;
    if (ref == ".") ref = vcf::kUnnamedRef;
    if (alt == ".") alt = vcf::kUnnamedAllele;
    if (!vcf::isBaseAllele(ref) || !vcf::isAltAllele(alt) || ref == alt) {
      return "alleles \"" + shownText(site.ref) + "\" and \"" + shownText(site.alt) +
             "\" are not two alleles of A, C, G, T, N (or . for a missing one)";
    }
  }
  return "";
}

}  // namespace vorlanth::import
