/*
 * Adds up getAdvance over the decoded code points; utf8DecodeNext moves p forward.
 */
#include "vorl/fonts/Font.h"

#include "ky/Utf.h"

namespace vorl {

float Font::measureText(ky::StringRange text) const
{
    float width = 0;
    for (const char* p = text.begin(); p != text.end();)
        width += getAdvance(int32_t(ky::utf8DecodeNext(p, text.end())));
    return width;
}

}  // namespace vorl
