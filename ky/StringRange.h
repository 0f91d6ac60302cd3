// ky::StringRange: a non-owning [begin, end) view of bytes, UTF-8 unless said
// otherwise. Ranges compare by length and bytes. A range made from a null text
// pointer is the empty range with both pointers null. Nothing here depends on
// the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace ky {

class StringRange {
public:
    constexpr StringRange() = default;
    constexpr StringRange(const char* b, const char* e) : first(b), last(e) {}
    constexpr StringRange(const char* s, size_t length) : first(s), last(s ? s + length : s) {}
    StringRange(const char* s) : first(s), last(s ? s + std::strlen(s) : nullptr) {}
    StringRange(const std::string& s) : first(s.data()), last(s.data() + s.size()) {}
    constexpr StringRange(std::string_view s) : first(s.data()), last(s.data() + s.size()) {}

    constexpr const char* begin() const { return first; }
    constexpr const char* end() const { return last; }
    constexpr const char* data() const { return first; }
    constexpr size_t size() const { return size_t(last - first); }
    constexpr bool empty() const { return first == last; }
    char operator[](size_t i) const { return first[i]; }

    std::string toString() const { return std::string(first, size()); }
    std::string_view view() const { return std::string_view(first, size()); }

    // True when the range is at least as long as `suffix` and ends with it.
    bool endsWith(StringRange suffix) const;
    // ASCII letters compared without regard to case, every other byte exactly.
    // An empty prefix always matches; a longer prefix never does.
    bool startsWithNoCase(StringRange prefix) const;
    // The whole range must be an optional '-' and one or more decimal digits
    // fitting a signed 32-bit integer. On failure `out` is left unchanged.
    bool parseInt(int32_t& out) const;

    friend bool operator==(StringRange a, StringRange b)
    {
        return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.first, b.first, a.size()) == 0);
    }

private:
    const char* first = nullptr;
    const char* last = nullptr;
};

// Writes the bytes unchanged.
std::ostream& operator<<(std::ostream& out, StringRange r);

}  // namespace ky
