// ky::Formatter: positional message formatting with "%0%"-style placeholders.
//
//   ky::Formatter("Invalid object type %0% for key %1%") % typeName % key
//
// A placeholder is '%', an optional decimal index (else the one after the
// previous placeholder's, from 0), an optional flag character and, after it, an
// optional body, then the closing '%'. "%%" writes one '%'. The flag 'p'
// chooses wording by number: "%0pitem;items%" writes "item" when argument 0 is
// 1 and "items" otherwise; "%0ps%" writes "s" unless it is 1. A placeholder
// without an argument, and one left open at the end, is copied as written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "ky/StringRange.h"

namespace ky {

class FormatterArg {
public:
    virtual ~FormatterArg() = default;
    virtual void print(std::ostream& out) const = 0;
    // `first` and `second` are the parts of a 'p' body before and after its ';'.
    virtual void printWithBody(std::ostream& out, StringRange first, StringRange second) const = 0;
};

// Prints in decimal; with a body, the first text when the number is 1 and the
// second otherwise.
template <class T>
class NumericFormatterArg : public FormatterArg {
public:
    explicit NumericFormatterArg(T v) : value(v) {}
    void print(std::ostream& out) const override;
    void printWithBody(std::ostream& out, StringRange first, StringRange second) const override;

private:
    T value;
};

extern template class NumericFormatterArg<int32_t>;
extern template class NumericFormatterArg<int64_t>;
extern template class NumericFormatterArg<uint64_t>;

// Prints its text, with or without a body. The text is not owned unless it was
// handed over as a temporary string.
class StringFormatterArg : public FormatterArg {
public:
    explicit StringFormatterArg(StringRange t) : text(t) {}
    explicit StringFormatterArg(std::string&& t) : owned(std::move(t)), text(owned) {}
    void print(std::ostream& out) const override;
    void printWithBody(std::ostream& out, StringRange first, StringRange second) const override;

private:
    std::string owned;
    StringRange text;
};

class Formatter {
public:
    // The format text is not copied: it must outlive the formatter.
    explicit Formatter(StringRange format) : fmt(format) {}
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Any integer: signed up to 32 bits, signed 64 bits, or unsigned.
    template <class T>
        requires std::is_integral_v<T>
    Formatter& operator%(T v)
    {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
            return addInt32(int32_t(v));
        else if constexpr (std::is_signed_v<T>)
            return addInt64(int64_t(v));
        else
            return addUint64(uint64_t(v));
    }
    // Kept by reference: the text must outlive the formatter.
    Formatter& operator%(StringRange text);
    Formatter& operator%(const char* text) { return *this % StringRange(text); }
    Formatter& operator%(const std::string& text) { return *this % StringRange(text); }
    // A temporary string is kept by the formatter, so it cannot dangle.
    Formatter& operator%(std::string&& text);

    void write(std::ostream& out) const;
    std::string str() const;

private:
    Formatter& addInt32(int32_t v);
    Formatter& addInt64(int64_t v);
    Formatter& addUint64(uint64_t v);

    StringRange fmt;
    std::vector<FormatterArg*> args;  // owned, in the order added
};

std::ostream& operator<<(std::ostream& out, const Formatter& f);

}  // namespace ky
