/*
 * Converts between the two encodings one code point at a time; utf8ToUtf16 loops over
 * utf8DecodeNext, which moves its position forward by at least one byte per call, so the loop
 * ends.
 */
#include "ky/Utf.h"

#include <stdexcept>

namespace ky {

std::string utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                throw std::runtime_error("malformed UTF-16 sequence");
            // ++i consumes the low surrogate that the check above found. D83D DE00 gives 0x10000 +
            // (0x3D << 10 | 0x200) = 0x1F600.
            uint32_t c = 0x10000 + (((u & 0x3FF) << 10) | (units[++i] & 0x3FF));
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw std::runtime_error("malformed UTF-16 sequence");
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

uint32_t utf8DecodeNext(const char*& pos, const char* end)
{
    uint8_t lead = uint8_t(*pos);
    int continuations;
    uint32_t value;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        value = lead & 0x07;
    } else {
        ++pos;
        return lead;
    }
    // The difference counts the lead too, so a three-byte sequence needs at least 3; with 2 left
    // the lead is returned alone.
    if (end - pos <= continuations) {
        ++pos;
        return lead;
    }
    for (int i = 1; i <= continuations; ++i) {
        uint8_t c = uint8_t(pos[i]);
        if (c < 0x80 || c > 0xBF) {
            // Only the lead is passed over, so the bytes after it are decoded afresh by later
            // calls.
            ++pos;
            return lead;
        }
        value = (value << 6) | (c & 0x3F);
    }
    pos += continuations + 1;
    return value;
}

std::u16string utf8ToUtf16(StringRange text)
{
    std::u16string out;
    out.reserve(text.size());
    const char* p = text.begin();
    while (p != text.end()) {
        uint32_t c = utf8DecodeNext(p, text.end());
        // Reachable because lead F4 takes any continuation byte: F4 90 80 80 decodes to 0x110000.
        if (c > 0x10FFFF)
            throw std::runtime_error("invalid unicode codepoint");
        if (c > 0xFFFF) {
            // 0xD7C0 is 0xD800 - (0x10000 >> 10), which folds in the subtraction of 0x10000:
            // 0x1F600 gives D83D, then DE00.
            out += char16_t(0xD7C0 + (c >> 10));
            out += char16_t(0xDC00 | (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

}  // namespace ky
