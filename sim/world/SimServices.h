// SimServices: what the server hands to a Sim and its SimWorld. The server
// owns it and it outlives the Sim; both keep a pointer to it.
#pragma once

#include <chrono>
#include <cstdint>

namespace ky { class TaskQueue; }
namespace vorl {
class AsyncParallelForDriver;
class Profiler;
class SpecLib;
}  // namespace vorl

struct SimServices {
    vorl::Profiler* profiler = nullptr;  // every phase runs in one of its scopes; required
    // The planets' builds; required to make a planet.
    ky::TaskQueue* backgroundTasks = nullptr;
    // Runs the multithreaded tick's planet steps beside the sim thread and
    // spreads its passes; null runs them all on the sim thread.
    vorl::AsyncParallelForDriver* parallelFor = nullptr;
    vorl::SpecLib* specLib = nullptr;  // required
    // The one source of the sim's randomness: the world's generator and every
    // seed the sim hands out come from it, so a fixed seed replays a game.
    uint32_t seed = clockSeed();
    // The game's cheat setting, off unless the operator turns it on: the
    // console's "sim createunit" spawns units only with it.
    bool allowCheats = false;

    // The calendar time in seconds, low 32 bits: a fresh game differs from the last.
    static uint32_t clockSeed()
    {
        return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
    }
};
