/*
 * Turns bytes into base64 text and back, with one alphabet for both directions: the encoder
 * indexes it and the decoder inverts it into a table once, on first use.
 */
#include "client/ui/chromium/Base64.h"

namespace client::chromium {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value; -1 marks one outside the alphabet.
struct DecodeTable {
    int8_t value[256];
    DecodeTable()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[uint8_t(kAlphabet[i])] = int8_t(i);
    }
};

}  // namespace

std::string base64Encode(const uint8_t* bytes, size_t count)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((count + 2) / 3 * 4);
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < count) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < count)
            v |= uint32_t(bytes[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

bool base64Decode(ky::StringRange text, std::vector<uint8_t>& out)
{
    static const DecodeTable table;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (const char* p = text.begin(); p != text.end(); ++p) {
        const uint8_t c = uint8_t(*p);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int8_t v = table.value[c];
        // Data after a "=" is refused as well. On failure, out keeps the bytes decoded so far.
        if (v < 0 || padding > 0)
            return false;
        bits = bits << 6 | uint32_t(v);
        if (++count == 4) {
            out.push_back(uint8_t(bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    // One left-over character holds six bits, too few for a byte.
    if (count == 1 || padding > 2)
        return false;
    // Two characters hold 12 bits, of which the low 4 are filler: "QQ==" gives 1040 >> 4 = 65,
    // "A".
    if (count == 2)
        out.push_back(uint8_t(bits >> 4));
    else if (count == 3) {
        // Three characters hold 18 bits: two bytes and 2 bits of filler.
        out.push_back(uint8_t(bits >> 10));
        out.push_back(uint8_t(bits >> 2));
    }
    return true;
}

}  // namespace client::chromium
