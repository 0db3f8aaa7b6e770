// Genotype likelihoods and the text of every sample entry, worked out once per chip: at most
// 36 x 36 read-count pairs, so the writer only copies text.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

// log10 of the probability that `reads` reads all show an allele that one read shows with
// probability p: 0 reads give 0 whatever p is; p = 0 with reads gives -infinity.
double logReads(int reads, double log10p) { return reads == 0 ? 0.0 : reads * log10p; }

constexpr const char* kFieldNames[] = {"GT", "AD", "DP", "PL", "GL", "GQ", "GP", "DS"};
constexpr const char* kInfoNames[] = {"AF", "DP"};

// 10^(-(q + 1/2) / 10) for q = 0 .. 98, each the double nearest the exact value (worked to 60
// digits): -10 log10(w) rounds to q + 1 or more exactly when w <= kGqBounds[q].
constexpr double kGqBounds[kGqCap] = {
    0.8912509381337456,     0.7079457843841379,     0.5623413251903491,     0.4466835921509631,
    0.35481338923357547,    0.28183829312644537,    0.22387211385683395,    0.1778279410038923,
    0.14125375446227542,    0.11220184543019635,    0.08912509381337455,    0.07079457843841379,
    0.05623413251903491,    0.044668359215096314,   0.035481338923357544,   0.02818382931264454,
    0.022387211385683396,   0.01778279410038923,    0.014125375446227544,   0.011220184543019634,
    0.008912509381337455,   0.0070794578438413795,  0.005623413251903491,   0.004466835921509631,
    0.0035481338923357545,  0.002818382931264454,   0.0022387211385683395,  0.0017782794100389228,
    0.0014125375446227544,  0.0011220184543019635,  0.0008912509381337455,  0.0007079457843841379,
    0.0005623413251903491,  0.0004466835921509631,  0.0003548133892335755,  0.0002818382931264454,
    0.00022387211385683397, 0.00017782794100389227, 0.00014125375446227543, 0.00011220184543019634,
    8.912509381337455e-05,  7.079457843841379e-05,  5.623413251903491e-05,  4.4668359215096314e-05,
    3.548133892335755e-05,  2.818382931264454e-05,  2.2387211385683396e-05, 1.778279410038923e-05,
    1.4125375446227543e-05, 1.1220184543019635e-05, 8.912509381337456e-06,  7.079457843841379e-06,
    5.623413251903491e-06,  4.466835921509631e-06,  3.5481338923357546e-06, 2.818382931264454e-06,
    2.2387211385683397e-06, 1.778279410038923e-06,  1.4125375446227544e-06, 1.1220184543019635e-06,
    8.912509381337455e-07,  7.079457843841379e-07,  5.62341325190349e-07,   4.466835921509631e-07,
    3.5481338923357547e-07, 2.818382931264454e-07,  2.2387211385683396e-07, 1.7782794100389227e-07,
    1.4125375446227544e-07, 1.1220184543019634e-07, 8.912509381337455e-08,  7.07945784384138e-08,
    5.6234132519034905e-08, 4.466835921509631e-08,  3.5481338923357545e-08, 2.8183829312644537e-08,
    2.2387211385683395e-08, 1.7782794100389228e-08, 1.4125375446227542e-08, 1.1220184543019634e-08,
    8.912509381337455e-09,  7.079457843841379e-09,  5.623413251903491e-09,  4.466835921509631e-09,
    3.5481338923357546e-09, 2.818382931264454e-09,  2.23872113856834e-09,   1.7782794100389228e-09,
    1.4125375446227542e-09, 1.1220184543019634e-09, 8.912509381337456e-10,  7.079457843841379e-10,
    5.623413251903491e-10,  4.466835921509631e-10,  3.5481338923357543e-10, 2.8183829312644536e-10,
    2.2387211385683395e-10, 1.778279410038923e-10,  1.4125375446227543e-10,
};

// x^n by repeated multiplication (n at most 70 here): the same double on every machine.
double power(double x, int n) {
  double product = 1.0;
  for (int k = 0; k < n; ++k) product *= x;
  return product;
}

// A number to at most `decimals` decimals, no trailing zeros ("-0.301", "-25.5", "0"). printf
// rounds the double correctly, so the text is the same on every machine.
void appendDecimal(std::string& out, double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string_view s(text);
  if (s.find('.') != std::string_view::npos) {
    while (s.back() == '0') s.remove_suffix(1);
    if (s.back() == '.') s.remove_suffix(1);
  }
  if (s == "-0") s = "0";
  out += s;
}

}  // namespace

GenotypeCall callGenotype(double errorRate, int refReads, int altReads) {
  // Probability that one read shows ALT, per ALT copies, and its log10 for both alleles.
  const double p[3] = {errorRate, 0.5, 1.0 - errorRate};
  std::array<double, 3> logLikelihood{};
  for (int k = 0; k < 3; ++k) {
    const double altLog = p[k] > 0.0 ? std::log10(p[k]) : -INFINITY;
    const double refLog = p[k] < 1.0 ? std::log10(1.0 - p[k]) : -INFINITY;
    logLikelihood[static_cast<std::size_t>(k)] =
        logReads(altReads, altLog) + logReads(refReads, refLog);
  }
  const double best = std::max({logLikelihood[0], logLikelihood[1], logLikelihood[2]});
  GenotypeCall call;
  int zeros = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    // An error rate outside [0, 1] can make every likelihood 0 (or NaN): nothing is known then.
    const double below = std::isfinite(best) ? best - logLikelihood[k] : INFINITY;
    const double phred = 10.0 * below;
    call.pl[k] = !(phred < kPhredCap - 0.5) ? kPhredCap : static_cast<int>(std::floor(phred + 0.5));
    call.gl[k] = !(below < kPhredCap / 10.0) ? -kPhredCap / 10.0 : -below;
    if (call.pl[k] == 0) {
      ++zeros;
      call.alt = static_cast<int>(k);
    }
  }
  if (zeros != 1) call.alt = -1;
  return call;
}

namespace {

// Parses a list of names from `names` (":" or "," between them) into their indexes.
template <typename Item, std::size_t N>
bool parseNames(std::string_view text, const char* const (&names)[N], std::vector<Item>& items) {
  items.clear();
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(":,");
    const std::string_view name = text.substr(0, end);
    bool known = false;
    for (std::size_t f = 0; f < N; ++f) {
      if (name != names[f]) continue;
      const auto item = static_cast<Item>(f);
      for (Item seen : items) {
        if (seen == item) return false;
      }
      items.push_back(item);
      known = true;
    }
    if (!known) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (text.empty()) return false;
  }
  return !items.empty();
}

}  // namespace

bool parseFields(std::string_view text, std::vector<Field>& fields) {
  if (!parseNames(text, kFieldNames, fields)) return false;
  // VCF puts GT first when a record has it.
  std::stable_partition(fields.begin(), fields.end(),
                        [](Field field) { return field == Field::GT; });
  return true;
}

bool parseInfoFields(std::string_view text, std::vector<InfoField>& fields) {
  return parseNames(text, kInfoNames, fields);
}

std::string fieldsText(const std::vector<Field>& fields) {
  std::string text;
  for (Field field : fields) {
    if (!text.empty()) text += ':';
    text += kFieldNames[static_cast<std::size_t>(field)];
  }
  return text;
}

std::array<double, 3> relativeLikelihoods(double errorRate, int refReads, int altReads) {
  const double p[3] = {errorRate, 0.5, 1.0 - errorRate};
  std::array<double, 3> likelihood{};
  for (std::size_t k = 0; k < 3; ++k) {
    likelihood[k] = power(p[k], altReads) * power(1.0 - p[k], refReads);
  }
  // The heterozygote's (1/2)^depth is above 0 for any depth written, so the largest is too.
  const double best = std::max({likelihood[0], likelihood[1], likelihood[2]});
  for (double& value : likelihood) value /= best;
  return likelihood;
}

std::array<double, 3> genotypePrior(Prior prior, double f) {
  if (prior == Prior::Flat) return {1.0 / 3, 1.0 / 3, 1.0 / 3};
  return {(1.0 - f) * (1.0 - f), 2.0 * f * (1.0 - f), f * f};
}

std::array<double, 3> genotypePosterior(const std::array<double, 3>& likelihood,
                                        const std::array<double, 3>& prior) {
  std::array<double, 3> posterior{};
  double sum = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    posterior[k] = prior[k] * likelihood[k];
    sum += posterior[k];
  }
  // A prior of 0 for every genotype the reads allow (f = 0 against ALT reads at error rate 0)
  // leaves nothing to weigh: the likelihoods alone decide then.
  if (!(sum > 0.0)) return genotypePosterior(likelihood, genotypePrior(Prior::Flat, 0.0));
  for (double& value : posterior) value /= sum;
  return posterior;
}

double estimateAltFrequency(const std::vector<std::array<double, 3>>& likelihoods) {
  if (likelihoods.empty()) return 0.5;
  double f = 0.5;
  for (int step = 0; step < kFrequencySteps; ++step) {
    const std::array<double, 3> prior = genotypePrior(Prior::Hwe, f);
    double dosage = 0.0;
    for (const std::array<double, 3>& likelihood : likelihoods) {
      const std::array<double, 3> posterior = genotypePosterior(likelihood, prior);
      dosage += posterior[1] + 2.0 * posterior[2];
    }
    f = dosage / (2.0 * static_cast<double>(likelihoods.size()));
  }
  return f;
}

int phredQuality(double wrong) {
  int q = 0;
  while (q < kGqCap && wrong <= kGqBounds[q]) ++q;
  return q;
}

bool needsPosterior(const std::vector<Field>& fields, int minGq) {
  if (minGq > 0) return true;
  for (Field field : fields) {
    if (field == Field::GQ || field == Field::GP || field == Field::DS) return true;
  }
  return false;
}

void appendEntry(std::string& out, const EntryRule& rule, int countedReads, int otherReads) {
  const int ref = rule.counted == Counted::Alt ? otherReads : countedReads;
  const int alt = rule.counted == Counted::Alt ? countedReads : otherReads;
  const GenotypeCall call = callGenotype(rule.errorRate, ref, alt);
  std::array<double, 3> posterior{};
  int gq = -1;  // none when GT is no call
  if (needsPosterior(rule.fields, rule.minGq)) {
    posterior = genotypePosterior(relativeLikelihoods(rule.errorRate, ref, alt), rule.prior);
    if (call.alt >= 0) {
      double wrong = 0.0;
      for (int k = 0; k < 3; ++k) {
        if (k != call.alt) wrong += posterior[static_cast<std::size_t>(k)];
      }
      gq = phredQuality(wrong);
    }
  }
  const bool called = call.alt >= 0 && (rule.minGq == 0 || gq >= rule.minGq);
  const std::size_t start = out.size();
  for (Field field : rule.fields) {
    if (out.size() > start) out += ':';
    switch (field) {
      case Field::GT:
        // Depth 0 gives three equal likelihoods, so no call.
        out += !called ? "./." : call.alt == 0 ? "0/0" : call.alt == 1 ? "0/1" : "1/1";
        break;
      case Field::AD:
        out += std::to_string(ref) + "," + std::to_string(alt);
        break;
      case Field::DP:
        out += std::to_string(ref + alt);
        break;
      case Field::PL:
        out += std::to_string(call.pl[0]) + "," + std::to_string(call.pl[1]) + "," +
               std::to_string(call.pl[2]);
        break;
      case Field::GL:
        for (std::size_t k = 0; k < 3; ++k) {
          if (k > 0) out += ',';
          appendDecimal(out, call.gl[k], 3);
        }
        break;
      case Field::GQ:
        out += gq < 0 ? "." : std::to_string(gq);
        break;
      case Field::GP:
        for (std::size_t k = 0; k < 3; ++k) {
          if (k > 0) out += ',';
          appendDecimal(out, posterior[k], 4);
        }
        break;
      case Field::DS:
        appendDecimal(out, posterior[1] + 2.0 * posterior[2], 3);
        break;
    }
  }
}

EntryTable makeEntryTable(const EntryRule& rule) {
  EntryTable table;
  table.text.resize(36 * 36);
  for (int countedReads = 0; countedReads <= 35; ++countedReads) {
    for (int otherReads = 0; otherReads <= 35; ++otherReads) {
      appendEntry(table.text[static_cast<std::size_t>(countedReads * 36 + otherReads)], rule,
                  countedReads, otherReads);
    }
  }
  return table;
}

EntryTable makeEntryTable(const std::vector<Field>& fields, float errorRate, Counted counted) {
  EntryRule rule;
  rule.fields = fields;
  rule.errorRate = static_cast<double>(errorRate);
  rule.counted = counted;
  return makeEntryTable(rule);
}

std::string missingEntry(const std::vector<Field>& fields) {
  std::string entry;
  for (Field field : fields) {
    if (!entry.empty()) entry += ':';
    entry += field == Field::GT ? "./." : ".";
  }
  return entry;
}

std::string_view truthEntry(char genotype, Counted counted) {
  switch (genotype) {
    case '0':
      return counted == Counted::Alt ? "0/0" : "1/1";
    case '1':
      return "0/1";
    case '2':
      return counted == Counted::Alt ? "1/1" : "0/0";
    default:
      return "./.";
  }
}

bool isBaseAllele(std::string_view allele) {
  if (allele.empty()) return false;
  for (char c : allele) {
    if (std::string_view("ACGTNacgtn").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isAltAllele(std::string_view allele) {
  if (isBaseAllele(allele)) return true;
  // A symbolic allele names a structural or placeholder allele; <*> is the gVCF "any other
  // allele not seen", which means something else.
  if (allele.size() < 3 || allele.front() != '<' || allele.back() != '>') return false;
  const std::string_view id = allele.substr(1, allele.size() - 2);
  if (id == "*") return false;
  for (char c : id) {
    if (c <= ' ' || c > '~' || c == '<' || c == '>' || c == ',') return false;
  }
  return true;
}

bool isContigName(std::string_view name) {
  if (name.empty() || name.front() == '*' || name.front() == '=') return false;
  for (char c : name) {
    if (c <= ' ' || c > '~' || c == ',' || c == '<' || c == '>' || c == '\'' || c == '"' ||
        c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace vorlanth::vcf
