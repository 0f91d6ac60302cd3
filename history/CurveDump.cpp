/*
 * Prints one curve value at a time as indented text, which CurveValue<T>::dumpKey uses for the
 * timeline dump. Most printers start with dumpLine, which writes the indent and label and returns
 * the stream, so the value is chained straight onto it. Lists share vectorForm for the header and
 * the counting, and pass in a lambda that prints one element. Records print themselves through
 * their own dump member, and the two helpers for them only adapt the name to what that member
 * takes. Nothing is kept between calls except the state of the stream itself.
 */
#include "history/CurveDump.h"

#include <ostream>
#include <string>

#include "ky/Quat.h"
#include "ky/StringRange.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/PlanetWeaponInfo.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"

namespace {

std::ostream& line(std::ostream& out, int indent, const ky::StringRange& name) { return dumpLine(out, indent, name); }

// Returns the stream without a separator, because callers differ: plain elements add ": " and a
// value, build queue entries add ":" and open a block.
std::ostream& indexLine(std::ostream& out, int indent, size_t i)
{
    for (int k = 0; k < indent; ++k)
        out.put(' ');
    return out << int(i);
}

// The callback gets each element with its position and must write its own newline; an empty list
// leaves only the header with size=0.
template <class V, class F> void vectorForm(const V& v, int indent, const ky::StringRange& name, std::ostream& out, F element)
{
    line(out, indent, name) << "vector, size=" << uint64_t(v.size()) << "\n";
    size_t i = 0;
    for (const auto& e : v)
        element(e, i++);
}

template <class V> void recordVector(const std::vector<V>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    // The temporary string from to_string lives until the dump call returns, so the C string
    // passed as the name stays valid for the whole call.
    vectorForm(v, indent, name, out, [&](const V& e, size_t i) { e.dump(indent + 2, std::to_string(int(i)).c_str(), out); });
}

template <class V> void record(const V& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    // A StringRange is a pointer and a length, so its text need not end in a null; the copy
    // supplies the terminator that dump's C string parameter needs.
    std::string n(name.begin(), name.size());
    v.dump(indent, n.c_str(), out);
}

} // namespace

std::ostream& dumpLine(std::ostream& out, int indent, const ky::StringRange& name)
{
    for (int i = 0; i < indent; ++i)
        out.put(' ');
    out.write(name.begin(), std::streamsize(name.size()));
    return out << ": ";
}

void dumpFloat(float v, int indent, const ky::StringRange& name, std::ostream& out)
{
    line(out, indent, name) << v << "\n";
}

void dumpColor4b(uint32_t rgba, int indent, const ky::StringRange& name, std::ostream& out)
{
    // For 0x80FF0000 this gives a = 128 and the line ends in Color4b(0,0,255,128); 0xFF0000FF is
    // fully opaque and prints as Color4b(255,0,0).
    uint32_t a = rgba >> 24;
    line(out, indent, name) << "Color4b(" << (rgba & 255) << "," << ((rgba >> 8) & 255) << "," << ((rgba >> 16) & 255);
    if (a < 255)
        out << "," << a;
    out << ")\n";
}

void dumpQuat(const ky::Quat<float>& q, int indent, const ky::StringRange& name, std::ostream& out)
{
    line(out, indent, name) << "Quat<T>(" << q.x << "," << q.y << "," << q.z << "," << q.w << ")\n";
}

void dumpUnitEvent(UnitEvent e, int indent, const ky::StringRange& name, std::ostream& out)
{
    // line runs first as an argument, so the label is already out when printEnum adds the value.
    trelproto::printEnum(line(out, indent, name), e);
    out << "\n";
}

void dumpAmmoEvent(AmmoEvent e, int indent, const ky::StringRange& name, std::ostream& out)
{
    trelproto::printEnum(line(out, indent, name), e);
    out << "\n";
}

void dumpDiplomaticStates(const std::vector<DiplomaticState>& v, int indent, const ky::StringRange& name,
                          std::ostream& out)
{
    vectorForm(v, indent, name, out, [&](DiplomaticState e, size_t i) {
        trelproto::printEnum(indexLine(out, indent + 2, i) << ": ", e);
        out << "\n";
    });
}

void dumpIntVector(const std::vector<uint32_t>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    vectorForm(v, indent, name, out, [&](uint32_t e, size_t i) { indexLine(out, indent + 2, i) << ": " << e << "\n"; });
}

void dumpFloatVector(const std::vector<float>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    vectorForm(v, indent, name, out, [&](float e, size_t i) { indexLine(out, indent + 2, i) << ": " << e << "\n"; });
}

void dumpBuildQueue(const std::vector<BuildOrderMessage>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    vectorForm(v, indent, name, out, [&](const BuildOrderMessage& e, size_t i) {
        // With the indent of 4 that curve dumps use, the index stands at column 6 and the entry's
        // fields at column 8.
        indexLine(out, indent + 2, i) << ":\n";
        line(out, indent + 4, "mSpecId") << e.mSpecId << "\n";
        line(out, indent + 4, "mNum") << e.mNum << "\n";
        if (e.urgent)  // only when set: the text of plain entries stays as it was
            line(out, indent + 4, "urgent") << "true\n";
    });
}

void dumpIntSet(const std::set<uint32_t>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    // The header word differs from vectorForm's, so the set counts its members itself; i is a
    // running position, not part of the set.
    line(out, indent, name) << "set, size=" << uint64_t(v.size()) << "\n";
    size_t i = 0;
    for (uint32_t m : v)
        indexLine(out, indent + 2, i++) << ": " << m << "\n";
}

void dumpRecord(const OrbitalParameters& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    record(v, indent, name, out);
}
void dumpRecord(const CelestialState& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    record(v, indent, name, out);
}
void dumpRecord(const TargetMessage& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    record(v, indent, name, out);
}
void dumpRecord(const TeleportableParameters& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    record(v, indent, name, out);
}
void dumpRecord(const PlanetWeaponInfo& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    record(v, indent, name, out);
}
void dumpRecordVector(const std::vector<OrbitalParameters>& v, int indent, const ky::StringRange& name,
                      std::ostream& out)
{
    recordVector(v, indent, name, out);
}
void dumpRecordVector(const std::vector<TargetMessage>& v, int indent, const ky::StringRange& name, std::ostream& out)
{
    recordVector(v, indent, name, out);
}
