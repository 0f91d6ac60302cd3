// Internal to ky's JSON code: the number scanner and writer entry points that
// Json.cpp shares with JsonReader.cpp and JsonWriter.cpp.
#pragma once

#include <string>
#include <string_view>

namespace ky {
class Json;

namespace json_text {

// The number a whole text spells: optional white space, an optional sign,
// digits with an optional fraction and exponent, optional white space.
// Returns false (value untouched) for anything else, an overflow included.
bool parseWholeNumber(std::string_view text, double& value);

// Scans the longest prefix of text that can form a decimal number (the same
// grammar as stream extraction of a double, without white space). Returns the
// number of bytes that belong to the number and whether they convert; on
// success value holds the double.
size_t scanNumber(const char* begin, const char* end, double& value, bool& ok);

// Converts exactly [begin, end), which scanNumber accepted.
bool convertNumber(const char* begin, const char* end, double& value);

void writeCompact(const Json& value, std::string& out);

}  // namespace json_text
}  // namespace ky
