/*
 * Tests each float of a planet configuration against a range and turns the first failure into a
 * readable reason, with an empty string meaning that it passed. Scalars and vector components go
 * through the same range helper. The system check walks the planets in list order, stops at the
 * first bad one and puts its zero-based index and name before the reason.
 */
#include "sim/planets/PlanetConfigCheck.h"

#include <cmath>

#include "ky/StringUtil.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "trelproto/records/SystemConfig.h"

namespace planet_config_check {

namespace {

// The largest radius whose terrain the builder accepts (PlanetBP::gridError).
constexpr double kMaxRadius = double(PlanetBP::kMaxTerrainChunksPerEdge) * double(TerrainChunkSize) / 2.0;

// Empty when lo <= value <= hi (lo excluded when `open`), else the reason.
std::string outside(const char* key, float value, double lo, double hi, bool open)
{
    const double v = value;
    // NaN and both infinities fail whatever the bounds are. With `open` the lower bound itself
    // fails too: a mass of 0 is refused, while a spawn delay of 0 passes.
    if (std::isfinite(v) && (open ? v > lo : v >= lo) && v <= hi)
        return {};
    // A min_spawn_delay of -1 reads "min_spawn_delay -1 is not a non-negative number up to 1e+07".
    const char* what = open ? "a positive number" : lo == 0 ? "a non-negative number" : "a number";
    return ky::format("%s %g is not %s up to %g", key, v, what, hi);
}

std::string outsideVec(const char* key, const ky::Vec3<float>& v, double limit)
{
    // The component's own reason only signals the failure; the text returned shows the whole
    // vector.
    for (float c : {v.x, v.y, v.z})
        if (std::string why = outside(key, c, -limit, limit, false); !why.empty())
            return ky::format("%s (%g, %g, %g) is not finite and within %g a component", key, double(v.x),
                              double(v.y), double(v.z), limit);
    return {};
}

}  // namespace

std::string planetConfigError(const PlanetConfig& c)
{
    // All seven reasons are built before the loop starts, so the list order decides only which one
    // is reported.
    for (std::string why : {outsideVec("position", c.position, kMaxPositionComponent),
                            outsideVec("velocity", c.velocity, kMaxVelocityComponent),
                            outside("mass", c.mass, 0, kMaxMass, true),
                            outside("radius", c.radius, 0, kMaxRadius, true),
                            outside("required_thrust_power", c.required_thrust_power, 0, kMaxThrustPower, false),
                            outside("min_spawn_delay", c.min_spawn_delay, 0, kMaxSpawnDelay, false),
                            outside("max_spawn_delay", c.max_spawn_delay, 0, kMaxSpawnDelay, false)})
        if (!why.empty())
            return why;
    return {};
}

std::string systemConfigError(const SystemConfig& config)
{
    for (size_t i = 0; i < config.planet_configs.size(); ++i) {
        const PlanetConfig& p = config.planet_configs[i];
        if (std::string why = planetConfigError(p); !why.empty())
            return "planet " + std::to_string(i) + " [" + p.name + "]: " + why;
    }
    return {};
}

}  // namespace planet_config_check
