// ky::parseComparison: the comparison names of build conditions and
// placement rules.
#pragma once

#include "ky/StringRange.h"

namespace ky {

// Numbers of the comparisons, as the readers store them.
enum ComparisonKind : int {
    kCompareGreater = 0,
    kCompareGreaterOrEqual = 1,
    kCompareEqual = 2,
    kCompareLessOrEqual = 3,
    kCompareLess = 4,
    kCompareNotEqual = 5,
};

// True, with the comparison's number in `out`, when the whole of `text` is
// one of "Greater" ">", "GreaterOrEqual" ">=", "Equal" "==", "LessOrEqual"
// "<=", "Less" "<", "NotEqual" "!=" (letters in any case). Otherwise false,
// and `out` is untouched; the caller reports the bad text.
bool parseComparison(StringRange text, int& out);

}  // namespace ky
