// The server rules' side of an editor system in the tests: the sim's
// planet entries from the editor's system JSON as the lobby hands them
// on, each entry's generation parameters as the generator and its
// source's lists as the planet's brushes, spots and zones.
#pragma once

namespace editor_test {

// Defines `editorEntries(system)` for a rules script.
constexpr const char kEditorEntriesScript[] = R"(
function editorEntries(system) {
    var entries = [];
    for (var i = 0; i < system.planet_specs.length; ++i) {
        var p = system.planet_specs[i];
        var s = p.source || {};
        var entry = {name: p.name, mass: p.mass, position: [p.position_x, p.position_y, 0],
                     velocity: [p.velocity_x, p.velocity_y, 0], starting_planet: p.starting_planet,
                     generator: p.planet};
        if (s.brushes) entry.planetCSG = s.brushes;
        if (s.metal_spots) entry.metal_spots = s.metal_spots;
        if (s.landing_zones) entry.landing_zones = s.landing_zones;
        entries.push(entry);
    }
    return entries;
}
)";

}  // namespace editor_test
