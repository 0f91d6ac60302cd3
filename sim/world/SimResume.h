// What a saved game keeps of a unit beyond its histories, between two
// ticks: its navigation agent's motion, goal and path, and the searches of
// its planet's navigation world that the paths follow. The tasks of its
// stacks are written and taken back by its order handler.
//
// Threads: the sim thread, between ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ky/Ref.h"
#include "trelproto/records/SimResumeState.h"

class SimWorld;

namespace nav {
class Agent;
class NavWorld;
class Path;
class SearchSpace;
}

class DynamicObj;

void writeBodyResume(uint32_t entity, const DynamicObj& body, ResumeValues& record);
// False, with the body as the load made it, for values no body can have.
bool takeBodyResume(DynamicObj& body, const ResumeValues& record);

// Each search's number among its planet's searches, as the paths' records
// name it.
using SearchNumbers = std::map<const nav::SearchSpace*, int32_t>;

// Every search of `world` (position searches by movement type and key, then
// agent searches by key) onto `out`, numbered from 0 into `numbers`.
// `owners` names the unit of each agent's path.
void writeSearchResume(uint32_t planet, const nav::NavWorld& world, const std::map<const nav::Path*, uint32_t>& owners,
                       std::vector<NavSearchResume>& out, SearchNumbers& numbers);

// One planet's searches as a load rebuilt them, by number: null where the
// record could not be a search of this world.
struct RestoredSearches {
    std::vector<nav::SearchSpace*> spaces;
    std::vector<const NavSearchResume*> records;
};

// Rebuilds the searches of one planet into its navigation world, replacing
// any the load made, and puts them on the active and released lists as
// they stood. Refused records are counted into `refused`.
RestoredSearches takeSearchResume(SimWorld& sim, nav::NavWorld& world, const std::vector<const NavSearchResume*>& records,
                                  size_t& refused);

// `numbers` (when given) names the searches of the agent's world; without
// it the path is recorded as in older builds.
void writeAgentResume(const nav::Agent& agent, NavAgentResume& record, const SearchNumbers* numbers = nullptr);
// The path fields of `r` from `path` (null: none) of `world`, as
// writeAgentResume writes its agent's.
void writePathResume(const nav::NavWorld& world, const nav::Path* path, const SearchNumbers* numbers, NavAgentResume& r);
// The kept path of the path fields of `r` (path_kept 2), following its
// rebuilt search of `searches`, among that search's requesters when
// `requester`; null when the values cannot be a path of `world` or its
// search was not rebuilt.
ky::Ref<nav::Path> takeKeptPath(SimWorld& sim, nav::NavWorld& world, const NavAgentResume& r,
                                const RestoredSearches* searches, bool requester);
// Puts the record back into an agent made by the load; false, with the
// agent as the load made it, when the record's values cannot be an agent's.
// `searches` are the rebuilt searches of the agent's world, which a kept
// path follows again.
bool takeAgentResume(SimWorld& world, nav::Agent& agent, const NavAgentResume& record,
                     const RestoredSearches* searches = nullptr);

// Units and rounds in space: each one's celestial body as it moves and its
// side of the line from its well to its target, into the orbit lists, in id
// order; and each planet's line side and facing.
void writeOrbitResume(const SimWorld& world, SimResumeState& out);
// Gives each listed unit or round in space its movement back, after the load
// fix-up planned its orbit from where it stands; one whose record does not
// fit has its orbit planned again, and the refusals are logged in one line. A
// planet whose movement came back from its records takes its line side, and
// every planet what it turns to face.
void takeOrbitResume(SimWorld& world, const SimResumeState& state);
// Every unit's sensors and recon record as they stand, into the sensor and
// recon lists, in id order.
void writeSensorResume(const SimWorld& world, SimResumeState& out);
// Gives each listed unit's sensors back their places, radii and activity,
// after the load registered them where its body stands; a record that does
// not fit its unit's sensors leaves them there, and the refusals are logged
// in one line. Each listed recon record takes its layer and shape back the
// same way.
void takeSensorResume(SimWorld& world, const SimResumeState& state);
// Puts each listed planet's body where it stood before the saved tick's
// step, before the star system restores its orbits: the orbit of a body
// that moves before its well in the tick is checked about that place. Run
// before the load fix-up; bad records are logged in one line.
void takePlanetPrevPositions(SimWorld& world, const SimResumeState& state);
