// Single-precision exponential and natural logarithm, correctly rounded, of our own.
//
// A run's output must not depend on the C library: expf and logf of different libraries (and
// versions) differ from the correctly rounded result for a few hundred thousand arguments each,
// and one different bit can flip an accept or reject decision of the Poisson sampler and shift
// the uniform stream for the rest of the run. These functions use only +, -, * and conversions
// in double precision (no fused multiply-add, no library call, no denormal intermediate), so
// every IEEE-754 machine computes the same double for the same argument and rounds it to the
// same float, whatever its flush-to-zero setting.
//
// Method: the double result carries a relative error of a few units of 2^-53, that is about
// 2^-28 of a float unit in the last place. It rounds to the correctly rounded float unless the
// exact value lies within that distance of a midpoint between two floats. The arguments for
// which that happens were found by checking every float against MPFR (tests/exhaustive): none
// for the exponential, five for the logarithm (each within 1e-16 of the value from a midpoint).
// They are listed in the exception tables below with their correct results.
//
// The tables of constants are printed by tools/exp_log_tables.py.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "random/random.h"

namespace vorlanth {

namespace {

// An argument whose double result rounds to the wrong float, with the correct result's bits.
struct RoundingException {
  std::uint32_t argument;
  std::uint32_t result;
};

// Sorted by argument bits. The exponential has none: its double result is on the right side of
// the midpoint for every float.
constexpr std::array<RoundingException, 0> expExceptions = {};
constexpr std::array<RoundingException, 5> logExceptions = {{
    {0x3C413D3Au, 0xC08E158Fu},  // 0x1.827a74p-7 -> -0x1.1c2b1ep+2
    {0x41178FEBu, 0x400FE5E7u},  // 0x1.2f1fd6p+3 -> 0x1.1fcbcep+1
    {0x4C5D65A5u, 0x418F034Bu},  // 0x1.bacb4ap+25 -> 0x1.1e0696p+4
    {0x65D890D3u, 0x4254D1F9u},  // 0x1.b121a6p+76 -> 0x1.a9a3f2p+5
    {0x6F31A8ECu, 0x42845A89u},  // 0x1.6351d8p+95 -> 0x1.08b512p+6
}};

template <std::size_t n>
float roundWithExceptions(double y, float x, const std::array<RoundingException, n>& table) {
  if constexpr (n > 0) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const auto hit = std::lower_bound(
        table.begin(), table.end(), bits,
        [](const RoundingException& e, std::uint32_t b) { return e.argument < b; });
    if (hit != table.end() && hit->argument == bits) return std::bit_cast<float>(hit->result);
  }
  return static_cast<float>(y);
}

double powerOfTwo(int e) {  // 2^e for a normal double exponent
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// ---- Exponential ----
//
// x = k ln2/64 + r with k = nearest integer to x 64/ln2 and |r| <= ln2/128; then
// e^x = 2^(k div 64) * 2^((k mod 64)/64) * e^r, with 2^(j/64) from a table (hi + lo) and
// e^r - 1 from its Taylor polynomial to r^6 (the next term is below 2^-60 of the result).

struct DoubleDouble {
  double hi, lo;
};

constexpr DoubleDouble twoToJOver64[64] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

constexpr double sixtyFourOverLn2 = 0x1.71547652b82fep+6;
// ln2/64 = stepHi + stepLo; stepHi has 39 significant bits, so k * stepHi is exact for
// |k| < 2^14 (|x| < 104 gives |k| < 9600), and x - k * stepHi is exact (the two are within a
// factor of two of each other, or k = 0).
constexpr double stepHi = 0x1.62e42fefa4000p-7;
constexpr double stepLo = -0x1.8432a1b0e2634p-49;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer (to nearest).
constexpr double roundingShift = 0x1.8p52;

// Beyond these every result is known without computing: e^x >= 2^128 for x >= 89 (infinity), and
// e^x < 2^-150 for x <= -104 (zero even before flushing). |x| < 2^-26 gives 1: e^x is within
// 2^-26 of 1, less than half a unit in the last place on either side.
constexpr float expOverflowFrom = 89.0f;
constexpr float expZeroBelow = -104.0f;
constexpr float expOneBelow = 0x1p-26f;

// ---- Logarithm ----
//
// x = 2^e * m with m in [0.707, 1.414) (m in [1, 2) from the bits, halved when m >= 1 + 53/128).
// The top 7 fraction bits of x pick c_i close to 1/m, with at most 11 significant bits, so that
// r = m * c_i - 1 is exact and |r| < 2^-7; then
//   ln x = e ln2 - ln c_i + ln(1 + r),
// with ln(1 + r) from its Taylor polynomial to r^8 (the next term is below 2^-59 of r). The
// buckets next to 1 (i = 0 and 127) use c = 1, so that results near 0 keep their relative
// accuracy. ln2 and -ln c_i are split into hi + lo with the hi parts on the grid 2^-44, so that
// e * ln2Hi + (-ln c_i)Hi is exact (|e| <= 128).

struct LogEntry {
  double c, minusLogHi, minusLogLo;
};

constexpr LogEntry logTable[128] = {
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.fa00000000000p-1, 0x1.82448a3888000p-7, 0x1.155104b16137fp-46},
    {0x1.f600000000000p-1, 0x1.432a925980000p-6, 0x1.98139928637fep-47},
    {0x1.f280000000000p-1, 0x1.b5cc258b70000p-6, 0x1.8e611b8afbfe8p-46},
    {0x1.ee80000000000p-1, 0x1.1ce5a62bc4000p-5, -0x1.58ce1c9c8199ep-46},
    {0x1.eb00000000000p-1, 0x1.5715c4c03c000p-5, 0x1.dddc880ee2760p-46},
    {0x1.e780000000000p-1, 0x1.91b073efd8000p-5, -0x1.9d7c53f76ca96p-46},
    {0x1.e380000000000p-1, 0x1.d52ed6405e000p-5, -0x1.e42e9514ddeb3p-47},
    {0x1.e000000000000p-1, 0x1.08598b59e4000p-4, -0x1.7e5dd7009902cp-46},
    {0x1.dc80000000000p-1, 0x1.26536c3d8c000p-4, 0x1.b4bac097c5ba3p-47},
    {0x1.d900000000000p-1, 0x1.4485e03dbe000p-4, -0x1.4ae45cb655244p-50},
    {0x1.d600000000000p-1, 0x1.5e95a4d979000p-4, 0x1.cb7ce1d171711p-48},
    {0x1.d280000000000p-1, 0x1.7d33687c29000p-4, 0x1.e4461f3833832p-47},
    {0x1.cf00000000000p-1, 0x1.9c0c32d4d2000p-4, 0x1.520fd85f1e661p-46},
    {0x1.cc00000000000p-1, 0x1.b6ac88dad6000p-4, -0x1.390802bf768e5p-46},
    {0x1.c880000000000p-1, 0x1.d5f5565921000p-4, 0x1.c4739830a8d2ap-49},
    {0x1.c580000000000p-1, 0x1.f0f70cdd99000p-4, 0x1.718fb613960eep-47},
    {0x1.c280000000000p-1, 0x1.06135354d4800p-3, 0x1.8c118a0d03ba5p-46},
    {0x1.bf80000000000p-1, 0x1.13c2605c39800p-3, 0x1.850113584d7bap-48},
    {0x1.bc80000000000p-1, 0x1.2188fd9807000p-3, 0x1.3178602bce3fbp-46},
    {0x1.b980000000000p-1, 0x1.2f677cbbc0800p-3, 0x1.4acc08583d035p-46},
    {0x1.b680000000000p-1, 0x1.3d5e3126bc000p-3, 0x1.3fb2f85096c4bp-46},
    {0x1.b380000000000p-1, 0x1.4b6d6fefe2000p-3, 0x1.522ecf56e7952p-46},
    {0x1.b080000000000p-1, 0x1.59958ff1d5000p-3, 0x1.78be9a258d7ebp-46},
    {0x1.ad80000000000p-1, 0x1.67d6e9d785800p-3, -0x1.1e8830a706d30p-48},
    {0x1.ab00000000000p-1, 0x1.73cb9074fd000p-3, 0x1.4cab797ffd2ccp-47},
    {0x1.a800000000000p-1, 0x1.823c16551a000p-3, 0x1.e0ddb9a631e83p-46},
    {0x1.a580000000000p-1, 0x1.8e588ebac3000p-3, -0x1.20a8d534bbb00p-46},
    {0x1.a300000000000p-1, 0x1.9a8778deba800p-3, 0x1.1c3e8fbfb0e3fp-46},
    {0x1.a000000000000p-1, 0x1.a93ed3c8ad800p-3, 0x1.e36f2bea77a5dp-47},
    {0x1.9d80000000000p-1, 0x1.b5971a213b000p-3, -0x1.92bc5f155b886p-46},
    {0x1.9b00000000000p-1, 0x1.c2028ab17f800p-3, 0x1.b47c46a8e14e9p-47},
    {0x1.9880000000000p-1, 0x1.ce816157f1800p-3, 0x1.87d5177d9abadp-47},
    {0x1.9600000000000p-1, 0x1.db13db0d48800p-3, 0x1.4035423a93f2ep-47},
    {0x1.9380000000000p-1, 0x1.e7ba35eb78000p-3, -0x1.d5eee23793649p-47},
    {0x1.9100000000000p-1, 0x1.f474b134df000p-3, 0x1.146d838821289p-46},
    {0x1.8e80000000000p-1, 0x1.00a1c6adda400p-2, 0x1.cd8d688b9e17bp-48},
    {0x1.8c00000000000p-1, 0x1.07138604d5800p-2, 0x1.89cdb16ed4e91p-48},
    {0x1.8980000000000p-1, 0x1.0d8fb813eb000p-2, 0x1.ee8c88753fa35p-46},
    {0x1.8780000000000p-1, 0x1.12c77cd007000p-2, 0x1.3b2948a11f797p-46},
    {0x1.8500000000000p-1, 0x1.1956d3b9bc400p-2, -0x1.05a118a5cabd8p-46},
    {0x1.8280000000000p-1, 0x1.1ff0fe7cf4800p-2, -0x1.62a4aec00f3ecp-48},
    {0x1.8080000000000p-1, 0x1.25410494e5800p-2, -0x1.38a14fc422037p-46},
    {0x1.7e00000000000p-1, 0x1.2bef07cdc9400p-2, -0x1.58c16d6bfec30p-47},
    {0x1.7c00000000000p-1, 0x1.314f1e1d35c00p-2, 0x1.c7614b37b0d1ep-47},
    {0x1.7980000000000p-1, 0x1.3811728564c00p-2, 0x1.6386db17e3f53p-47},
    {0x1.7780000000000p-1, 0x1.3d81fb5946c00p-2, 0x1.ba707aac590b9p-46},
    {0x1.7580000000000p-1, 0x1.42f9f3ff62800p-2, -0x1.be6efc20b32afp-46},
    {0x1.7380000000000p-1, 0x1.487970e958800p-2, -0x1.1f23dcd186d06p-47},
    {0x1.7100000000000p-1, 0x1.4f637ebba9800p-2, 0x1.f539a676da36ep-51},
    {0x1.6f00000000000p-1, 0x1.54f431b7be000p-2, 0x1.a8954c0910952p-46},
    {0x1.6d00000000000p-1, 0x1.5a8cadbbee000p-2, -0x1.7c79b0af7ecf8p-48},
    {0x1.6b00000000000p-1, 0x1.602d08af09000p-2, 0x1.ebe9176df3f65p-46},
    {0x1.6900000000000p+0, -0x1.5ff3070a79400p-2, 0x1.61bc60efafc6fp-49},
    {0x1.6700000000000p+0, -0x1.5a42ab0f4d000p-2, 0x1.e63af2df7ba69p-50},
    {0x1.6540000000000p+0, -0x1.5541aec91c000p-2, 0x1.816aadc72eeb9p-48},
    {0x1.6340000000000p+0, -0x1.4f81fe4763c00p-2, -0x1.0061379601ee6p-46},
    {0x1.6140000000000p+0, -0x1.49b9feb7c1800p-2, 0x1.29f1d3aa4f946p-47},
    {0x1.5f80000000000p+0, -0x1.44a41b463c400p-2, -0x1.ee28f37cf6123p-48},
    {0x1.5d80000000000p+0, -0x1.3ecc460ef6000p-2, 0x1.6028627c1300fp-47},
    {0x1.5bc0000000000p+0, -0x1.39a8619f45000p-2, -0x1.8ee51937354f5p-46},
    {0x1.59c0000000000p+0, -0x1.33c05f128dc00p-2, -0x1.a8df38fe3cb06p-46},
    {0x1.5800000000000p+0, -0x1.2e8e2bae11c00p-2, -0x1.309c2cc91a851p-46},
    {0x1.5640000000000p+0, -0x1.29552f81ff400p-2, -0x1.234c05dc7101fp-46},
    {0x1.5480000000000p+0, -0x1.241558bfd1400p-2, -0x1.ffe6451f95a38p-53},
    {0x1.52c0000000000p+0, -0x1.1ece95528b000p-2, 0x1.84e7b09b4a3b8p-46},
    {0x1.5100000000000p+0, -0x1.1980d2dd42400p-2, 0x1.2131617278d97p-47},
    {0x1.4f40000000000p+0, -0x1.142bfeb9a0400p-2, -0x1.ce6185b58a9e6p-48},
    {0x1.4d80000000000p+0, -0x1.0ed005f657c00p-2, -0x1.a4715af4aaffap-46},
    {0x1.4bc0000000000p+0, -0x1.096cd55591800p-2, 0x1.99cb7eabd73c4p-50},
    {0x1.4a40000000000p+0, -0x1.04c8de1842000p-2, 0x1.fe6ba512ceb86p-46},
    {0x1.4880000000000p+0, -0x1.feb0233e60800p-3, 0x1.9d239a542e71fp-50},
    {0x1.46c0000000000p+0, -0x1.f3bfa934d6800p-3, 0x1.306ab64237e25p-48},
    {0x1.4540000000000p+0, -0x1.ea5349e23b000p-3, 0x1.f91b2ce30cd2dp-46},
    {0x1.43c0000000000p+0, -0x1.e0dbc3d92a800p-3, -0x1.648cfc14a6fc4p-46},
    {0x1.4200000000000p+0, -0x1.d5c216b4fb800p-3, -0x1.c8adc886b2fcap-46},
    {0x1.4080000000000p+0, -0x1.cc320c0176800p-3, 0x1.7edf8cb3590d9p-46},
    {0x1.3f00000000000p+0, -0x1.c2968558c1800p-3, -0x1.8146108e3ae02p-48},
    {0x1.3d40000000000p+0, -0x1.b7526a22e4800p-3, 0x1.f92068c3d5b81p-48},
    {0x1.3bc0000000000p+0, -0x1.ad9da1f827000p-3, -0x1.df520dff03ebep-46},
    {0x1.3a40000000000p+0, -0x1.a3dd04b938800p-3, 0x1.a097b26474e96p-47},
    {0x1.38c0000000000p+0, -0x1.9a10756988800p-3, 0x1.36ab3b7a65ecfp-46},
    {0x1.3740000000000p+0, -0x1.9037d6a180800p-3, 0x1.9e42b507c6e4dp-46},
    {0x1.35c0000000000p+0, -0x1.86530a8c71000p-3, 0x1.9d13cd2c57074p-46},
    {0x1.3480000000000p+0, -0x1.7e0afd630c000p-3, -0x1.39e7c1d8f1034p-46},
    {0x1.3300000000000p+0, -0x1.740f8f5403800p-3, 0x1.6cd9320315426p-49},
    {0x1.3180000000000p+0, -0x1.6a079d0f7a800p-3, -0x1.68fe1123453d6p-46},
    {0x1.3000000000000p+0, -0x1.5ff3070a79000p-3, -0x1.e9e439f105039p-46},
    {0x1.2ec0000000000p+0, -0x1.5782cb3091800p-3, 0x1.d231a8bca220ep-47},
    {0x1.2d40000000000p+0, -0x1.4d56b5798f000p-3, 0x1.fe9ffa95a6aaap-46},
    {0x1.2c00000000000p+0, -0x1.44d2b6ccb8000p-3, 0x1.70cc16135783cp-46},
    {0x1.2a80000000000p+0, -0x1.3a8eb2d31a000p-3, -0x1.bafb77d5d503ep-46},
    {0x1.2940000000000p+0, -0x1.31f693eb19800p-3, -0x1.663646971a413p-47},
    {0x1.27c0000000000p+0, -0x1.279a300ab5000p-3, 0x1.0bcd4cdcaef80p-48},
    {0x1.2680000000000p+0, -0x1.1eed90e2dc000p-3, -0x1.615637097648fp-46},
    {0x1.2540000000000p+0, -0x1.16377fb124000p-3, -0x1.91e1abf41763ep-47},
    {0x1.2400000000000p+0, -0x1.0d77e7cd09000p-3, 0x1.a699688e85bf4p-47},
    {0x1.22c0000000000p+0, -0x1.04aeb449f6800p-3, 0x1.415be68ccb28ep-47},
    {0x1.2140000000000p+0, -0x1.f42dba3a23000p-4, 0x1.895b996fb6067p-47},
    {0x1.2000000000000p+0, -0x1.e27076e2af000p-4, -0x1.72f4f543fff10p-47},
    {0x1.1ec0000000000p+0, -0x1.d09f72b4c5000p-4, 0x1.f6e7fff95639ap-46},
    {0x1.1d80000000000p+0, -0x1.beba818146000p-4, -0x1.d921d248382a6p-46},
    {0x1.1c40000000000p+0, -0x1.acc1768433000p-4, -0x1.561f17d2016d1p-47},
    {0x1.1b00000000000p+0, -0x1.9ab4246203000p-4, -0x1.d66df661e3e7bp-47},
    {0x1.1a00000000000p+0, -0x1.8c345d631a000p-4, 0x1.37c294d2f5668p-46},
    {0x1.18c0000000000p+0, -0x1.7a0216f64a000p-4, 0x1.edb35e7be7008p-48},
    {0x1.1780000000000p+0, -0x1.67bb0726ec000p-4, -0x1.f724b69ef5912p-49},
    {0x1.1640000000000p+0, -0x1.555efe40b5000p-4, -0x1.692f190d1c46bp-49},
    {0x1.1500000000000p+0, -0x1.42edcbea64000p-4, -0x1.bc0eeea7c9acdp-46},
    {0x1.1400000000000p+0, -0x1.341d7961bd000p-4, -0x1.d092998376105p-48},
    {0x1.12c0000000000p+0, -0x1.2185b3b75a000p-4, -0x1.ce76070cdcfc5p-48},
    {0x1.11c0000000000p+0, -0x1.129644402e000p-4, -0x1.56224572ac464p-47},
    {0x1.1080000000000p+0, -0x1.ffae9119ba000p-5, 0x1.9f9917b3a7559p-46},
    {0x1.0f40000000000p+0, -0x1.da0478be3a000p-5, 0x1.b5a709c1203f5p-46},
    {0x1.0e40000000000p+0, -0x1.bbc2bfc450000p-5, 0x1.7d18691417dafp-46},
    {0x1.0d40000000000p+0, -0x1.9d644fdffa000p-5, -0x1.3c90539a473b6p-48},
    {0x1.0c00000000000p+0, -0x1.77458f632e000p-5, 0x1.81dce586af08ep-48},
    {0x1.0b00000000000p+0, -0x1.58a5bafc8e000p-5, -0x1.35231aa3d4b1dp-47},
    {0x1.09c0000000000p+0, -0x1.32348c7002000p-5, 0x1.2d248de9c36c2p-46},
    {0x1.08c0000000000p+0, -0x1.1352378598000p-5, 0x1.c1ac3b71fa59bp-46},
    {0x1.07c0000000000p+0, -0x1.e8a3ee30cc000p-6, -0x1.cac0b84358e00p-46},
    {0x1.06c0000000000p+0, -0x1.aa6721ee84000p-6, 0x1.4ac528e942db1p-47},
    {0x1.0580000000000p+0, -0x1.5c45a51b8c000p-6, -0x1.38893bd24f04fp-46},
    {0x1.0480000000000p+0, -0x1.1d7f7eb9f0000p-6, 0x1.4193a83fcc7a6p-46},
    {0x1.0380000000000p+0, -0x1.bcf712c740000p-7, -0x1.c25e097bd9771p-46},
    {0x1.0280000000000p+0, -0x1.3e7295d258000p-7, -0x1.3ec7c01acbdd7p-46},
    {0x1.0180000000000p+0, -0x1.7ee11ebd80000p-8, -0x1.749d3c2d23a07p-47},
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
};

constexpr double ln2Hi = 0x1.62e42fefa3a00p-1;
constexpr double ln2Lo = -0x1.0ca86c3898d00p-49;
constexpr std::uint32_t halveFromIndex = 53;  // 1 + 53/128 = 1.4140625, just below sqrt 2

}  // namespace

float correctlyRoundedExp(float x) {
  if (!(x < expOverflowFrom)) {
    return x != x ? x + x : std::numeric_limits<float>::infinity();  // NaN stays NaN
  }
  if (x <= expZeroBelow) return 0.0f;
  if (x > -expOneBelow && x < expOneBelow) return 1.0f;  // zeros and denormals included

  const double xd = x;
  const double kd = (xd * sixtyFourOverLn2 + roundingShift) - roundingShift;
  const int k = static_cast<int>(kd);
  const double r = (xd - kd * stepHi) - kd * stepLo;
  const double q =
      r * r * (0x1p-1 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0)))));
  const double p = r + q;  // e^r - 1
  const DoubleDouble& t = twoToJOver64[k & 63];
  const double y = t.hi + (t.lo + t.hi * p);
  // k >> 6 is floor(k / 64) for negative k too (arithmetic shift, guaranteed since C++20).
  const double scaled = y * powerOfTwo(k >> 6);

  if (scaled >= 0x1p-126) return roundWithExceptions(scaled, x, expExceptions);
  // Below the smallest normal float the run's floating-point mode flushes to zero. A result that
  // rounds up to 2^-126 (with an unbounded exponent range) is that normal number; anything less
  // is 0. Scaling by 2^64 is exact and keeps the rounding in the normal range.
  const float up = static_cast<float>(scaled * 0x1p64);
  return up >= 0x1p-62f ? 0x1p-126f : 0.0f;
}

float correctlyRoundedLog(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  // Zero and denormals give -infinity: the run reads denormal operands as zero.
  if ((bits & 0x7FFFFFFFu) < 0x00800000u) return -std::numeric_limits<float>::infinity();
  if (bits >= 0x7F800000u) {  // +infinity, NaN, or negative
    if (x != x || x > 0.0f) return x + x;
    return std::numeric_limits<float>::quiet_NaN();
  }

  int e = static_cast<int>(bits >> 23) - 127;
  const std::uint32_t fraction = bits & 0x007FFFFFu;
  const std::uint32_t i = fraction >> 16;
  std::uint64_t mBits = (std::uint64_t{1023} << 52) | (std::uint64_t{fraction} << 29);
  if (i >= halveFromIndex) {
    mBits -= std::uint64_t{1} << 52;  // m / 2
    e += 1;
  }
  const double m = std::bit_cast<double>(mBits);
  const LogEntry& t = logTable[i];
  const double r = m * t.c - 1.0;
  const double q =
      r * r *
      (-0x1p-1 +
       r * (1.0 / 3.0 +
            r * (-0x1p-2 + r * (1.0 / 5.0 + r * (-1.0 / 6.0 + r * (1.0 / 7.0 + r * -0x1p-3))))));
  const double ed = e;
  const double high = ed * ln2Hi + t.minusLogHi;  // exact
  const double low = (ed * ln2Lo + t.minusLogLo) + q;
  const double y = high + (r + low);
  return roundWithExceptions(y, x, logExceptions);
}

}  // namespace vorlanth
