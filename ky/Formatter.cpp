/*
 * Fills a format text with arguments collected beforehand. Each add call or % operator appends a
 * heap-allocated argument, which the Formatter owns and deletes, and its position in that list,
 * from 0, is its index. write scans the text once, copying literals and letting the chosen
 * argument print itself; str and the stream operator both go through it. Malformed placeholders
 * are copied to the output as they stand instead of failing.
 */
#include "ky/Formatter.h"

#include <ostream>
#include <sstream>

namespace ky {

template <class T>
void NumericFormatterArg<T>::print(std::ostream& out) const
{
    // The stream's own state applies, such as std::hex, whereas str() prints through a fresh
    // stream with default settings.
    out << value;
}

template <class T>
void NumericFormatterArg<T>::printWithBody(std::ostream& out, StringRange first, StringRange second) const
{
    // Only exactly 1 takes the first form; 0 and negative numbers take the second.
    out << (value == 1 ? first : second);
}

// The template bodies are in this source file, so each number type used elsewhere needs an
// instantiation here, or linking fails.
template class NumericFormatterArg<int32_t>;
template class NumericFormatterArg<int64_t>;
template class NumericFormatterArg<uint64_t>;

void StringFormatterArg::print(std::ostream& out) const { out << text; }

void StringFormatterArg::printWithBody(std::ostream& out, StringRange, StringRange) const { out << text; }

Formatter::~Formatter()
{
    for (FormatterArg* a : args)
        delete a;
}

Formatter& Formatter::addInt32(int32_t v)
{
    args.push_back(new NumericFormatterArg<int32_t>(v));
    return *this;
}

Formatter& Formatter::addInt64(int64_t v)
{
    args.push_back(new NumericFormatterArg<int64_t>(v));
    return *this;
}

Formatter& Formatter::addUint64(uint64_t v)
{
    args.push_back(new NumericFormatterArg<uint64_t>(v));
    return *this;
}

Formatter& Formatter::operator%(StringRange text)
{
    args.push_back(new StringFormatterArg(text));
    return *this;
}

Formatter& Formatter::operator%(std::string&& text)
{
    args.push_back(new StringFormatterArg(std::move(text)));
    return *this;
}

void Formatter::write(std::ostream& out) const
{
    const char* p = fmt.begin();
    const char* end = fmt.end();
    size_t nextIndex = 0;
    while (p != end) {
        const char* literal = p;
        while (p != end && *p != '%')
            ++p;
        out << StringRange(literal, p);
        if (p == end)
            break;

        // A placeholder is '%', an optional index, an optional flag character, a body and a
        // closing '%'. With the argument 3, "%0% file%0ps%" gives "3 files"; with 1 it gives "1
        // file".
        const char* open = p++;
        if (p != end && *p == '%') {
            out << '%';
            ++p;
            continue;
        }
        // Index: saturates far beyond any argument count, so a huge number is
        // simply an index without an argument.
        size_t index = nextIndex;
        if (p != end && *p >= '0' && *p <= '9') {
            index = 0;
            // Growth stops above 2^32, so the result is at most 10 * 2^32 + 9 and adding 1 to it
            // later cannot overflow.
            for (; p != end && *p >= '0' && *p <= '9'; ++p)
                index = index > (size_t(1) << 32) ? index : index * 10 + size_t(*p - '0');
        }
        char flag = 0;
        if (p != end && *p != '%') {
            flag = *p++;
        }
        const char* body = p;
        while (p != end && *p != '%')
            ++p;
        if (p == end) {
            out << StringRange(open, end);
            break;
        }
        StringRange bodyRange(body, p);
        ++p;  // the closing '%'
        // A placeholder without an index continues after the last one used, even if that one had
        // no argument: after "%4%" comes 5.
        nextIndex = index + 1;

        if (index >= args.size()) {
            out << StringRange(open, p);
        } else if (flag == 'p') {
            const char* semicolon = bodyRange.begin();
            while (semicolon != bodyRange.end() && *semicolon != ';')
                ++semicolon;
            // Without a semicolon the body is the plural ending and the singular is empty; "y;ies"
            // gives "y" for 1 and "ies" otherwise.
            if (semicolon == bodyRange.end())
                args[index]->printWithBody(out, StringRange(), bodyRange);
            else
                args[index]->printWithBody(out, StringRange(bodyRange.begin(), semicolon),
                                           StringRange(semicolon + 1, bodyRange.end()));
        } else {
            // Other flags are accepted but change nothing, and their body is dropped.
            args[index]->print(out);
        }
    }
}

std::string Formatter::str() const
{
    std::ostringstream out;
    write(out);
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const Formatter& f)
{
    f.write(out);
    return out;
}

}  // namespace ky
