// vorl::FontEngine: makes fonts of a family and pixel size, and
// vorl::createFontEngineAsync, which builds the stock engine (over the font
// files under "/fonts/") away from the calling thread.
//
// Every createFont call makes a new font; share them through vorl::FontCache.
#pragma once

#include <functional>
#include <memory>

#include "ky/Ref.h"
#include "vorl/fonts/Font.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class Filesystem;

class FontEngine {
public:
    virtual ~FontEngine() = default;
    // Null when the engine holds no face of the family, or the size is not a
    // finite number above 0.
    virtual ky::Ref<Font> createFont(const FontDesc& desc) = 0;
};

// Receives the new engine, and owns it from then on.
using FontEngineCallback = std::function<void(std::unique_ptr<FontEngine>)>;

// Runs as one task on `pool`: loads the three stock families from
// `filesystem` there, then posts to `deliverTo` a task that hands the engine
// to `callback` (running it with an empty callback throws
// std::bad_function_call). When the engine cannot be built (a font file with
// no font in it), the pool logs the error and nothing is delivered. An engine
// whose delivery task is dropped unrun is freed with it. `deliverTo` must
// live until the pool has run the task.
void createFontEngineAsync(ky::TaskQueue& pool, ky::Ref<Filesystem> filesystem, ky::TaskQueue& deliverTo,
                           FontEngineCallback callback);

}  // namespace vorl
