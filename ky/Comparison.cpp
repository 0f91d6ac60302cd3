/*
 * Looks a text up in a fixed table that gives each comparison a word and a symbol, and hands back
 * the number beside them.
 */
#include "ky/Comparison.h"

namespace ky {

namespace {

struct ComparisonName {
    const char* word;
    const char* symbol;
    int number;
};

const ComparisonName kComparisons[] = {
    {"Greater", ">", kCompareGreater},
    {"GreaterOrEqual", ">=", kCompareGreaterOrEqual},
    {"Equal", "==", kCompareEqual},
    {"LessOrEqual", "<=", kCompareLessOrEqual},
    {"Less", "<", kCompareLess},
    {"NotEqual", "!=", kCompareNotEqual},
};

// Without the size test a prefix would do, and ">=" would be taken for ">".
bool equalsNoCase(StringRange text, StringRange name) {
    return text.size() == name.size() && text.startsWithNoCase(name);
}

}  // namespace

bool parseComparison(StringRange text, int& out) {
    for (const ComparisonName& c : kComparisons) {
        if (equalsNoCase(text, c.word) || equalsNoCase(text, c.symbol)) {
            out = c.number;
            return true;
        }
    }
    return false;
}

}  // namespace ky
