/*
 * Holds numbers read from content within limits picked by the key's name. A key is matched against
 * a word table to get a family, the family indexes the range table, and contentFloat tests the
 * value against that row. The vector and single-member readers go through contentFloat, as does
 * the object vetting for values out of range. The file named in its log lines comes from a
 * per-thread variable that ContentFileScope sets and restores.
 */
#include "ky/ContentRanges.h"

#include <cmath>
#include <limits>
#include <string>

#include "ky/Json.h"
#include "ky/Log.h"

namespace ky {

namespace {

// Times are seconds (sim time ends at 2^31 ms, some 2.1e6 s); speeds are
// metres or degrees per second; radii and ranges metres (a system is some
// 1e8 m across); rates per second.
constexpr ContentRange kRanges[] = {
    {ContentFamily::Rate, "rate", -1e9, 1e9},
    {ContentFamily::Speed, "speed", -1e6, 1e6},
    {ContentFamily::Radius, "radius", -1e9, 1e9},
    {ContentFamily::Mass, "mass", -1e12, 1e12},
    {ContentFamily::Cost, "cost", -1e9, 1e9},
    {ContentFamily::Time, "time", -1e7, 1e7},
    {ContentFamily::Other, "other", -1e9, 1e9},
};

// The first row whose word the key contains decides; more specific words
// first ("turn_rate" is a speed, "metal_rate" a rate, "build_metal_cost" a
// cost).
struct Word {
    const char* word;
    ContentFamily family;
};
// A word may sit anywhere in the key, so row order settles keys that hold two: "damage_radius" is
// a radius because "radius" stands above "damage".
constexpr Word kWords[] = {
    {"time", ContentFamily::Time},       {"delay", ContentFamily::Time},
    {"duration", ContentFamily::Time},   {"cooldown", ContentFamily::Time},
    {"lifetime", ContentFamily::Time},   {"interval", ContentFamily::Time},
    {"speed", ContentFamily::Speed},     {"accel", ContentFamily::Speed},
    {"brake", ContentFamily::Speed},     {"velocity", ContentFamily::Speed},
    {"turn_rate", ContentFamily::Speed}, {"yaw_rate", ContentFamily::Speed},
    {"pitch_rate", ContentFamily::Speed},
    {"cost", ContentFamily::Cost},       {"rate", ContentFamily::Rate},
    {"production", ContentFamily::Rate}, {"consumption", ContentFamily::Rate},
    {"demand", ContentFamily::Rate},     {"drain", ContentFamily::Rate},
    {"regen", ContentFamily::Rate},
    {"radius", ContentFamily::Radius},   {"range", ContentFamily::Radius},
    {"distance", ContentFamily::Radius}, {"size", ContentFamily::Radius},
    {"height", ContentFamily::Radius},   {"altitude", ContentFamily::Radius},
    {"separation", ContentFamily::Radius}, {"offset", ContentFamily::Radius},
    {"mass", ContentFamily::Mass},       {"gravity", ContentFamily::Mass},
    {"density", ContentFamily::Mass},    {"weight", ContentFamily::Mass},
    {"health", ContentFamily::Cost},     {"damage", ContentFamily::Cost},
    {"value", ContentFamily::Cost},      {"energy", ContentFamily::Cost},
    {"metal", ContentFamily::Cost},
};

thread_local StringRange tlsFile;

// Indexes by the enum's value, so the rows of kRanges must stay in the order of ContentFamily.
const ContentRange& rangeOf(ContentFamily family) { return kRanges[size_t(family)]; }

}  // namespace

const ContentRange& contentRangeOf(std::string_view key)
{
    for (const Word& w : kWords) {
        if (key.find(w.word) != std::string_view::npos)
            return rangeOf(w.family);
    }
    return rangeOf(ContentFamily::Other);
}

// previous_ takes the old path before the body overwrites it. Nested scopes must end in reverse
// order, on the thread that opened them, or a stale path is put back.
ContentFileScope::ContentFileScope(StringRange path) : previous_(tlsFile) { tlsFile = path; }

ContentFileScope::~ContentFileScope() { tlsFile = previous_; }

StringRange currentContentFile() { return tlsFile; }

float contentFloat(std::string_view key, double value, float current)
{
    const ContentRange& r = contentRangeOf(key);
    // Both ends are allowed. A NaN fails both tests and so drops through to the checks below.
    if (value >= r.lo && value <= r.hi)
        return float(value);
    const StringRange file = tlsFile.empty() ? StringRange("(inline content)") : tlsFile;
    if (std::isnan(value)) {
        KY_LOG(Error) << file << ": \"" << key << "\" = nan is not a number; kept " << current;
        return current;
    }
    // NaN is gone by now, so a value not below lo must be above hi: a "turn_rate" of 5e6 has the
    // speed range and becomes 1e6.
    const double clamped = value < r.lo ? r.lo : r.hi;
    KY_LOG(Error) << file << ": \"" << key << "\" = " << value << " is outside the " << r.name << " range ["
                  << r.lo << ", " << r.hi << "]; clamped to " << clamped;
    return float(clamped);
}

bool contentNumber(const Json& value, double& out)
{
    // The NaN fallback marks a value that doesn't read as a number, while the type test still
    // accepts a Number that is itself NaN. out is written even when the result is false.
    out = value.toNumber(std::numeric_limits<double>::quiet_NaN());
    return !std::isnan(out) || value.type() == Json::TYPE_Number;
}

Vec2<float> contentVec2(std::string_view key, const Vec2<float>& v, const Vec2<float>& current)
{
    return {contentFloat(key, v.x, current.x), contentFloat(key, v.y, current.y)};
}

Vec3<float> contentVec3(std::string_view key, const Vec3<float>& v, const Vec3<float>& current)
{
    return {contentFloat(key, v.x, current.x), contentFloat(key, v.y, current.y), contentFloat(key, v.z, current.z)};
}

namespace {

// The vetted copy of an object in `out`; true when anything was mended.
bool vetObject(const Json& value, Json& out)
{
    bool mended = false;
    out = Json::makeObject();
    for (auto m = value.object_begin(); m != value.object_end(); ++m) {
        const std::string& key = m->first;
        if (!out.get(key).isNull())
            continue;  // a later duplicate: readers see the first
        const Json& v = m->second;
        const ContentRange& r = contentRangeOf(key);
        double d;
        if (v.type() == Json::TYPE_Object) {
            Json inner;
            mended |= vetObject(v, inner);
            out.set(key, inner);
        } else if ((v.type() == Json::TYPE_Number || v.type() == Json::TYPE_String) && contentNumber(v, d) &&
                   !(d >= r.lo && d <= r.hi)) {
            mended = true;
            // With NaN as the value to keep, a NaN result can only mean the number was NaN, and
            // the member is left out. A clamped text is stored as a number.
            const float clamped = contentFloat(key, d, std::numeric_limits<float>::quiet_NaN());
            if (!std::isnan(clamped))
                out.set(key, Json(double(clamped)));
        } else {
            out.set(key, v);
        }
    }
    return mended;
}

}  // namespace

Json vetContentNumbers(const Json& value)
{
    // Only objects have keys to choose a range by, so a bare number or an array comes back
    // unchanged.
    if (value.type() != Json::TYPE_Object)
        return value;
    Json out;
    return vetObject(value, out) ? out : value;
}

float readContentFloat(const Json& object, const char* key, float def)
{
    double d;
    // contentNumber fills d before contentFloat reads it. def also stands in for a NaN, which is
    // logged.
    return contentNumber(object.get(key), d) ? contentFloat(key, d, def) : def;
}

}  // namespace ky
