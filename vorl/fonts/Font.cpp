#include "vorl/fonts/Font.h"

namespace vorl {

int32_t decodeTextUnit(const char*& p, const char* end)
{
    const uint32_t lead = static_cast<unsigned char>(*p);
    int continuations = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        value = lead & 0x07;
    } else {
        ++p;
        return int32_t(lead);
    }
    const char* q = p + 1;
    for (int i = 0; i < continuations; ++i, ++q) {
        if (q == end || (static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
            ++p;
            return int32_t(lead);
        }
        value = value * 64 + (static_cast<unsigned char>(*q) & 0x3F);
    }
    p = q;
    return int32_t(value);
}

float Font::measureText(ky::StringRange text) const
{
    float width = 0;
    for (const char* p = text.begin(); p != text.end();)
        width += getAdvance(decodeTextUnit(p, text.end()));
    return width;
}

}  // namespace vorl
