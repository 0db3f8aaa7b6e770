// vorlanth-eval: scores an imputation or peeling result against the truth of the run it came
// from. The truth is genotypes.raw (0, 1, 2 copies of the counted allele, which is the VCF ALT);
// the result is a VCF/BCF (GT, DS or GP) or a text matrix (an animal, then one dosage or three
// genotype probabilities per locus). Every figure is a sum of integers over animal-loci until the
// last division, so that the same inputs give the same bytes on every machine.
//
// Memory: the result is held for a block of loci at a time, 9 bytes per scored animal and locus
// of the block (a `Call`, or a byte for a result of hard calls alone, and the truth beside it)
// and 192 bytes per locus of the block and 160 more per thread (its `Tally` and the threads'
// sums), the block as large as --memory allows;
// each block is one pass over the run's record files; the result is read once over the blocks
// (a VCF/BCF whose records come in locus order, and a text matrix), or, a VCF/BCF out of order,
// a pass per block.
// Beside it: about 430 bytes per scored animal (its sums and `Tally`), 64 bytes per locus (its
// `LocusRow`), one genotype and one read-code line, and the run's tables. Tens of thousands of
// animals and a million loci thus take the block store (1 GiB by default, in blocks) plus about
// 100 MB.
//
// Threads (--threads): the run's record files are read beside the result, and the tally is split
// by ranges of scored animals; the sums are integers, added in the order of the ranges, so the
// output is the same on any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlanth::eval {

// Exact sums of products of dosages over up to 10^12 animal-loci.
__extension__ typedef __int128 Wide;

// Dosages and probabilities are held in units of 1/10000: every result format writes at most
// 4 decimals, and integers add up exactly in any order.
inline constexpr int kUnit = 10000;
inline constexpr std::uint16_t kNoCall = 0xFFFF;

// The result at one animal-locus: the ALT dosage, the probabilities of 1 and 2 ALT copies (that
// of 0 is kUnit minus both) and the called genotype, or kNoCall as dosage when the result has
// nothing there.
struct Call {
  std::uint16_t dosage = kNoCall;
  std::uint16_t p1 = 0;
  std::uint16_t p2 = 0;
  std::uint8_t genotype = 0;
};

// What a result gives at one animal-locus. The dosage is DS when given, else GP1 + 2 GP2, else
// the GT; the called genotype is GT when given, else the most likely by GP (the fewer ALT copies
// on a tie), else the DS rounded (below 0.5: 0; below 1.5: 1; else 2); the probabilities are GP
// (scaled to sum to 1) when given, else all on the called genotype. A value outside its range
// (a dosage outside 0..2, a negative probability, probabilities summing to 0) makes no call.
struct ResultValues {
  int gt = -1;  // ALT copies, -1 when absent
  bool hasDs = false;
  double ds = 0.0;
  bool hasGp = false;
  std::array<double, 3> gp{};
};
Call makeCall(const ResultValues& values);

// Additive figures over a set of animal-loci with a truth genotype (0, 1, 2). `Counts` (64-bit
// sums) gathers one locus, one animal or one record, where the sums of squared dosages stay
// below 10^6 x 20000^2; `Tally` (128-bit sums) pools any number of them.
template <typename Sum>
struct TallyOf {
  std::int64_t missing = 0;                            // the result has no call
  std::array<std::array<std::int64_t, 3>, 3> table{};  // [true][called] counts
  // Sums over compared animal-loci: x the true dosage (0..2), y the result's (units 1/10000).
  Sum sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
  // [true][genotype] summed probabilities (units 1/10000), for IQS.
  std::array<std::array<std::int64_t, 3>, 3> probability{};
};
using Counts = TallyOf<std::int64_t>;
using Tally = TallyOf<Wide>;

template <typename Sum>
inline void addCall(TallyOf<Sum>& tally, int truth, const Call& call) {
  if (call.dosage == kNoCall) {
    ++tally.missing;
    return;
  }
  const auto t = static_cast<std::size_t>(truth);
  ++tally.table[t][call.genotype];
  const std::int64_t y = call.dosage;
  tally.sx += truth;
  tally.sxx += truth * truth;
  tally.sy += y;
  tally.syy += y * y;
  tally.sxy += truth * y;
  tally.probability[t][0] += kUnit - call.p1 - call.p2;
  tally.probability[t][1] += call.p1;
  tally.probability[t][2] += call.p2;
}
template <typename Sum>
void addTally(Tally& into, const TallyOf<Sum>& from) {
  into.missing += from.missing;
  for (std::size_t t = 0; t < 3; ++t) {
    for (std::size_t c = 0; c < 3; ++c) {
      into.table[t][c] += from.table[t][c];
      into.probability[t][c] += from.probability[t][c];
    }
  }
  into.sx += from.sx;
  into.sxx += from.sxx;
  into.sy += from.sy;
  into.syy += from.syy;
  into.sxy += from.sxy;
}
inline Tally widened(const Counts& counts) {
  Tally tally;
  addTally(tally, counts);
  return tally;
}
std::int64_t compared(const Tally& tally);

// A figure that may be undefined (no animal-locus compared, no variance): NaN then, written
// "NA" in every output.
// Genotype concordance: the share of compared animal-loci whose called genotype is the true one.
double concordance(const Tally& tally);
// The same among compared animal-loci of one true genotype.
double concordanceAt(const Tally& tally, int truth);
// Non-reference discordance as bcftools stats (GCsS) and GATK GenotypeConcordance define it:
// the discordant animal-loci among those where the truth or the call carries an ALT allele, that
// is mismatches / (mismatches + heterozygous matches + ALT-homozygous matches).
double nonReferenceDiscordance(const Tally& tally);
// The share of scored animal-loci (truth 0, 1, 2) where the result has no call.
double missingShare(const Tally& tally);
// Dosage r^2: the squared Pearson correlation of the true dosage and the result's dosage over the
// compared animal-loci (as bcftools stats pools it per frequency bin); NaN when either is
// constant.
double dosageR2(const Tally& tally);
// The tally of one locus with both dosages counting the other allele (x -> 2 - x, y -> 2 - y):
// r^2 pooled over loci counts the minor allele of the truth at each, so that loci where ALT is
// major and loci where it is minor do not pool into a correlation that the loci's mean dosages
// alone would give.
Tally otherAllele(const Tally& tally);
// IQS, the imputation quality score of Lin et al. (2010, PLoS ONE 5:e9697): Cohen's kappa on the
// 3 x 3 table of true genotype by called genotype in which each animal-locus adds its genotype
// probabilities (a hard call adds 1 to its genotype): (Po - Pc) / (1 - Pc), Po the observed
// agreement, Pc that expected by chance from the table's margins; NaN when Pc is 1.
double iqs(const Tally& tally);

// Read depth bins of an animal-locus (the sum of its two read counts).
inline constexpr std::array<std::string_view, 6> kDepthBinNames = {"0",   "1",    "2",
                                                                   "3-5", "6-10", ">10"};
inline int depthBin(int depth) {
  if (depth <= 2) return depth;
  if (depth <= 5) return 3;
  if (depth <= 10) return 4;
  return 5;
}

// Minor allele frequency bins by their upper edges (the first starts at 0); a bin holds the
// frequencies from its lower edge up to, not including, its upper edge, as bcftools stats bins
// them, and the last bin also holds 0.5.
std::vector<double> defaultFrequencyEdges();  // 0.01, 0.05, 0.1, 0.2, 0.5
// "0.01,0.05,0.5": increasing numbers above 0 up to 0.5, the last 0.5; "" when fine, else why not.
std::string parseFrequencyEdges(const std::string& text, std::vector<double>& edges);
// The bin of a locus with `alt` ALT alleles among `alleles`; -1 without any allele.
int frequencyBin(const std::vector<double>& edges, std::int64_t alt, std::int64_t alleles);

// One locus, scored.
struct LocusRow {
  std::int64_t altAlleles = 0;  // in the truth of every animal of the run
  std::int64_t alleles = 0;
  std::int64_t compared = 0;
  std::int64_t missing = 0;
  double concordance = 0.0;
  double r2 = 0.0;
  double iqs = 0.0;
  bool scored = false;   // in --loci (all loci without it)
  bool dosages = false;  // the result gave DS or GP (a matrix: a fraction or probabilities) here
};

// The figures of a whole comparison.
struct Scores {
  Tally overall;
  std::vector<Tally> byBin;  // by the frequency edges
  // Dosage r^2 pooled over loci, each locus counting the minor allele of the truth: overall and
  // by bin.
  Tally pooledMinor;
  std::vector<Tally> byBinMinor;
  std::vector<double> binR2Sum, binIqsSum;  // sums of per-locus figures, over loci where defined
  std::vector<std::int64_t> binR2Loci, binIqsLoci, binLoci;
  std::array<Tally, 6> byDepth{};
  std::vector<Tally> byChip;    // index chip - 1
  std::vector<Tally> byAnimal;  // by scored animal
  std::vector<LocusRow> loci;
  double r2Sum = 0.0, iqsSum = 0.0;
  std::int64_t r2Loci = 0, iqsLoci = 0;
  std::int64_t truthMissing = 0;  // scored animal-loci whose truth is "5"
  std::int64_t unmatchedSamples = 0, unmatchedSites = 0, repeatedSites = 0;
  std::int64_t absentAnimals = 0, absentLoci = 0;  // scored but not in the result
  std::int64_t flippedSites = 0;                   // REF and ALT swapped in the result
};

// A per-locus figure folded into the sums (NaN figures are not).
// Every per-bin table of `scores` sized for `bins` frequency bins (a whole score and a merge
// of tallies alike).
void sizeBins(Scores& scores, std::size_t bins);
void finishLocus(Scores& scores, const std::vector<double>& edges, LocusRow& row,
                 const Tally& tally);

// ---------------------------------------------------------------------------------------------
// The run side, as the result is matched against it.
struct RunView {
  std::vector<std::string> animalNames;  // record order
  std::vector<std::int32_t> animalIds;
  std::vector<std::int32_t> animalChips;
  // Site of each locus, as vorlanth-vcf writes it: from sites.txt, else CHROM the chromosome
  // number, POS the fifth value when positive else the marker number, ID the label.
  std::vector<std::string> chrom, id, ref, alt;
  std::vector<std::int64_t> pos;
  bool realAlleles = false;                                    // sites.txt gave the alleles
  std::unordered_map<std::string, std::int32_t> animalByName;  // names
  std::unordered_map<std::string, std::int32_t> animalById;    // ids as text
  // How a result's sample key finds its animal: by name or id (refusing a key that is one
  // animal's name and another's id), by name alone, or by id alone.
  enum class Match { nameOrId, name, id } match = Match::nameOrId;
  std::unordered_map<std::string, std::int32_t> locusById;     // unique ids only
  std::unordered_map<std::string, std::int32_t> locusByPlace;  // "chrom\tpos", unique only
};
// The animal (record index) that a result's sample or a list line `key` names, or -1; stop 95
// (naming `path`, the file that holds the key) for a key that is one animal's name and another's
// id when view.match is nameOrId.
std::int32_t findAnimal(const RunView& view, std::string_view key, const std::string& path);
// The locus (0-based) of a result site, or -1: by ID when the ID names one locus, else by
// chromosome and position.
std::int32_t matchSite(const RunView& view, std::string_view chrom, std::int64_t pos,
                       std::string_view id);

// The calls of GT 0/0, 0/1 and 1/1 alone, then no call: what the hard codes 0-3 stand for.
const std::array<Call, 4>& hardCalls();
inline constexpr std::uint8_t kHardMissing = 3;
// True for a call that a hard call (or no call) gives: all its probability and dosage on its
// genotype.
inline bool isHardCall(const Call& call) {
  if (call.dosage == kNoCall) return true;
  const Call& same = hardCalls()[call.genotype];
  return call.dosage == same.dosage && call.p1 == same.p1 && call.p2 == same.p2;
}

// A block's store, a cell per scored animal and locus: a Call each, or, for a result that holds
// hard calls alone (GT without DS and GP), a byte each, the index into hardCalls(): an eighth of
// the memory to write and read back.
struct BlockStore {
  Call* calls = nullptr;         // when not null
  std::uint8_t* hard = nullptr;  // otherwise
};

// How the read of a block ended.
enum class BlockRead {
  kWhole,    // every cell of the block filled
  kNotHard,  // a hard store met a call that is not hard (a record whose FORMAT has DS or GP where
             // the header defines neither): the block is to be read again into a store of Calls
  kOutOfOrder,  // read in order: a record of a locus whose block was scored before it came, so
                // the result is not in the run's locus order and is to be read a pass per block
};

// A result, read a block of loci at a time. slotOf[animal] is the scored animal's slot or -1.
// read fills store[slot * (last - first) + (locus - first)] for loci first..last-1 (0-based),
// every cell of it (the store comes uninitialised), no call where the result has nothing; each
// record and sample is counted once into `scores` (unmatched samples and sites), and the loci the
// result holds are marked. By default each block is a pass over the whole result, its first also
// the count; read in order, the result is read once over the blocks. (A text matrix, a line per
// animal, reads the whole file once and then, block by block, each scored line from its place.)
class ResultReader {
 public:
  virtual ~ResultReader() = default;
  // In kNotHard the whole pass has been read, counts included (read in order: the block).
  virtual BlockRead read(std::int32_t first, std::int32_t last, const BlockStore& store,
                         Scores& scores, std::vector<char>& heldLoci,
                         std::vector<char>& heldAnimals) = 0;
  // True when the result is expected to hold hard calls alone, for a hard store.
  virtual bool hardCallsOnly() { return false; }
  // Asks for one pass over the result for the blocks that follow, which cover loci [from, to) in
  // order: each read goes on from where the last stopped, a record of a later block held back
  // for it. A result ordered by locus (as imputation and peeling tools write a VCF) is then
  // read once. False when the reader cannot (a text matrix, which keeps each line's place).
  virtual bool readInOrder(std::int32_t /*from*/, std::int32_t /*to*/) { return false; }
};
std::unique_ptr<ResultReader> openTextMatrix(const std::string& path, const RunView& view,
                                             const std::vector<std::int32_t>& slotOf);
// Null when the build has no VCF reader. With threads above 1, htslib decompresses on
// threads - 1 threads of its own.
std::unique_ptr<ResultReader> openVcfResult(const std::string& path, const RunView& view,
                                            const std::vector<std::int32_t>& slotOf, int threads);
bool vcfReaderBuilt();
// True when the file starts as a VCF, a BGZF/gzip file or a BCF does; false for a pipe or socket,
// which it does not open.
bool looksLikeVcf(const std::string& path);
// True for a named pipe or a socket (or a link to one), which can be read from its start only
// once.
bool isPipe(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Outputs.
struct ReportContext {
  std::string resultPath;
  std::string runDirectory;
  std::vector<double> edges;
  std::vector<std::int32_t> scoredAnimals;  // record index of each slot
  std::int64_t scoredLoci = 0;
};
std::string textReport(const Scores& scores, const RunView& view, const ReportContext& context);
// name then value per headline figure.
std::string summaryTable(const Scores& scores);
std::string binTable(const Scores& scores, const std::vector<double>& edges);
std::string animalTable(const Scores& scores, const RunView& view, const ReportContext& context);
std::string locusTable(const Scores& scores, const RunView& view, const std::vector<double>& edges);
std::string depthTable(const Scores& scores);
std::string chipTable(const Scores& scores);
std::string svgPage(const Scores& scores, const ReportContext& context);
// Scored loci with compared calls, and those of them where the result gave dosages (DS or GP);
// none of them: the result holds hard calls alone, and its r^2 is that of the calls.
struct DosageSites {
  std::int64_t called = 0, withDosages = 0;
  bool hardCallsAlone() const { return called > 0 && withDosages == 0; }
};
DosageSites dosageSites(const Scores& scores);
// A figure as the tables write it: 6 decimals, or "NA".
std::string figureText(double value);

int runEvalMain(int argc, char** argv);

}  // namespace vorlanth::eval
