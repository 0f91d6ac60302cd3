// SimTestContent: the content files the sim's tests and benchmarks read,
// held in a memory filesystem (nothing on disk), with a spec library over
// it. Holds "/qv/specs/nav.json" as "{}", the unit list
// "/qv/units/unit_list.json" with its test units, and a second list under
// the tag ".extra". ".vexa" models load as the server loads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace vorl {
struct AnimBone;
class MemoryFilesystem;
class VexaResourceFormat;
class ResourceSystemImpl;
class SpecLib;
}  // namespace vorl

// A skeleton bone at (x, y, z) from its parent, turned about its z axis by
// the quaternion (0, 0, qz, qw), for writeSkeletonModel.
vorl::AnimBone skeletonBone(const char* name, int32_t parent, float x, float y, float z, float qz = 0,
                            float qw = 1);

class SimTestContent {
public:
    static constexpr const char* kMoverSpec = "/qv/units/test_mover.json";
    static constexpr const char* kStructureSpec = "/qv/units/test_structure.json";
    static constexpr const char* kExtraSpec = "/qv/units/test_extra.json";  // only in the ".extra" list
    // An air transport (capacity 4, cargo on "bone_cargo", load range 10)
    // and a small tank it carries (size 2); in neither list, so tests that
    // load need a unit list naming them.
    static constexpr const char* kAirTransportSpec = "/qv/units/test_air_transport.json";
    static constexpr const char* kAirTransportModel = "/qv/units/test_air_transport.vexa";
    static constexpr const char* kCargoTankSpec = "/qv/units/test_cargo_tank.json";
    // Mass teleports (in no unit list; a test lists those it needs): a land
    // teleporter charging 100 energy per second up to 500 and taking the
    // Tanks within 40 (capped at 3 in the second spec), an air one, and
    // followers: a land-small and a hover-large Tank and a land-small Bot.
    // The teleporters make 1000 energy per second themselves.
    static constexpr const char* kMassTeleporterSpec = "/qv/units/test_mass_teleporter.json";
    static constexpr const char* kCappedMassTeleporterSpec = "/qv/units/test_mass_teleporter_capped.json";
    static constexpr const char* kAirMassTeleporterSpec = "/qv/units/test_mass_teleporter_air.json";
    // The land teleporter with a fixup_radius of 0: it lands exactly on its spot.
    static constexpr const char* kExactMassTeleporterSpec = "/qv/units/test_mass_teleporter_exact.json";
    static constexpr const char* kTeleportTankSpec = "/qv/units/test_teleport_tank.json";
    static constexpr const char* kTeleportHoverSpec = "/qv/units/test_teleport_hover.json";
    static constexpr const char* kTeleportBotSpec = "/qv/units/test_teleport_bot.json";
    // Teleporter gates (inert handlers, so that their queued orders stay as
    // rally orders) and a walker that may use them.
    static constexpr const char* kLandGateSpec = "/qv/units/test_land_gate.json";
    static constexpr const char* kOrbitalGateSpec = "/qv/units/test_orbital_gate.json";
    static constexpr const char* kTravellerSpec = "/qv/units/test_traveller.json";
    static constexpr const char* kGateModel = "/qv/units/test_gate.vexa";

    SimTestContent();
    ~SimTestContent();
    SimTestContent(const SimTestContent&) = delete;
    SimTestContent& operator=(const SimTestContent&) = delete;

    // Places (or replaces) a file; `path` is a virtual path such as "/qv/...".
    void write(const std::string& path, const std::string& text);
    // A ".vexa" model holding one skeleton of these bones and nothing else.
    void writeSkeletonModel(const std::string& path, const std::vector<vorl::AnimBone>& bones);

    vorl::SpecLib& specLib() { return *lib; }
    // Runs the spec library's change callbacks, which it posts here.
    ky::ThreadSafeTaskQueue& pool() { return pool_; }

private:
    ky::ThreadSafeTaskQueue pool_;
    ky::Ref<vorl::MemoryFilesystem> files;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::VexaResourceFormat> vexa;  // models as the server reads them, without pixels
    std::unique_ptr<vorl::SpecLib> lib;
};
