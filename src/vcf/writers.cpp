// The writers: the sequence read-count layout, and the VCF with its truth VCF.
//
// The read-code file is animal-major (one line per animal) and VCF is locus-major (one line per
// locus), so the counts are turned around in memory: 2 bytes per animal and locus (the pair
// counted-allele reads * 36 + other-allele reads; 0xFFFF where the animal's record does not reach
// the locus), stored locus by locus so that each VCF line reads them in order, and one
// more for the genotype when a truth VCF is asked for. When the whole file does not fit the
// memory budget (--memory, 1024 MiB by default), the loci are taken in blocks that do, with one
// more pass over the run's files per block. The sequence layout is animal-major itself and is
// written in one pass.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "finished/finished_run.h"
#include "records/records.h"
#include "textio/textio.h"
#include "vcf/bcf_encoding.h"
#include "vcf/output.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

constexpr std::uint16_t kNotCovered = 0xFFFF;  // a locus beyond the animal's record
constexpr std::size_t kTurnGroup = 16;         // records turned around together, at least
constexpr std::size_t kGroupBytes = 1 << 22;    // the rows of a group, about, when larger

// The pair of a locus's two read-code characters (the first in the low byte), counted * 36 +
// other, in one look-up: the records hold only codes that count (the reader checks them).
const std::array<std::uint16_t, 65536> kPairOfCodes = [] {
  std::array<std::uint16_t, 65536> pairs{};
  for (std::size_t at = 0; at < pairs.size(); ++at) {
    const int counted = countOf(static_cast<char>(at & 0xFF));
    const int other = countOf(static_cast<char>(at >> 8));
    if (counted >= 0 && other >= 0) pairs[at] = static_cast<std::uint16_t>(counted * 36 + other);
  }
  return pairs;
}();

// AF to 4 decimals without trailing zeros; printf rounds the double correctly on every machine.
void appendFrequency(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string_view shown(text);
  while (shown.size() > 1 && shown.back() == '0') shown.remove_suffix(1);
  if (shown.back() == '.') shown.remove_suffix(1);
  out += shown;
}

// BCF records are encoded from the values of their entries, not by htslib parsing each VCF line:
// every distinct entry text (one per chip and read pair, a handful of truth genotypes) is parsed
// once, as htslib's text parser reads it, into the 32-bit words BCF takes (floats by their bits),
// and encoded once (bcf_encoding.h); each record then copies the bytes of its samples.

std::int32_t realWord(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The values of an entry text of `fields` ("0/1:3,4:7:..." or "./.:.:."), into `words`.
void parseEntry(std::string_view text, const std::vector<Field>& fields,
                std::vector<std::int32_t>& words) {
  words.clear();
  for (Field field : fields) {
    const std::size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
    const std::size_t count = bcfValueCount(field);
    if (field == Field::GT) {
      const bool missing = part.size() != 3 || part[0] == '.';
      words.push_back(missing ? bcf_gt_missing : bcf_gt_unphased(part[0] - '0'));
      words.push_back(missing ? bcf_gt_missing : bcf_gt_unphased(part[2] - '0'));
      continue;
    }
    const bool real = bcfIsReal(field);
    if (part == ".") {
      // One missing value, the rest of the vector ended, as htslib reads ".".
      words.push_back(real ? static_cast<std::int32_t>(bcf_float_missing) : bcf_int32_missing);
      for (std::size_t k = 1; k < count; ++k) {
        words.push_back(real ? static_cast<std::int32_t>(bcf_float_vector_end)
                             : bcf_int32_vector_end);
      }
      continue;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t comma = part.find(',');
      const std::string number(part.substr(0, comma));
      part.remove_prefix(comma == std::string_view::npos ? part.size() : comma + 1);
      words.push_back(real ? realWord(static_cast<float>(std::strtod(number.c_str(), nullptr)))
                           : static_cast<std::int32_t>(std::strtol(number.c_str(), nullptr, 10)));
    }
  }
}

// An entry text encoded for BCF records of `format`.
struct EntryEncoder {
  std::vector<Field> fields;
  BcfFormat format;
  std::vector<std::int32_t> words;
  void encode(std::string_view text, BcfEntry& entry) {
    parseEntry(text, fields, words);
    encodeBcfEntry(format, words, entry);
  }
  BcfEntry encoded(std::string_view text) {
    BcfEntry entry;
    encode(text, entry);
    return entry;
  }
};

// One BCF record: the site, INFO in the order asked for (AF as the text gives it, missing where
// the text has "."; DP), and the FORMAT fields from each sample's entry.
struct BcfRecordWriter {
  BcfFormat format;
  std::int32_t afKey = -1;
  std::int32_t dpKey = -1;
  std::vector<BcfInfo> info;
  std::string bytes;
  std::vector<const std::uint8_t*> bases;
  std::vector<BgzfWriter::Column> columns;
  // Whether the compressor is told where the FORMAT fields' values lie (see BgzfWriter).
  bool byColumns;

  void write(OutputFile& out, const Site& site, int contig, std::int64_t begin, std::int64_t end,
             const std::vector<const BcfEntry*>& samples, const std::vector<InfoField>& fields,
             const std::string& af, std::int64_t depth) {
    info.clear();
    for (InfoField field : fields) {
      if (field == InfoField::AF) {
        const float value = static_cast<float>(std::strtod(af.c_str(), nullptr));
        info.push_back(
            {afKey, true,
             af.empty() ? static_cast<std::int32_t>(bcf_float_missing) : realWord(value)});
      } else {
        info.push_back({dpKey, false, static_cast<std::int32_t>(depth)});
      }
    }
    bytes.clear();
    appendBcfRecord(bytes, BcfSite{contig, begin, site.id, site.ref, site.alt}, info, format,
                    samples, bases, byColumns ? &columns : nullptr);
    out.writeRecordBytes(bytes, columns, samples.size(), contig, begin, end);
  }
};

}  // namespace

// " " and the count of each read-code character ("" for a byte that is no code: the record
// pair was checked, so none occurs).
const std::array<std::string, 256> kCountText = [] {
  std::array<std::string, 256> text{};
  for (int c = 0; c < 256; ++c) {
    const int count = countOf(static_cast<char>(c));
    if (count >= 0 && count <= 35) {
      text[static_cast<std::size_t>(c)].append(" ").append(std::to_string(count));
    }
  }
  return text;
}();

// The sequence read-count layout: per animal a line of REF reads and a line of ALT reads.
void writeSequenceFile(const VcfRun& run, const Options& options, const std::string& output) {
  OutputFile out(output, output == "-" ? OutputForm::StandardOutput : OutputForm::Plain,
                 kOutputUnit, 1);
  RunRecords records = openRunRecords(run.run);
  const ReadCodeLine& codes = records.codes;
  const auto firstLocus = static_cast<std::size_t>(run.firstLocus);
  const auto lociCount = static_cast<std::size_t>(run.lastLocus);  // loci [firstLocus, lociCount)
  std::string refLine, altLine;
  const bool altCounted = options.counted == Counted::Alt;
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    if (!nextRecordPair(run.run, records)) stopRun(diag::kEndOfFile, records.readCodes);
    refLine = run.animals[a].name;
    altLine = run.animals[a].name;
    const auto n = std::clamp(static_cast<std::size_t>(std::max(codes.head.genotypeCount, 0)),
                              firstLocus, lociCount);
    // The reads as " 12": a code character's text is " " and its count, from a table.
    const char* code = codes.codes.data() + 2 * firstLocus;
    const std::size_t refSide = altCounted ? 1 : 0;
    for (std::size_t i = firstLocus; i < n; ++i, code += 2) {
      refLine += kCountText[static_cast<unsigned char>(code[refSide])];
      altLine += kCountText[static_cast<unsigned char>(code[1 - refSide])];
    }
    for (std::size_t i = n; i < lociCount; ++i) {
      refLine += " 0";
      altLine += " 0";
    }
    out.writeLine(refLine);
    out.writeLine(altLine);
  }
  finishRunRecords(run.run, records);
  out.finish(false);
  out.commit();
}

namespace {

// A VCF output opened and its header written, or none where `path` is empty.
std::unique_ptr<OutputFile> openVcfOutput(const VcfRun& run, const Options& options,
                                          const std::string& path, int unit,
                                          const std::vector<Field>& fields, bool truthFile,
                                          HeaderOwner& header) {
  if (path.empty()) return nullptr;
  OutputForm form{};
  vcfFormOf(path, form);
  auto out = std::make_unique<OutputFile>(path, form, unit, options.threads, options.level);
  buildHeader(header.header, run, options, fields, truthFile, path);
  out->writeHeader(header.header);
  return out;
}

// What a locus as a whole gives its record: the ALT frequency of its reads, AF's text ("" where
// no animal has reads there) and INFO DP.
struct LocusSummary {
  double frequency = 0.5;
  std::string af;
  std::int64_t depth = 0;
};

// The entry tables: the entry text (and for BCF its encoded values) of each sample at a locus.
// Every entry is decided by the read pair and the chip, and with the Hardy-Weinberg prior also
// by the locus's frequency: then the entries are made at the locus, each (chip, pair) once, at
// its first use there.
struct EntryTables {
  const Options& options;
  std::size_t chipCount;
  bool locusPrior;
  bool frequencyNeeded;
  // The locus as a whole is looked at only for the frequency or INFO DP.
  bool wholeLocus;
  bool vcfBcf;
  std::vector<EntryRule> rules;
  std::vector<EntryTable> tables;
  std::vector<std::vector<std::array<double, 3>>> likelihoodsOf;  // by chip, then pair
  std::vector<std::size_t> chipOf;                                // by animal
  // With the locus prior: the entry of (chip, pair) at the locus that `stamp` names.
  std::vector<std::string> locusText;
  std::vector<std::int64_t> stamp;
  std::string missing;
  std::vector<std::array<double, 3>> covered;  // the likelihoods of the animals with reads
  // The entry texts by key, for the text forms: 0 the missing entry, 1 + chip * 1296 + pair the
  // entry of a read pair (at the locus, with the locus prior); the truth's by genotype code.
  EntryTexts vcfTexts, truthTexts;
  std::vector<std::uint32_t> keyOf, truthKeyOf;
  std::vector<std::uint32_t> firstKeyOf;  // the key of the animal's pair 0
  // For BCF: the values of each entry text, parsed once.
  std::vector<const BcfEntry*> valuesOf, truthValuesOf;
  EntryEncoder vcfEncoder, truthEncoder;
  BcfEntry missingValues;
  std::vector<std::vector<BcfEntry>> tableValues;
  std::vector<const BcfEntry*> entryValues;
  std::vector<BcfEntry> locusValues;
  std::vector<BcfEntry> truthValues;

  EntryTables(const VcfRun& run, const Options& options, const OutputFile* vcf,
              const OutputFile* truth, const HeaderOwner& vcfHeader,
              const HeaderOwner& truthHeader);
  LocusSummary summarize(const std::uint16_t* locusPairs);
  void entriesAt(const std::uint16_t* locusPairs, std::int32_t locus,
                 const std::array<double, 3>& prior);
  void truthEntriesAt(const char* genotypeCodes, bool truthBcf);

 private:
  void makeChipRules(const VcfRun& run, bool vcfWanted);
};

EntryTables::EntryTables(const VcfRun& run, const Options& options, const OutputFile* vcf,
                         const OutputFile* truth, const HeaderOwner& vcfHeader,
                         const HeaderOwner& truthHeader)
    : options(options),
      chipCount(static_cast<std::size_t>(std::max(run.run.chips.capacity, 0))),
      locusPrior(needsPosterior(options.fields, options.minGq) && options.prior == Prior::Hwe),
      frequencyNeeded(locusPrior || std::find(options.info.begin(), options.info.end(),
                                              InfoField::AF) != options.info.end()),
      wholeLocus(frequencyNeeded || !options.info.empty()),
      vcfBcf(vcf && vcf->form() == OutputForm::Bcf),
      rules(chipCount),
      tables(chipCount),
      likelihoodsOf(chipCount),
      chipOf(run.animals.size()),
      locusText(locusPrior ? chipCount * 36 * 36 : 0),
      stamp(locusText.size(), -1),
      missing(missingEntry(options.fields)),
      keyOf(run.animals.size()),
      truthKeyOf(run.animals.size()),
      firstKeyOf(run.animals.size()),
      valuesOf(run.animals.size()),
      truthValuesOf(run.animals.size()),
      vcfEncoder{options.fields, bcfFormatOf(vcfHeader.header, options.fields), {}},
      truthEncoder{{Field::GT}, bcfFormatOf(truthHeader.header, {Field::GT}), {}},
      tableValues(chipCount),
      entryValues(run.animals.size()),
      locusValues(vcfBcf ? locusText.size() : 0),
      truthValues(truth && truth->form() == OutputForm::Bcf ? 256 : 0) {
  makeChipRules(run, vcf != nullptr);
  vcfTexts.set(0, '\t', missing);
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    firstKeyOf[a] = static_cast<std::uint32_t>(1 + chipOf[a] * 36 * 36);
  }
  if (vcfBcf) missingValues = vcfEncoder.encoded(missing);
  if (vcfBcf && !locusPrior) {
    for (std::size_t a = 0; a < run.animals.size(); ++a) {
      std::vector<BcfEntry>& values = tableValues[chipOf[a]];
      if (values.empty()) {
        for (const std::string& text : tables[chipOf[a]].text) {
          values.push_back(vcfEncoder.encoded(text));
        }
      }
      entryValues[a] = values.data();
    }
  }
  for (std::size_t c = 0; c < truthValues.size(); ++c) {
    truthEncoder.encode(truthEntry(static_cast<char>(c), options.counted), truthValues[c]);
  }
  for (std::size_t chip = 0; chip < chipCount && !locusPrior; ++chip) {
    for (std::size_t pair = 0; pair < tables[chip].text.size(); ++pair) {
      vcfTexts.set(static_cast<std::uint32_t>(1 + chip * 36 * 36 + pair), '\t',
                   tables[chip].text[pair]);
    }
  }
  for (int code = 0; code < 256; ++code) {
    truthTexts.set(static_cast<std::uint32_t>(code), '\t',
                   truthEntry(static_cast<char>(code), options.counted));
  }
}

// The rule of each chip that an animal uses, its entry table without the locus prior, and its
// likelihoods of each read pair where the frequency is needed.
void EntryTables::makeChipRules(const VcfRun& run, bool vcfWanted) {
  const ChipTable& chips = run.run.chips;
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    const auto entry = static_cast<std::size_t>(run.animals[a].chip - 1);
    chipOf[a] = entry;
    if (!vcfWanted || !rules[entry].fields.empty()) continue;
    EntryRule& rule = rules[entry];
    rule.fields = options.fields;
    rule.errorRate = static_cast<double>(chips.errorRate[entry]);
    rule.counted = options.counted;
    rule.minGq = options.minGq;
    if (!locusPrior) tables[entry] = makeEntryTable(rule);
    if (frequencyNeeded) {
      likelihoodsOf[entry].resize(36 * 36);
      for (int counted = 0; counted < 36; ++counted) {
        for (int other = 0; other < 36; ++other) {
          const bool altCounted = options.counted == Counted::Alt;
          likelihoodsOf[entry][static_cast<std::size_t>(counted * 36 + other)] =
              relativeLikelihoods(rule.errorRate, altCounted ? other : counted,
                                  altCounted ? counted : other);
        }
      }
    }
  }
}

// The locus as a whole: its reads, and the ALT frequency they give.
LocusSummary EntryTables::summarize(const std::uint16_t* locusPairs) {
  LocusSummary summary;
  covered.clear();
  for (std::size_t a = 0; a < chipOf.size() && wholeLocus; ++a) {
    const std::uint16_t pair = locusPairs[a];
    if (pair == kNotCovered || pair == 0) continue;
    summary.depth += pair / 36 + pair % 36;
    if (frequencyNeeded) covered.push_back(likelihoodsOf[chipOf[a]][pair]);
  }
  if (frequencyNeeded) summary.frequency = estimateAltFrequency(covered);
  for (InfoField field : options.info) {
    if (field == InfoField::AF && !covered.empty()) appendFrequency(summary.af, summary.frequency);
  }
  return summary;
}

// Each sample's entry at `locus`: the chip's text of its pair, or the locus's (made with
// `prior`), as a key into vcfTexts or as the encoded values.
void EntryTables::entriesAt(const std::uint16_t* locusPairs, std::int32_t locus,
                            const std::array<double, 3>& prior) {
  const std::size_t animals = chipOf.size();
  for (std::size_t a = 0; a < animals && !vcfBcf && !locusPrior; ++a) {
    // The common case alone, so that it runs many animals at a time.
    const std::uint16_t pair = locusPairs[a];
    keyOf[a] = pair == kNotCovered ? 0 : firstKeyOf[a] + pair;
  }
  for (std::size_t a = 0; a < animals && (vcfBcf || locusPrior); ++a) {
    const std::uint16_t pair = locusPairs[a];
    const std::size_t at = chipOf[a] * 36 * 36 + pair;
    if (!vcfBcf) keyOf[a] = pair == kNotCovered ? 0 : firstKeyOf[a] + pair;
    if (pair == kNotCovered) {
      if (vcfBcf) valuesOf[a] = &missingValues;
    } else if (!locusPrior) {
      if (vcfBcf) valuesOf[a] = &entryValues[a][pair];
    } else {
      if (stamp[at] != locus) {
        EntryRule& rule = rules[chipOf[a]];
        rule.prior = prior;
        locusText[at].clear();
        appendEntry(locusText[at], rule, pair / 36, pair % 36);
        if (vcfBcf) {
          vcfEncoder.encode(locusText[at], locusValues[at]);
        } else {
          vcfTexts.set(keyOf[a], '\t', locusText[at]);
        }
        stamp[at] = locus;
      }
      if (vcfBcf) valuesOf[a] = &locusValues[at];
    }
  }
}

// Each sample's truth entry at a locus, from its genotype code there.
void EntryTables::truthEntriesAt(const char* genotypeCodes, bool truthBcf) {
  for (std::size_t a = 0; a < chipOf.size(); ++a) {
    const auto code = static_cast<unsigned char>(genotypeCodes[a]);
    if (truthBcf) {
      truthValuesOf[a] = &truthValues[code];
    } else {
      truthKeyOf[a] = code;
    }
  }
}

// One locus's record as the writers take it: the site, its INFO values, and each sample's entry
// by key (the text forms) or by its encoded values (BCF).
struct LocusRecord {
  const Site& site;
  int contig;  // in run.contigs
  // The interval the index gives the record: 0-based, as long as REF.
  std::int64_t begin;
  std::int64_t end;
  const std::string& af;
  std::int64_t depth;
  const std::vector<std::uint32_t>& keys;
  const std::vector<const BcfEntry*>& values;
};

// The one interface of the text and the BCF record writers, so that the locus loop does not
// ask which form each file has.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void write(const LocusRecord& record) = 0;
};

// A text record (VCF, bgzipped or not): the site, INFO in the order asked for, FORMAT, and each
// sample's entry text by key.
class TextRecordWriter final : public RecordWriter {
 public:
  TextRecordWriter(OutputFile& out, const EntryTexts& texts, std::vector<InfoField> info,
                   std::string format)
      : out_(out), texts_(texts), info_(std::move(info)), format_(std::move(format)) {}

  void write(const LocusRecord& record) override {
    const Site& site = record.site;
    line_ = site.chromosome;
    line_ += '\t';
    line_ += std::to_string(site.position);
    line_ += '\t' + site.id + '\t' + site.ref + '\t' + site.alt + "\t.\t.\t";
    if (info_.empty()) line_ += '.';
    for (std::size_t f = 0; f < info_.size(); ++f) {
      if (f > 0) line_ += ';';
      if (info_[f] == InfoField::DP) {
        line_ += "DP=" + std::to_string(record.depth);
      } else {
        line_ += "AF=";
        line_ += record.af.empty() ? "." : record.af;
      }
    }
    line_ += '\t';
    line_ += format_;
    out_.recordText(line_);
    out_.recordEntries(texts_, record.keys);
    out_.endRecord(record.contig, record.begin, record.end);
  }

 private:
  OutputFile& out_;
  const EntryTexts& texts_;
  std::vector<InfoField> info_;
  std::string format_;
  std::string line_;
};

// A BCF record, through BcfRecordWriter.
class BcfFileRecordWriter final : public RecordWriter {
 public:
  BcfFileRecordWriter(OutputFile& out, BcfRecordWriter writer, std::vector<InfoField> info)
      : out_(out), writer_(std::move(writer)), info_(std::move(info)) {}

  void write(const LocusRecord& record) override {
    writer_.write(out_, record.site, record.contig, record.begin, record.end, record.values, info_,
                  record.af, record.depth);
  }

 private:
  OutputFile& out_;
  BcfRecordWriter writer_;
  std::vector<InfoField> info_;
};

// The VCF's record writer, in the form of its file.
std::unique_ptr<RecordWriter> makeVcfRecordWriter(OutputFile& out, const Options& options,
                                                  const EntryTables& entries,
                                                  const HeaderOwner& header) {
  if (out.form() == OutputForm::Bcf) {
    return std::make_unique<BcfFileRecordWriter>(
        out,
        BcfRecordWriter{entries.vcfEncoder.format,
                        bcf_hdr_id2int(header.header, BCF_DT_ID, "AF"),
                        bcf_hdr_id2int(header.header, BCF_DT_ID, "DP"),
                        {},
                        {},
                        {},
                        {},
                        true},
        options.info);
  }
  return std::make_unique<TextRecordWriter>(out, entries.vcfTexts, options.info,
                                            fieldsText(options.fields));
}

// The truth VCF's record writer, in the form of its file.
std::unique_ptr<RecordWriter> makeTruthRecordWriter(OutputFile& out, const EntryTables& entries) {
  if (out.form() == OutputForm::Bcf) {
    // The truth's genotypes are the population's own, and related animals repeat each other's
    // in patterns that a general compressor finds and the columns' repeats do not (7.0 MB
    // against 8.7 MB on the mice data); the file is a seventh of the size of the reads' BCF.
    return std::make_unique<BcfFileRecordWriter>(
        out, BcfRecordWriter{entries.truthEncoder.format, -1, -1, {}, {}, {}, {}, false},
        std::vector<InfoField>{});
  }
  return std::make_unique<TextRecordWriter>(out, entries.truthTexts, std::vector<InfoField>{},
                                            "GT");
}

// The locus-block reader: the counts (and genotype codes) of a block of loci of every animal,
// turned around from the animal-major records into locus-major stores, so that a locus's line
// reads its entries in order.
//
// A group of records at a time, each in a row of its own first: the group is then written
// locus by locus, its neighbouring values at once, where writing each record's values straight
// into the locus-major store would touch a new cache line (and page) with each one. Two sets of
// rows: one group is turned around while the next is read, on two threads. A group is
// kTurnGroup records, or as many more as fill about kGroupBytes of rows, so that a thread is
// started for every few megabytes turned around, not for every few records.
struct LocusBlockReader {
  const VcfRun& run;
  bool vcf;
  bool truth;
  int threads;
  std::size_t animals;
  std::int32_t block;  // loci per pass: as many as the budget holds
  std::size_t groupSize;
  // The pair of animal a at locus first + k is pairs[k * animals + a], counted * 36 + other, or
  // kNotCovered. (Not cleared first: every value is written before it is read.)
  std::unique_ptr<std::uint16_t[]> pairs;
  std::vector<char> genotypeCodes;
  std::array<std::vector<std::uint16_t>, 2> pairRows;
  std::array<std::vector<char>, 2> codeRows;

  LocusBlockReader(const VcfRun& run, const Options& options, bool vcf, bool truth);
  // Loci [first, last) of every record into the stores.
  void read(RunRecords& records, std::int32_t first, std::int32_t last);
  const std::uint16_t* pairsAt(std::size_t k) const { return pairs.get() + k * animals; }
  const char* codesAt(std::size_t k) const { return genotypeCodes.data() + k * animals; }

 private:
  void readGroup(RunRecords& records, std::size_t group, std::size_t set, std::int32_t first,
                 std::int32_t last);
  void turnGroup(std::size_t group, std::size_t set, std::size_t loci);
};

// Loci per pass: as many as the memory budget holds (or --block-loci).
std::int32_t lociPerBlock(const VcfRun& run, const Options& options, std::int64_t bytesPerEntry) {
  const std::int32_t lociCount = run.lastLocus - run.firstLocus;
  // The counts of a locus, and the rows of the two groups of records being read and turned
  // around (groups above kTurnGroup records take up to 2 x kGroupBytes beside).
  const std::int64_t perLocus = std::max<std::int64_t>(
      bytesPerEntry * static_cast<std::int64_t>(run.animals.size() + 2 * kTurnGroup), 1);
  const std::int64_t wanted =
      options.blockLoci > 0 ? options.blockLoci : options.memoryBytes / perLocus;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wanted, 1, std::max<std::int32_t>(lociCount, 1)));
}

LocusBlockReader::LocusBlockReader(const VcfRun& run, const Options& options, bool vcf, bool truth)
    : run(run), vcf(vcf), truth(truth), threads(options.threads), animals(run.animals.size()) {
  const std::int64_t bytesPerEntry = (vcf ? 2 : 0) + (truth ? 1 : 0);
  block = lociPerBlock(run, options, bytesPerEntry);
  pairs.reset(vcf ? new std::uint16_t[static_cast<std::size_t>(block) * animals] : nullptr);
  genotypeCodes.resize(truth ? static_cast<std::size_t>(block) * animals : 0);
  const std::size_t rowBytes = std::max<std::size_t>(
      static_cast<std::size_t>(block) * static_cast<std::size_t>(bytesPerEntry), 1);
  groupSize = std::max<std::size_t>(1, kGroupBytes / rowBytes / kTurnGroup) * kTurnGroup;
  for (std::size_t set = 0; set < 2; ++set) {
    pairRows[set].resize(vcf ? groupSize * static_cast<std::size_t>(block) : 0);
    codeRows[set].resize(truth ? groupSize * static_cast<std::size_t>(block) : 0);
  }
}

void LocusBlockReader::read(RunRecords& records, std::int32_t first, std::int32_t last) {
  const auto loci = static_cast<std::size_t>(last - first);
  const std::size_t groups = (animals + groupSize - 1) / groupSize;
  if (groups > 0) readGroup(records, 0, 0, first, last);
  for (std::size_t group = 0; group < groups; ++group) {
    const bool more = group + 1 < groups;
    runTasks(more && threads > 1 ? 2 : 1, [&](std::size_t task) {
      if (task == 0) turnGroup(group, group % 2, loci);
      if (more && (task == 1 || threads <= 1)) {
        readGroup(records, group + 1, (group + 1) % 2, first, last);
      }
    });
  }
}

// The records of group `group`, loci [first, last), into the rows of `set`.
void LocusBlockReader::readGroup(RunRecords& records, std::size_t group, std::size_t set,
                                 std::int32_t first, std::int32_t last) {
  const ReadCodeLine& codes = records.codes;
  const Store<char>& genotypeBuffer = records.genotypeBuffer;
  const auto loci = static_cast<std::size_t>(last - first);
  const std::size_t end = std::min(animals, (group + 1) * groupSize);
  for (std::size_t a = group * groupSize; a < end; ++a) {
    if (!nextRecordPair(run.run, records)) stopRun(diag::kEndOfFile, records.readCodes);
    // Loci [first, reach) are in the record, [reach, last) beyond it.
    const std::int32_t reach = std::clamp(codes.head.genotypeCount, first, last);
    const std::size_t row = a % groupSize * loci;
    if (vcf) {
      std::uint16_t* pair = pairRows[set].data() + row;
      const auto* code = reinterpret_cast<const unsigned char*>(codes.codes.data()) +
                         2 * static_cast<std::size_t>(first);
      for (std::int32_t i = first; i < reach; ++i, ++pair, code += 2) {
        *pair = kPairOfCodes[code[0] | std::size_t{code[1]} << 8];
      }
      for (std::int32_t i = reach; i < last; ++i, ++pair) *pair = kNotCovered;
    }
    if (truth) {
      for (std::int32_t i = first; i < last; ++i) {
        codeRows[set][row + static_cast<std::size_t>(i - first)] =
            i < reach ? genotypeBuffer[static_cast<std::size_t>(i)] : '5';
      }
    }
  }
}

// The rows of `set`, group `group`'s, into the locus-major stores.
void LocusBlockReader::turnGroup(std::size_t group, std::size_t set, std::size_t loci) {
  const std::size_t from = group * groupSize;
  const std::size_t members = std::min(animals, from + groupSize) - from;
  for (std::size_t k = 0; k < loci && vcf; ++k) {
    for (std::size_t g = 0; g < members; ++g) {
      pairs[k * animals + from + g] = pairRows[set][g * loci + k];
    }
  }
  for (std::size_t k = 0; k < loci && truth; ++k) {
    for (std::size_t g = 0; g < members; ++g) {
      genotypeCodes[k * animals + from + g] = codeRows[set][g * loci + k];
    }
  }
}

// The index of the first locus's contig in run.contigs.
int firstContig(const VcfRun& run) {
  int contig = 0;
  while (run.firstLocus < run.lastLocus &&
         run.contigs[static_cast<std::size_t>(contig)].name !=
             run.sites[static_cast<std::size_t>(run.firstLocus)].chromosome) {
    ++contig;
  }
  return contig;
}

// The index and the replacement: only when both files are whole does either replace what was
// there.
void finishVcfOutputs(const VcfRun& run, OutputFile* vcf, OutputFile* truth) {
  // Tabix reaches positions up to 2^29 - 1.
  bool needsCsi = false;
  for (const Site& site : run.sites) needsCsi |= site.position >= (std::int64_t{1} << 29);
  std::vector<std::string> contigNames;
  for (const ContigLength& c : run.contigs) contigNames.push_back(c.name);
  if (vcf) vcf->finish(needsCsi, contigNames);
  if (truth) truth->finish(needsCsi, contigNames);
  if (vcf) vcf->commit();
  if (truth) truth->commit();
}

}  // namespace

// The VCF and the truth VCF (either may be absent), block of loci by block of loci.
void writeVcfFiles(const VcfRun& run, const Options& options, const std::string& output,
                   const std::string& truthOutput) {
  HeaderOwner vcfHeader, truthHeader;
  const std::unique_ptr<OutputFile> vcf =
      openVcfOutput(run, options, output, kOutputUnit, options.fields, false, vcfHeader);
  const std::unique_ptr<OutputFile> truth =
      openVcfOutput(run, options, truthOutput, kTruthUnit, {Field::GT}, true, truthHeader);
  EntryTables entries(run, options, vcf.get(), truth.get(), vcfHeader, truthHeader);
  const std::unique_ptr<RecordWriter> vcfRecords =
      vcf ? makeVcfRecordWriter(*vcf, options, entries, vcfHeader) : nullptr;
  const std::unique_ptr<RecordWriter> truthRecords =
      truth ? makeTruthRecordWriter(*truth, entries) : nullptr;
  const bool truthBcf = truth && truth->form() == OutputForm::Bcf;
  LocusBlockReader blocks(run, options, vcf != nullptr, truth != nullptr);

  RunRecords records = openRunRecords(run.run);
  int contig = firstContig(run);
  const std::string noFrequency;
  for (std::int32_t first = run.firstLocus; first < run.lastLocus; first += blocks.block) {
    const std::int32_t last = std::min(run.lastLocus, first + blocks.block);  // loci [first, last)
    if (first > run.firstLocus) {
      rewindStream(records.genotypes);
      rewindStream(records.readCodes);
      records.recordsRead = 0;
    }
    blocks.read(records, first, last);
    for (std::int32_t i = first; i < last; ++i) {
      const Site& site = run.sites[static_cast<std::size_t>(i)];
      const auto k = static_cast<std::size_t>(i - first);
      if (site.chromosome != run.contigs[static_cast<std::size_t>(contig)].name) ++contig;
      const std::int64_t begin = site.position - 1;
      const auto end = begin + static_cast<std::int64_t>(site.ref.size());
      if (vcf) {
        const std::uint16_t* locusPairs = blocks.pairsAt(k);
        const LocusSummary summary = entries.summarize(locusPairs);
        entries.entriesAt(locusPairs, i, genotypePrior(Prior::Hwe, summary.frequency));
        vcfRecords->write(
            {site, contig, begin, end, summary.af, summary.depth, entries.keyOf, entries.valuesOf});
      }
      if (truth) {
        entries.truthEntriesAt(blocks.codesAt(k), truthBcf);
        truthRecords->write(
            {site, contig, begin, end, noFrequency, 0, entries.truthKeyOf, entries.truthValuesOf});
      }
    }
  }
  finishRunRecords(run.run, records);
  finishVcfOutputs(run, vcf.get(), truth.get());
}

}  // namespace vorlanth::vcf
