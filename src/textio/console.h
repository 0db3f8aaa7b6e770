// The console's list lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

#include "textio/streams.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Console list lines: an integer is right-aligned in 12 columns; a text is written as it is,
// after one leading blank (pending at the start of a line) or after one separating blank when
// an integer precedes it.
using ListItem = std::variant<std::int32_t, std::string_view>;
void writeListLine(TextStream& console, std::initializer_list<ListItem> items);
void writeListLine(TextStream& console, std::span<const ListItem> items);
void writeEmptyLine(TextStream& console);

}  // namespace vorlanth
