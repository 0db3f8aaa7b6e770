// vorlanth-eval's outputs: the report on standard output, the tab-separated tables (a header
// line, then one line per row; "NA" for an undefined figure, as R and pandas read it) and the
// SVG page.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "eval/eval.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

// Plain digits with no grouping, so that a table cell reads back as a number; textReport sends its
// counts through thousands instead.
std::string integer(std::int64_t value) { return std::to_string(value); }

// The shortest text that reads back as `value` ("0.01", "0.5").
std::string edgeText(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 leave room. to_chars writes
  // no terminating null, which is why the string is built from the pointer pair.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Bin b runs from the edge before it, or from 0 for the first, up to edges[b]: with edges 0.01,
// 0.05 and 0.5, bin 0 reads "0-0.01" and bin 2 "0.05-0.5". The index is not checked, so b must be
// below edges.size().
std::string binLabel(const std::vector<double>& edges, std::size_t b) {
  return (b == 0 ? std::string("0") : edgeText(edges[b - 1])) + "-" + edgeText(edges[b]);
}

// The truth's allele frequency folded to the rarer allele: 14 alternative alleles of 20 leave 6,
// hence "0.300000", and an even split of 10 gives "0.500000". A locus without alleles has no
// frequency, and returning early also keeps the division from a zero count.
std::string frequencyText(const LocusRow& row) {
  if (row.alleles == 0) return "NA";
  const std::int64_t minor =
      row.altAlleles * 2 <= row.alleles ? row.altAlleles : row.alleles - row.altAlleles;
  return figureText(static_cast<double>(minor) / static_cast<double>(row.alleles));
}

// A count of zero yields NaN, which figureText turns into "NA", so callers can pass a sum with
// nothing behind it without a test of their own.
double mean(double sum, std::int64_t count) {
  return count == 0 ? std::nan("") : sum / static_cast<double>(count);
}

// A line of tab-separated fields.
std::string row(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    // The tab depends on text already being in the line, not on the field's position, so the first
    // field must be non-empty for the columns to line up.
    if (!line.empty()) line += '\t';
    line += field;
  }
  line += '\n';
  return line;
}

// Columns for the report: the first left-aligned in `first` characters, the rest right-aligned
// in `width` each.
std::string columns(std::initializer_list<std::string> fields, int first, int width) {
  std::string line;
  bool leading = true;
  for (const std::string& field : fields) {
    const int room = leading ? first : width;
    // The size is cast to int before the subtraction so that a field wider than its room gives a
    // negative pad, not a huge unsigned one. Such a field is written whole and pushes the rest of
    // the line to the right. Width is counted in bytes, which equals characters only for ASCII.
    const int pad = room - static_cast<int>(field.size());
    if (leading) {
      line += field;
      if (pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
    } else {
      // This space comes on top of the width, so neighbouring columns stay apart even when a field
      // fills its room: "0.987654" in a width of 12 gets this space and 4 more.
      line += ' ';
      if (pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
      line += field;
    }
    leading = false;
  }
  line += '\n';
  return line;
}

}  // namespace

// Counts the scored loci with at least one comparison, and how many of them carry dosages.
// textReport and svgPage both name their r2 by this result, so the two outputs agree on whether it
// is a dosage or a hard-call figure.
DosageSites dosageSites(const Scores& scores) {
  DosageSites sites;
  for (const LocusRow& locus : scores.loci) {
    if (!locus.scored || locus.compared == 0) continue;
    ++sites.called;
    if (locus.dosages) ++sites.withDosages;
  }
  return sites;
}

// Six decimals, so 2/3 becomes "0.666667". NaN is caught first because printf would spell it in
// its own way, and the tables need a single mark for an undefined figure.
std::string figureText(double value) {
  if (std::isnan(value)) return "NA";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

// One name and value per line, each appended through the lambda below. The names stay the same for
// every result: dosage_r2 is written even when there are hard calls alone, where textReport
// changes its label.
std::string summaryTable(const Scores& scores) {
  const Tally& all = scores.overall;
  std::string table = row({"name", "value"});
  const auto line = [&](const char* name, const std::string& value) {
    table += row({name, value});
  };
  line("compared", integer(compared(all)));
  line("missing", integer(all.missing));
  line("missing_share", figureText(missingShare(all)));
  line("concordance", figureText(concordance(all)));
  line("concordance_0", figureText(concordanceAt(all, 0)));
  line("concordance_1", figureText(concordanceAt(all, 1)));
  line("concordance_2", figureText(concordanceAt(all, 2)));
  line("nonref_discordance", figureText(nonReferenceDiscordance(all)));
  // The mean of the per-locus values, each locus weighing the same; dosage_r2_pooled below is
  // instead a single r2 from one tally over the loci. The two can differ, and dosage_r2_loci says
  // how many loci the mean rests on.
  line("dosage_r2", figureText(mean(scores.r2Sum, scores.r2Loci)));
  line("dosage_r2_loci", integer(scores.r2Loci));
  line("dosage_r2_pooled", figureText(dosageR2(scores.pooledMinor)));
  line("iqs", figureText(mean(scores.iqsSum, scores.iqsLoci)));
  line("iqs_loci", integer(scores.iqsLoci));
  line("unmatched_samples", integer(scores.unmatchedSamples));
  line("unmatched_sites", integer(scores.unmatchedSites));
  line("repeated_sites", integer(scores.repeatedSites));
  line("swapped_sites", integer(scores.flippedSites));
  line("absent_animals", integer(scores.absentAnimals));
  line("absent_loci", integer(scores.absentLoci));
  line("truth_missing", integer(scores.truthMissing));
  return table;
}

// One row per edge, in the order of the edges. The per-bin vectors in scores are read at the same
// index without a check, so they must hold at least edges.size() entries. The pooled r2 comes from
// byBinMinor, while the concordance and discordance come from byBin.
std::string binTable(const Scores& scores, const std::vector<double>& edges) {
  std::string table =
      row({"bin", "maf_above", "maf_to", "loci", "compared", "missing", "concordance",
           "nonref_discordance", "r2_pooled", "r2_mean", "r2_loci", "iqs_mean"});
  for (std::size_t b = 0; b < edges.size(); ++b) {
    const Tally& tally = scores.byBin[b];
    table += row({binLabel(edges, b), b == 0 ? "0" : edgeText(edges[b - 1]), edgeText(edges[b]),
                  integer(scores.binLoci[b]), integer(compared(tally)), integer(tally.missing),
                  figureText(concordance(tally)), figureText(nonReferenceDiscordance(tally)),
                  figureText(dosageR2(scores.byBinMinor[b])),
                  figureText(mean(scores.binR2Sum[b], scores.binR2Loci[b])),
                  integer(scores.binR2Loci[b]),
                  figureText(mean(scores.binIqsSum[b], scores.binIqsLoci[b]))});
  }
  return table;
}

std::string animalTable(const Scores& scores, const RunView& view, const ReportContext& context) {
  std::string table = row(
      {"animal", "id", "chip", "compared", "missing", "concordance", "nonref_discordance", "r2"});
  for (std::size_t s = 0; s < context.scoredAnimals.size(); ++s) {
    // Two indexes are in play: s is the position among the scored animals and selects the tally,
    // while the value stored there selects the animal in the run. With scoredAnimals 4 and 7, s =
    // 1 pairs byAnimal[1] with animalNames[7]; mixing them up would credit figures to the wrong
    // animal.
    const auto animal = static_cast<std::size_t>(context.scoredAnimals[s]);
    const Tally& tally = scores.byAnimal[s];
    table += row({view.animalNames[animal], integer(view.animalIds[animal]),
                  integer(view.animalChips[animal]), integer(compared(tally)),
                  integer(tally.missing), figureText(concordance(tally)),
                  figureText(nonReferenceDiscordance(tally)), figureText(dosageR2(tally))});
  }
  return table;
}

// Walks scores.loci in step with the view's chrom, pos and id, which must run in the same order.
// The edges have to be those given to binTable for the bin labels of the two tables to match.
std::string locusTable(const Scores& scores, const RunView& view,
                       const std::vector<double>& edges) {
  std::string table = row({"locus", "chrom", "pos", "id", "maf", "bin", "compared", "missing",
                           "concordance", "r2", "iqs"});
  for (std::size_t l = 0; l < scores.loci.size(); ++l) {
    const LocusRow& locus = scores.loci[l];
    if (!locus.scored) continue;
    // Can be negative when the locus falls in no bin; the test below must come before the cast,
    // since a negative value made unsigned would index far outside the edges.
    const int bin = frequencyBin(edges, locus.altAlleles, locus.alleles);
    // The number is the locus's one-based place in the whole run, not among the rows written, so
    // skipped loci leave gaps: if only indexes 0 and 3 are scored, the rows are numbered 1 and 4.
    table += row({integer(static_cast<std::int64_t>(l + 1)), view.chrom[l], integer(view.pos[l]),
                  view.id[l], frequencyText(locus),
                  bin < 0 ? "NA" : binLabel(edges, static_cast<std::size_t>(bin)),
                  integer(locus.compared), integer(locus.missing), figureText(locus.concordance),
                  figureText(locus.r2), figureText(locus.iqs)});
  }
  return table;
}

// A row is written for every depth bin, even one with nothing compared. kDepthBinNames is read at
// the index of byDepth, so the two must keep the same order and length.
std::string depthTable(const Scores& scores) {
  std::string table =
      row({"depth", "compared", "missing", "concordance", "nonref_discordance", "r2"});
  for (std::size_t d = 0; d < scores.byDepth.size(); ++d) {
    const Tally& tally = scores.byDepth[d];
    table += row({std::string(kDepthBinNames[d]), integer(compared(tally)), integer(tally.missing),
                  figureText(concordance(tally)), figureText(nonReferenceDiscordance(tally)),
                  figureText(dosageR2(tally))});
  }
  return table;
}

std::string chipTable(const Scores& scores) {
  std::string table =
      row({"chip", "compared", "missing", "concordance", "nonref_discordance", "r2"});
  // Chips are numbered from 1 by their position, so byChip[0] is written as chip 1; textReport
  // numbers them in the same way.
  for (std::size_t c = 0; c < scores.byChip.size(); ++c) {
    const Tally& tally = scores.byChip[c];
    table += row({integer(static_cast<std::int64_t>(c + 1)), integer(compared(tally)),
                  integer(tally.missing), figureText(concordance(tally)),
                  figureText(nonReferenceDiscordance(tally)), figureText(dosageR2(tally))});
  }
  return table;
}

// Builds the whole report as one string: what was scored and what was left out, the headline
// figures, then the bins by frequency, depth and chip. The figures come from the same helpers as
// the tables, so both show the same values.
std::string textReport(const Scores& scores, const RunView& view, const ReportContext& context) {
  const Tally& all = scores.overall;
  std::string text = "vorlanth-eval: " + context.resultPath + "\n";
  text += "against the run in " + context.runDirectory + "\n\n";
  text += "Scored: " + thousands(static_cast<std::int64_t>(context.scoredAnimals.size())) + " of " +
          thousands(static_cast<std::int64_t>(view.animalNames.size())) + " animals, " +
          thousands(context.scoredLoci) + " of " +
          thousands(static_cast<std::int64_t>(view.id.size())) + " loci\n";
  text += "Not in the result: " + thousands(scores.absentAnimals) + " scored animals, " +
          thousands(scores.absentLoci) + " scored loci (their genotypes count as missing)\n";
  text += "Unmatched in the result: " + thousands(scores.unmatchedSamples) + " samples, " +
          thousands(scores.unmatchedSites) + " sites (" + thousands(scores.repeatedSites) +
          " repeated); " + thousands(scores.flippedSites) +
          " sites with REF and ALT swapped, read turned\n";
  text += "Not scored: " + thousands(scores.truthMissing) +
          " animal-loci whose truth is missing (\"5\")\n";
  const DosageSites sites = dosageSites(scores);
  const bool hard = sites.hardCallsAlone();
  if (hard) {
    text += "Dosages: none; the result holds hard calls alone (GT), so r2 is that of the calls\n";
  } else if (sites.withDosages < sites.called) {
    // Reached only for a mixed result, for example 60 loci with dosages of 100 called. When the
    // counts are equal no line about dosages is printed.
    text += "Dosages: given at " + thousands(sites.withDosages) + " of " + thousands(sites.called) +
            " scored loci; the others hold hard calls alone (GT), their r2 that of the calls\n";
  }
  text += "r2 pooled: over loci, each counting the minor allele of the truth\n\n";
  // Being ASCII, the name pads correctly in columns; the longest label, "hard_call_r2 (mean of
  // loci)", takes 27 of the 28 characters.
  const std::string r2Name = hard ? "hard_call_r2" : "dosage_r2";

  text += columns({"compared", thousands(compared(all))}, 28, 14);
  text += columns({"missing_share", figureText(missingShare(all))}, 28, 14);
  text += columns({"concordance", figureText(concordance(all))}, 28, 14);
  for (int g = 0; g < 3; ++g) {
    text += columns({"  at true genotype " + std::to_string(g), figureText(concordanceAt(all, g))},
                    28, 14);
  }
  text += columns({"nonref_discordance", figureText(nonReferenceDiscordance(all))}, 28, 14);
  text +=
      columns({r2Name + " (mean of loci)", figureText(mean(scores.r2Sum, scores.r2Loci))}, 28, 14);
  text += columns({r2Name + " (pooled)", figureText(dosageR2(scores.pooledMinor))}, 28, 14);
  text += columns({"iqs (mean of loci)", figureText(mean(scores.iqsSum, scores.iqsLoci))}, 28, 14);

  text += "\nBy minor allele frequency of the truth:\n";
  text += columns({"bin", "loci", "compared", "concordance", "r2_pooled", "r2_mean", "iqs_mean"},
                  12, 12);
  for (std::size_t b = 0; b < context.edges.size(); ++b) {
    const Tally& tally = scores.byBin[b];
    text += columns(
        {binLabel(context.edges, b), thousands(scores.binLoci[b]), thousands(compared(tally)),
         figureText(concordance(tally)), figureText(dosageR2(scores.byBinMinor[b])),
         figureText(mean(scores.binR2Sum[b], scores.binR2Loci[b])),
         figureText(mean(scores.binIqsSum[b], scores.binIqsLoci[b]))},
        12, 12);
  }
  text += "\nBy read depth of the animal-locus:\n";
  // The discordance heading is shortened here because "nonref_discordance" has 18 characters and
  // would overrun the width of 12, moving the headings off their figures.
  text += columns({"depth", "compared", "concordance", "nonref_disc", "r2_pooled"}, 12, 12);
  for (std::size_t d = 0; d < scores.byDepth.size(); ++d) {
    const Tally& tally = scores.byDepth[d];
    text += columns(
        {std::string(kDepthBinNames[d]), thousands(compared(tally)), figureText(concordance(tally)),
         figureText(nonReferenceDiscordance(tally)), figureText(dosageR2(tally))},
        12, 12);
  }
  text += "\nBy chip:\n";
  text += columns({"chip", "compared", "concordance", "nonref_disc", "r2_pooled"}, 12, 12);
  for (std::size_t c = 0; c < scores.byChip.size(); ++c) {
    const Tally& tally = scores.byChip[c];
    text +=
        columns({std::to_string(c + 1), thousands(compared(tally)), figureText(concordance(tally)),
                 figureText(nonReferenceDiscordance(tally)), figureText(dosageR2(tally))},
                12, 12);
  }
  return text;
}

}  // namespace vorlanth::eval
