#include "ky/CrashHandler.h"

namespace ky {

namespace {

bool containsNoCase(StringRange text, StringRange part)
{
    for (const char* p = text.begin(); size_t(text.end() - p) >= part.size(); ++p)
        if (StringRange(p, text.end()).startsWithNoCase(part))
            return true;
    return false;
}

}  // namespace

// Called from the crash handler: no allocation.
bool isGraphicsDriverModule(StringRange name)
{
    // Windows OpenGL drivers: Intel, NVIDIA, AMD.
    if (name.size() >= 4 && StringRange(name.end() - 4, name.end()).startsWithNoCase(".dll"))
        return name.startsWithNoCase("ig4icd") || name.startsWithNoCase("nvoglv") || name.startsWithNoCase("atio");
    // Linux: Mesa's drivers (iris_dri.so, libgallium-*.so) and NVIDIA's.
    return containsNoCase(name, "_dri.so") || name.startsWithNoCase("libgallium") ||
           name.startsWithNoCase("libnvidia-glcore") || name.startsWithNoCase("libnvidia-eglcore") ||
           name.startsWithNoCase("libGLX_nvidia");
}

}  // namespace ky
