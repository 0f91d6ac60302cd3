// vorl::ren::Renderer: what the game framework asks of a renderer: load the
// shared effect lists, and begin and present each frame. Main thread only.
#pragma once

#include "ky/StringRange.h"

namespace vorl::ren {

class Renderer {
public:
    virtual ~Renderer() = default;
    // Reads the JSON effect list at a filesystem path and loads its effects; a
    // list that cannot be read or holds invalid data is logged and skipped.
    virtual void loadEffects(ky::StringRange effectListPath) = 0;
    virtual void beginFrame() = 0;
    virtual void present() = 0;
};

// The renderer of a program without a window: loads nothing, draws nothing.
class NullRenderer : public Renderer {
public:
    void loadEffects(ky::StringRange) override {}
    void beginFrame() override {}
    void present() override {}
};

}  // namespace vorl::ren
