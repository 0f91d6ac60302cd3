/*
 * Finds a font by description and, on a first miss, stores whatever the engine returns.
 */
#include "vorl/fonts/FontCache.h"

#include <cmath>

#include "vorl/fonts/FontEngine.h"

namespace vorl {

bool FontDescLess::operator()(const FontDesc& a, const FontDesc& b) const
{
    if (int c = a.family.compare(b.family); c != 0)
        return c < 0;
    const bool aNan = std::isnan(a.size);
    const bool bNan = std::isnan(b.size);
    // A number sorts before NaN: (22, NaN) is true, while (NaN, 22) and (NaN, NaN) are false.
    if (aNan || bNan)
        return !aNan;
    return a.size < b.size;
}

Font* FontCache::getFont(const FontDesc& desc)
{
    auto it = fonts.find(desc);
    if (it == fonts.end())
        it = fonts.emplace(desc, engine->createFont(desc)).first;
    return it->second.get();
}

}  // namespace vorl
