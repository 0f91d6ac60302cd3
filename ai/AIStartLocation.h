// AIStartLocation: a landing candidate the game offers an AI army, and the
// choice the brain returns for it (AIBrain::chooseStartLocation).
//
// Threads: the sim thread, while the sim is not ticking.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Vec.h"

struct AIStartLocation {
    uint32_t planetIndex = 0;  // in the world's planet list
    ky::Vec3<float> position;  // planet-relative
    float radius = 0;          // of the landing zone
    // Filled for the chosen candidate; a fresh candidate carries
    // 0xFFFFFFFF, -1 and 0.
    uint32_t metalSpotCount = 0xFFFFFFFFu;
    float evaluationRadius = -1.0f;
    float score = 0.0f;
};

// A position as the AI's log lines write it: "Vec3<float>(x,y,z)", each
// number in the stream's default format.
std::string formatPosition(const ky::Vec3<float>& v);
