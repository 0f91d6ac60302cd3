// Fuzzes the JSON reader and writer. Any input must either be refused with a
// runtime error or read into a value whose written text reads back to the
// same text; the stream reader must agree with the memory reader.
#include "ky/Json.h"
#include "ky/StringRange.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void mismatch(const char* what, const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "json_parse: %s\n--- %s\n--- %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

std::string written(const ky::Json& value, int indent)
{
    std::ostringstream out;
    value.write(out, indent, 0);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string bytes(text ? text : "", size);

    std::string memoryResult, streamResult;
    ky::Json value;
    try {
        value = ky::Json::parse(ky::StringRange(bytes.data(), bytes.size()));
        memoryResult = "ok " + written(value, -1);
    } catch (const std::runtime_error& e) {
        memoryResult = std::string("error ") + e.what();
    }
    try {
        std::istringstream in(bytes);
        streamResult = "ok " + written(ky::Json::read(in), -1);
    } catch (const std::runtime_error& e) {
        streamResult = std::string("error ") + e.what();
    }
    if (memoryResult != streamResult)
        mismatch("stream and memory readers disagree", memoryResult, streamResult);
    if (memoryResult.compare(0, 3, "ok ") != 0)
        return 0;

    // Written text must read back, and write again to the very same text.
    // Bytes that are not UTF-8 are written as their Latin-1 code points and
    // read back as UTF-8, so two object keys that differed only there become
    // one: such text is held to the rule from its second writing on.
    bool highBytes = false;
    for (char c : bytes)
        highBytes = highBytes || static_cast<unsigned char>(c) >= 0x80;
    auto reread = [](const std::string& text) {
        try {
            return ky::Json::parse(text);
        } catch (const std::runtime_error& e) {
            mismatch("written text does not read back", text, e.what());
        }
    };
    for (int indent : {-1, 4}) {
        std::string first = written(value, indent);
        std::string second = written(reread(first), indent);
        if (highBytes) {
            first = second;
            second = written(reread(first), indent);
        }
        if (first != second)
            mismatch("round trip changed the text", first, second);
    }
    (void)value.toString();
    (void)value.toNumber();
    (void)value.toBool();
    return 0;
}
