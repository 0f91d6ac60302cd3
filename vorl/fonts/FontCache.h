// vorl::FontCache: one font per description, made once by its engine and kept
// for the cache's life, so that each family and size is built once.
//
// Sizes compare exactly as floats: 22 and 22.0001 are two fonts. A font the
// engine did not make is remembered as null and never asked for again.
//
// Threads: one thread (the server's main thread); no lock. The engine must
// outlive the cache; a new engine means a new cache.
#pragma once

#include <map>

#include "ky/Ref.h"
#include "vorl/fonts/Font.h"

namespace vorl {

class FontEngine;

// Family by plain byte comparison (the shorter first when one is a prefix of
// the other), then size, the smaller first. NaN sizes sort after every number
// and equal each other, so that a bad size cannot break the map's order.
struct FontDescLess {
    bool operator()(const FontDesc& a, const FontDesc& b) const;
};

class FontCache {
public:
    explicit FontCache(FontEngine* engine) : engine(engine) {}
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // Borrowed, may be null; valid while the cache lives. A caller that keeps
    // the font takes its own reference.
    Font* getFont(const FontDesc& desc);

private:
    FontEngine* engine;  // borrowed
    std::map<FontDesc, ky::Ref<Font>, FontDescLess> fonts;
};

}  // namespace vorl
