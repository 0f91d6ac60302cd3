// Writing ky::Json values as text, compact or indented.
//
// Output is collected in a buffer and handed to the stream in large blocks;
// numbers are formatted with to_chars, which gives exactly the stream's
// default 17-digit general form, unless the caller changed the stream's
// floating format or locale, in which case the stream formats them itself.
#include "ky/Json.h"

#include "ky/Fatal.h"
#include "ky/JsonData.h"
#include "ky/JsonText.h"
#include "ky/Utf.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <locale>
#include <ostream>

namespace ky {

namespace {

constexpr size_t kFlushBytes = 64 * 1024;

class Writer {
public:
    // out may be null: the text then stays in text().
    Writer(std::ostream* out, std::string& buffer) : out_(out), buf_(buffer)
    {
        if (out_) {
            constexpr auto kFormatFlags =
                std::ios::floatfield | std::ios::showpoint | std::ios::showpos | std::ios::uppercase;
            fastNumbers_ = (out_->flags() & kFormatFlags) == 0 && out_->getloc() == std::locale::classic();
        }
    }

    void value(const Json& v, int indent, int level)
    {
        switch (v.type()) {
        case Json::TYPE_Null: put("null", 4); return;
        case Json::TYPE_Boolean:
            if (v.toBool())
                put("true", 4);
            else
                put("false", 5);
            return;
        case Json::TYPE_Number: number(v.toNumber()); return;
        case Json::TYPE_String: string(static_cast<const JsonStringData*>(v.data())->text()); return;
        case Json::TYPE_Array: array(static_cast<const JsonArrayData*>(v.data())->elements, indent, level); return;
        case Json::TYPE_Object:
            object(static_cast<const JsonObjectData*>(v.data())->members(), indent, level);
            return;
        }
        fatal("unexpected type for Json value");
    }

    void finish()
    {
        if (out_ && !buf_.empty()) {
            out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
            buf_.clear();
        }
    }

private:
    void put(const char* s, size_t n) { buf_.append(s, n); }
    void put(char c) { buf_.push_back(c); }
    void spaces(int n) { buf_.append(static_cast<size_t>(n > 0 ? n : 0), ' '); }

    void maybeFlush()
    {
        if (buf_.size() >= kFlushBytes)
            finish();
    }

    void number(double d)
    {
        // Infinities and NaN have no JSON spelling; the reader would refuse
        // the whole document, so they are written as null.
        if (!std::isfinite(d)) {
            put("null", 4);
            return;
        }
        if (fastNumbers_) {
            char text[32];
            auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::general, 17);
            put(text, static_cast<size_t>(r.ptr - text));
            return;
        }
        finish();
        *out_ << d;
    }

    void array(const JsonSeq<Json>& elements, int indent, int level)
    {
        if (elements.empty()) {
            put("[]", 2);
            return;
        }
        put('[');
        bool first = true;
        for (const Json& e : elements) {
            if (!first)
                put(',');
            first = false;
            if (indent >= 0) {
                put('\n');
                spaces(level + indent);
            }
            value(e, indent, level + indent);
            maybeFlush();
        }
        if (indent >= 0) {
            put('\n');
            spaces(level);
        }
        put(']');
    }

    void object(const JsonSeq<Json::Member>& members, int indent, int level)
    {
        if (members.empty()) {
            put("{}", 2);
            return;
        }
        put('{');
        bool first = true;
        for (const Json::Member& m : members) {
            if (!first)
                put(',');
            first = false;
            if (indent >= 0) {
                put('\n');
                spaces(level + indent);
                size_t keyStart = buf_.size();  // string() never flushes
                string(m.first);
                int keyLength = static_cast<int>(buf_.size() - keyStart);
                put(": ", 2);
                // Nested contents indent one step past their own bracket.
                value(m.second, indent, level + indent + keyLength + 2);
            } else {
                string(m.first);
                put(':');
                value(m.second, indent, level);
            }
            maybeFlush();
        }
        if (indent >= 0) {
            put('\n');
            spaces(level);
        }
        put('}');
    }

    void escape(unsigned unit)
    {
        static const char kHex[] = "0123456789abcdef";
        char e[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                     kHex[unit & 15]};
        put(e, 6);
    }

    void string(std::string_view text)
    {
        put('"');
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            // Printable ASCII other than the quote and backslash goes out as is.
            const char* run = p;
            while (p < end) {
                unsigned char b = static_cast<unsigned char>(*p);
                if (b < 0x20 || b > 0x7E || b == '"' || b == '\\')
                    break;
                ++p;
            }
            if (p != run)
                put(run, static_cast<size_t>(p - run));
            if (p == end)
                break;
            unsigned char b = static_cast<unsigned char>(*p);
            if (b == '"' || b == '\\') {
                put('\\');
                put(static_cast<char>(b));
                ++p;
                continue;
            }
            if (b >= 8 && b <= 13) {
                static const char kLetters[] = "btnvfr";
                put('\\');
                put(kLetters[b - 8]);
                ++p;
                continue;
            }
            const char* start = p;
            uint32_t cp = utf8DecodeNext(p, end);
            const size_t used = static_cast<size_t>(p - start);
            const size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || used != shortest) {
                // Encoded surrogates, sequences past U+10FFFF and overlong
                // forms have no faithful \u form (an overlong '#' would read
                // back as a plain '#'); treat the lead like any stray byte.
                p = start + 1;
                cp = static_cast<unsigned char>(*start);
            }
            if (cp < 0x10000) {
                escape(cp);
            } else {
                escape(0xD800 + ((cp - 0x10000) >> 10));
                escape(0xDC00 + (cp & 0x3FF));
            }
        }
        put('"');
    }

    std::ostream* out_;
    std::string& buf_;
    bool fastNumbers_ = true;
};

}  // namespace

void Json::write(std::ostream& out, int indent, int level) const
{
    out.precision(17);
    std::string buffer;
    Writer w(&out, buffer);
    w.value(*this, indent, level);
    w.finish();
}

namespace json_text {

void writeCompact(const Json& value, std::string& out)
{
    Writer w(nullptr, out);
    w.value(value, -1, 0);
}

}  // namespace json_text

}  // namespace ky
