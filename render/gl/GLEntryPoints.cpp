/*
 * Fills the function table by running the header's three lists through a lookup callback,
 * reporting the first basic or required name not found.
 */
#include "render/gl/GLEntryPoints.h"

namespace vorl::ras {

std::string GLEntryPoints::load(void* (*lookup)(const char* name))
{
    std::string missing;
// Stringizing the member's name gives the lookup text. A miss is noted once and the search goes
// on, so later entries are still filled.
#define QV_GL_NEEDED(name, type)                                  \
    name = reinterpret_cast<type>(lookup(#name));                 \
    if (!name && missing.empty())                                 \
        missing = #name;
#define QV_GL_WANTED(name, type) name = reinterpret_cast<type>(lookup(#name));
    QV_GL_BASIC(QV_GL_NEEDED)
    QV_GL_REQUIRED(QV_GL_NEEDED)
    QV_GL_OPTIONAL(QV_GL_WANTED)
#undef QV_GL_NEEDED
#undef QV_GL_WANTED
    return missing;
}

}  // namespace vorl::ras
