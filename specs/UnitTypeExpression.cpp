// The unit-type expression evaluator: recursive descent that evaluates as it
// reads, strictly left to right, with no tree and no tokenizer. Each reader
// takes the rest of the text, advances past what it consumed, and names
// itself in its messages. A reader that meets a character it cannot use
// logs it, returns the empty set and leaves the character for its caller,
// which then applies its own rule to it; the end of the text where a
// character is expected counts as such a character and is logged as none.
#include "ky/Log.h"
#include "specs/UnitTypeDB.h"

namespace {

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Only the space separates: tabs and other white space are invalid.
void skipSpaces(ky::StringRange& text)
{
    const char* p = text.begin();
    while (p != text.end() && *p == ' ')
        ++p;
    text = ky::StringRange(p, text.end());
}

void advance(ky::StringRange& text)
{
    text = ky::StringRange(text.begin() + 1, text.end());
}

// The offending character, or nothing at the end of the text.
std::string_view offending(const ky::StringRange& text)
{
    return text.empty() ? std::string_view() : std::string_view(text.begin(), 1);
}

}  // namespace

UnitSpecSet UnitTypeDB::evalExpression(ky::StringRange text)
{
    groupDepth = 0;
    tooDeep = false;
    skipSpaces(text);
    if (text.empty() || (text[0] != '(' && !isNameChar(text[0]))) {
        KY_LOG_FLOOD(Error) << "evalExpression: Invalid starting character: " << offending(text);
        return current->empty;
    }
    UnitSpecSet acc = current->empty;
    for (;;) {
        skipSpaces(text);
        char c = text.empty() ? '\0' : text[0];
        if (c == '|') {
            acc.unite(readOr(text));
        } else if (c == '&') {
            UnitSpecSet term = readTerm(text);
            if (!term.any())
                return current->empty;
            acc.intersect(term);
        } else if (c == '-') {
            acc.subtract(readTerm(text));
        } else if (c == '(') {
            acc.unite(readParen(text));
        } else if (c == ')') {
            KY_LOG_FLOOD(Error) << "evalExpression: Found ')' without matching '('.";
            return current->empty;
        } else if (!text.empty() && isNameChar(c)) {
            acc.unite(readToken(text));
        } else {
            KY_LOG_FLOOD(Error) << "evalExpression: Invalid character: " << offending(text);
            return current->empty;
        }
        if (text.empty())
            return tooDeep ? current->empty : acc;
    }
}

UnitSpecSet UnitTypeDB::readOr(ky::StringRange& text)
{
    advance(text);
    skipSpaces(text);
    if (text.empty() || (text[0] != '(' && !isNameChar(text[0]))) {
        KY_LOG_FLOOD(Error) << "readOr: Invalid starting character: " << offending(text);
        return current->empty;
    }
    UnitSpecSet acc = current->empty;
    for (;;) {
        skipSpaces(text);
        char c = text.empty() ? '\0' : text[0];
        if (c == '&') {
            acc.intersect(readTerm(text));
        } else if (c == '-') {
            acc.subtract(readTerm(text));
        } else if (c == '(') {
            acc.unite(readParen(text));
        } else if (!text.empty() && isNameChar(c)) {
            acc.unite(readToken(text));
        } else if (c == '|' || c == ')') {
            return acc;
        } else {
            KY_LOG_FLOOD(Error) << "readOr: Invalid character: " << offending(text);
            return current->empty;
        }
        if (text.empty())
            return acc;
    }
}

UnitSpecSet UnitTypeDB::readParen(ky::StringRange& text)
{
    // Expression texts come from mods (build lists, AI data): each group is
    // a level of recursion, so a text of many '(' must not exhaust the
    // stack. The rest of the text is dropped and the whole result is empty.
    struct Level {
        int& depth;
        ~Level() { --depth; }
    } level{++groupDepth};
    if (groupDepth > kMaxGroupDepth) {
        if (!tooDeep)
            KY_LOG_FLOOD(Error) << "readParen: groups nested deeper than " << kMaxGroupDepth;
        tooDeep = true;
        text = ky::StringRange(text.end(), text.end());
        return current->empty;
    }
    advance(text);
    skipSpaces(text);
    if (text.empty() || (text[0] != '(' && text[0] != ')' && !isNameChar(text[0]))) {
        KY_LOG_FLOOD(Error) << "readParen: Invalid starting character: " << offending(text);
        return current->empty;
    }
    UnitSpecSet acc = current->empty;
    for (;;) {
        skipSpaces(text);
        char c = text.empty() ? '\0' : text[0];
        if (c == '&') {
            acc.intersect(readTerm(text));
        } else if (c == '-') {
            acc.subtract(readTerm(text));
        } else if (c == '(') {
            acc.unite(readParen(text));
        } else if (!text.empty() && isNameChar(c)) {
            acc.unite(readToken(text));
        } else if (c == '|') {
            acc.unite(readOr(text));
        } else if (c == ')') {
            advance(text);
            return acc;
        } else {
            KY_LOG_FLOOD(Error) << "readParen: Invalid character: " << offending(text);
            return current->empty;
        }
        // A group the text ends inside is taken as closed, without a message.
        if (text.empty())
            return acc;
    }
}

UnitSpecSet UnitTypeDB::readTerm(ky::StringRange& text)
{
    advance(text);
    skipSpaces(text);
    if (!text.empty() && text[0] == '(')
        return readParen(text);
    if (!text.empty() && isNameChar(text[0]))
        return readToken(text);
    KY_LOG_FLOOD(Error) << "readTerm: Invalid character: " << offending(text);
    return current->empty;
}

UnitSpecSet UnitTypeDB::readToken(ky::StringRange& text)
{
    const char* p = text.begin();
    while (p != text.end() && isNameChar(*p))
        ++p;
    std::string_view name(text.begin(), size_t(p - text.begin()));
    text = ky::StringRange(p, text.end());
    UnitType type;
    if (unitTypeFromString(type, name))
        return getSpecsOfType(uint8_t(type));
    KY_LOG_FLOOD(Error) << "readToken: Unknown unit type: " << name;
    return current->empty;
}
