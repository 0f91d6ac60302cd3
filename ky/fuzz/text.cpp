// Text decoding and positional formatting over arbitrary bytes: refusing with
// std::runtime_error is fine, crashing or reading out of bounds is not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/Formatter.h"
#include "ky/StringRange.h"
#include "ky/StringUtil.h"
#include "ky/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::StringRange text(reinterpret_cast<const char*>(data), size);
    try {
        ky::utf16ToUtf8(ky::utf8ToUtf16(text));
    } catch (const std::runtime_error&) {
    }
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        units[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    try {
        ky::utf16ToUtf8(units);
    } catch (const std::runtime_error&) {
    }
    (ky::Formatter(text) % 1 % "two" % uint64_t(3)).str();
    int32_t value;
    text.parseInt(value);
    ky::urlEncode(text);
    std::vector<std::string> pieces;
    ky::splitAny(text, ",;", pieces);
    ky::split(text, '\n');
    return 0;
}
