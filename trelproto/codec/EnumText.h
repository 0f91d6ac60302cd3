// Reading enumeration values from spec text: an optional prefix, matched in
// any letter case and removed when the text is at least that long, then a
// whole-text, case-blind (ASCII) match against the accepted names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trelproto {

struct EnumTextEntry {
    std::string_view name;
    int32_t value;
};

// `text` without `prefix` when it starts with it in any letter case, else
// `text` as it is.
std::string_view withoutEnumPrefix(std::string_view text, std::string_view prefix);

// The first matching entry's value; false when none matches (`value` untouched).
bool enumFromText(std::string_view text, std::string_view prefix, const EnumTextEntry* entries, size_t count,
                  int32_t& value);

} // namespace trelproto
