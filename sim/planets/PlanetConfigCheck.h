// The checks a system's planet configurations pass before the sim makes any
// celestial body of them. Configurations reach the server from scripts,
// saves and replays, and the celestial code stops the process on a position,
// velocity, mass or radius that is not finite; so every float of every
// PlanetConfig is vetted here first: finite, positive where physical, and
// within the limits below (the radius within the planet builder's).
#pragma once

#include <string>

struct PlanetConfig;
struct SystemConfig;

namespace planet_config_check {

constexpr double kMaxPositionComponent = 1e9;  // world units from the sun
constexpr double kMaxVelocityComponent = 1e6;  // world units per second
constexpr double kMaxMass = 1e12;
constexpr double kMaxThrustPower = 1e12;
constexpr double kMaxSpawnDelay = 1e7;  // seconds; sim time ends at some 2.1e6

// Empty when the planet can be made, else the first reason ("radius -4 is
// not a positive number up to 15360").
std::string planetConfigError(const PlanetConfig& config);

// Empty when every planet passes, else "planet <i> [<name>]: <reason>" of the
// first that does not.
std::string systemConfigError(const SystemConfig& config);

}  // namespace planet_config_check
