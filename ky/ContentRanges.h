// The ranges that numbers read from content files (unit, tool, ammo, feature
// and recon files, physics and navigation blocks) must lie in before they
// reach the sim.
//
// Content comes from mods and peers, and a JSON number may be any double: a
// rate of 1e39 reads as an infinite float, and infinities and NaNs reaching
// the sim's curves and bodies stop the process at their own guards. Every
// float such a reader takes goes through contentFloat: a number outside its
// key's family range is clamped to it, a NaN keeps the field's value, and
// either logs one ERROR line naming the file, the key and the value; the rest
// of the file loads. The families are told apart by the key's name (see
// contentRangeOf); each range is wide enough for any content that plays, and
// narrow enough that products of a few such values stay finite in float.
#pragma once

#include <cstdint>
#include <string_view>

#include "ky/StringRange.h"
#include "ky/Vec.h"

namespace ky {

class Json;

enum class ContentFamily : uint8_t { Rate, Speed, Radius, Mass, Cost, Time, Other };

struct ContentRange {
    ContentFamily family;
    const char* name;  // for the log line: "rate", "speed", ...
    double lo;
    double hi;
};

// The range of the family a key belongs to; keys that name no family get
// the "other" range.
const ContentRange& contentRangeOf(std::string_view key);

// Names the content file the calling thread is reading, for the log lines of
// contentFloat; scopes nest (a unit file's parse loads its tools' files) and
// each restores the one before. The path must outlive the scope.
class ContentFileScope {
public:
    explicit ContentFileScope(StringRange path);
    ~ContentFileScope();
    ContentFileScope(const ContentFileScope&) = delete;
    ContentFileScope& operator=(const ContentFileScope&) = delete;

private:
    StringRange previous_;
};

// The innermost scope's path; empty outside every scope.
StringRange currentContentFile();

// `value`, read from content at `key`, as a float within the key's range:
// beyond it (infinities too) clamped to its nearer end, NaN gives `current`.
// Either case logs one ERROR line.
float contentFloat(std::string_view key, double value, float current);

// True, with the number in `out`, when `value` reads as a number (a number,
// a boolean, a text that is wholly one); false for null, arrays, objects and
// other texts, which keep a field's value.
bool contentNumber(const Json& value, double& out);

// Each component of `v` (as a vector reader gave it) through contentFloat,
// `current`'s component kept for a NaN.
Vec2<float> contentVec2(std::string_view key, const Vec2<float>& v, const Vec2<float>& current);
Vec3<float> contentVec3(std::string_view key, const Vec3<float>& v, const Vec3<float>& current);

// A block of content kept as JSON and read later, perhaps many times (an
// ammo's physics, parsed for every weapon and round): its members, and those
// of objects within, that read as numbers outside their key's range are
// clamped now, logged once here rather than at every later reading, and a
// NaN member is dropped (its reader's default applies). A value with nothing
// to mend is returned as it is.
Json vetContentNumbers(const Json& value);

// The member `key` of `object` through contentFloat; `def` when the member
// is absent or holds no number (nothing logged then).
float readContentFloat(const Json& object, const char* key, float def);

}  // namespace ky
