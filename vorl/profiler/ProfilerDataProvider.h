// vorl::ProfilerDataProvider: what a profile display (the statistics overlay)
// reads from a frame profiler.
#pragma once

namespace vorl {

struct ProfileNode;

class ProfilerDataProvider {
public:
    // The root of the last completed frame. It stays valid until the
    // provider's next frame ends, so read it on the thread that ends frames.
    virtual const ProfileNode* lastFrame() = 0;
    // Readers multiply the tree's amounts by this.
    virtual float frameScale() = 0;
    virtual ~ProfilerDataProvider() = default;
};

}  // namespace vorl
