// vorl::Profiler: where one loop spends its time, one frame at a time, as a
// tree of named scopes with named counters.
//
//   vorl::ProfileScope scope(profiler, "updateAndPresent");
//   ...
//   profiler.endFrame();  // once per loop pass, with no scope open
//
// A profiler belongs to one thread, which opens and closes its scopes in
// nesting order and ends its frames. The lock serialises scope and counter
// changes against readers on other threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vorl/profiler/ProfileNode.h"
#include "vorl/profiler/ProfilerDataProvider.h"

namespace vorl {

class Profiler : public ProfilerDataProvider {
public:
    Profiler();
    ~Profiler() override;
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // `name` must outlive the profiler; it is keyed by address.
    void beginScope(const char* name);
    // Closes the innermost scope; with none open, does nothing.
    void endScope();
    // Adds to the counter `name` of the innermost open scope (the root when
    // none is open).
    void addCounter(const char* name, int64_t amount);
    // Makes the tree of the frame that just ended the last frame and starts an
    // empty one. Scopes still open are closed first, their time counted in the
    // frame that ends.
    void endFrame();

    const ProfileNode* lastFrame() override;
    float frameScale() override;

private:
    struct OpenScope {
        ProfileNode* node;
        int64_t start;  // ticks since startTick
    };

    void closeInnermost(int64_t now);

    const int64_t startTick;
    ProfileNode current;
    ProfileNode previous;
    std::mutex lock;
    std::vector<OpenScope> scopes;  // the bottom entry is `current`
};

// A scope of a profiler for the lifetime of the object.
class ProfileScope {
public:
    ProfileScope(Profiler& profiler, const char* name) : profiler(&profiler) { profiler.beginScope(name); }
    ~ProfileScope() { profiler->endScope(); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    Profiler* profiler;
};

}  // namespace vorl
