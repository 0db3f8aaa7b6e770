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

constexpr const char* kFieldNames[] = {"GT", "AD", "DP", "PL", "GL"};

// GL to at most three decimals, no trailing zeros ("-0.301", "-25.5", "0").
void appendLog10(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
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

bool parseFields(std::string_view text, std::vector<Field>& fields) {
  fields.clear();
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(":,");
    const std::string_view name = text.substr(0, end);
    bool known = false;
    for (std::size_t f = 0; f < std::size(kFieldNames); ++f) {
      if (name != kFieldNames[f]) continue;
      const auto field = static_cast<Field>(f);
      for (Field seen : fields) {
        if (seen == field) return false;
      }
      fields.push_back(field);
      known = true;
    }
    if (!known) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (text.empty()) return false;
  }
  return !fields.empty();
}

std::string fieldsText(const std::vector<Field>& fields) {
  std::string text;
  for (Field field : fields) {
    if (!text.empty()) text += ':';
    text += kFieldNames[static_cast<std::size_t>(field)];
  }
  return text;
}

EntryTable makeEntryTable(const std::vector<Field>& fields, float errorRate, Counted counted) {
  EntryTable table;
  table.text.resize(36 * 36);
  for (int countedReads = 0; countedReads <= 35; ++countedReads) {
    for (int otherReads = 0; otherReads <= 35; ++otherReads) {
      const int ref = counted == Counted::Alt ? otherReads : countedReads;
      const int alt = counted == Counted::Alt ? countedReads : otherReads;
      const GenotypeCall call = callGenotype(static_cast<double>(errorRate), ref, alt);
      std::string& out = table.text[static_cast<std::size_t>(countedReads * 36 + otherReads)];
      for (Field field : fields) {
        if (!out.empty()) out += ':';
        switch (field) {
          case Field::GT:
            // Depth 0 gives three equal likelihoods, so no call.
            out += call.alt < 0 ? "./." : call.alt == 0 ? "0/0" : call.alt == 1 ? "0/1" : "1/1";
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
              appendLog10(out, call.gl[k]);
            }
            break;
        }
      }
    }
  }
  return table;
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
