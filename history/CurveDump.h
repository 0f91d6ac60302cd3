// Text printers for single values in the history timeline dump. Each writes
// `indent` spaces, the name and the value, ending with one newline; lists
// print a "vector, size=" line and one line per element two spaces deeper,
// sets a "set, size=" line and one line per member in ascending order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <vector>

struct BuildOrderMessage;
struct CelestialState;
struct OrbitalParameters;
struct PlanetWeaponInfo;
struct TargetMessage;
struct TeleportableParameters;
enum class AmmoEvent : int32_t;
enum class DiplomaticState : int32_t;
enum class UnitEvent : int32_t;

namespace ky {
class StringRange;
template <class T> struct Quat;
}

// indent spaces, the name and ": "; the caller writes the value and newline.
std::ostream& dumpLine(std::ostream& out, int indent, const ky::StringRange& name);

void dumpFloat(float v, int indent, const ky::StringRange& name, std::ostream& out);
// Packed colour, red in the low byte and alpha in the high byte; alpha is
// printed only when it is below 255.
void dumpColor4b(uint32_t rgba, int indent, const ky::StringRange& name, std::ostream& out);
void dumpQuat(const ky::Quat<float>& q, int indent, const ky::StringRange& name, std::ostream& out);
// Event names; a value outside the enumeration prints as its signed number.
void dumpUnitEvent(UnitEvent e, int indent, const ky::StringRange& name, std::ostream& out);
void dumpAmmoEvent(AmmoEvent e, int indent, const ky::StringRange& name, std::ostream& out);
void dumpDiplomaticStates(const std::vector<DiplomaticState>& v, int indent, const ky::StringRange& name,
                          std::ostream& out);
void dumpIntVector(const std::vector<uint32_t>& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpFloatVector(const std::vector<float>& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpBuildQueue(const std::vector<BuildOrderMessage>& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpIntSet(const std::set<uint32_t>& v, int indent, const ky::StringRange& name, std::ostream& out);

// Records print through their own dump; lists of them in the vector form with
// each element's dump at indent + 2, named by its position.
void dumpRecord(const OrbitalParameters& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpRecord(const CelestialState& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpRecord(const TargetMessage& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpRecord(const TeleportableParameters& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpRecord(const PlanetWeaponInfo& v, int indent, const ky::StringRange& name, std::ostream& out);
void dumpRecordVector(const std::vector<OrbitalParameters>& v, int indent, const ky::StringRange& name,
                      std::ostream& out);
void dumpRecordVector(const std::vector<TargetMessage>& v, int indent, const ky::StringRange& name, std::ostream& out);

