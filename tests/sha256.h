// SHA-256 (FIPS 180-4) of a byte string, as lower-case hex: the golden tests compare whole runs
// with digests recorded by sha256sum.
#pragma once

#include <string>
#include <string_view>

namespace vorlanth::testing_support {

std::string sha256Hex(std::string_view data);

}  // namespace vorlanth::testing_support
