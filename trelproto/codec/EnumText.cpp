/*
 * Matches spec text to a value by dropping an optional prefix and scanning the entries in order,
 * folding ASCII letters only.
 */
#include "trelproto/codec/EnumText.h"

namespace trelproto {

namespace {

// Bytes outside A to Z pass through unchanged, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

std::string_view withoutEnumPrefix(std::string_view text, std::string_view prefix)
{
    if (text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix))
        text.remove_prefix(prefix.size());
    return text;
}

bool enumFromText(std::string_view text, std::string_view prefix, const EnumTextEntry* entries, size_t count,
                  int32_t& value)
{
    text = withoutEnumPrefix(text, prefix);
    // An empty entry name would match text that is only the prefix; textEntries leaves empty names
    // out.
    for (size_t i = 0; i < count; ++i)
        if (equalsIgnoringCase(text, entries[i].name)) {
            value = entries[i].value;
            return true;
        }
    return false;
}

} // namespace trelproto
