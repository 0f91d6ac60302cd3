// Small text helpers: printf-style formatting into strings, backslash
// escaping, splitting, ASCII lower-casing and URL percent-encoding.
#pragma once

#include <cstdarg>
#include <iosfwd>
#include <string>
#include <vector>

#include "ky/StringRange.h"

namespace ky {

// printf rules, appended whole however long the result.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void formatAppend(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vformatAppend(std::string& out, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

// \a \b \t \n \v \f \r \" \\ by name, other control bytes, DEL and every byte
// from 0x80 as \xNN (lower-case hex); the rest unchanged.
void writeEscaped(std::ostream& out, StringRange text);

// Line-reading semantics: consecutive delimiters give empty pieces, a trailing
// delimiter adds no empty last piece, an empty text gives no pieces.
std::vector<std::string> split(StringRange text, char delimiter);

// Clears `out`; n delimiter bytes always give n + 1 pieces, empty ones
// included. An empty delimiter set gives the whole text as one piece.
void splitAny(StringRange text, StringRange delimiters, std::vector<std::string>& out);

// Only A-Z change; every other byte (UTF-8 included) stays.
std::string toLower(StringRange text);

// Letters, digits, "._~-" and "/'!*:()," stay; everything else becomes %xx
// with lower-case hex digits.
std::string urlEncode(StringRange text);

}  // namespace ky
