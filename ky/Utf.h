// Conversions between UTF-8 (the program's own encoding) and UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ky/StringRange.h"

namespace ky {

// Throws std::runtime_error "malformed UTF-16 sequence" on an unpaired
// surrogate.
std::string utf16ToUtf8(std::u16string_view units);

// Reads one code point and advances `pos` (which must be before `end`). A
// byte that does not start a well-formed sequence decodes as its own Latin-1
// value and advances exactly one byte. Overlong forms and encoded surrogates
// are let through.
uint32_t utf8DecodeNext(const char*& pos, const char* end);

// Throws std::runtime_error "invalid unicode codepoint" above U+10FFFF.
std::u16string utf8ToUtf16(StringRange text);

}  // namespace ky
