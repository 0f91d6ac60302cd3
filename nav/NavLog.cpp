/*
 * Formats in two passes, one to measure and one to write, and does neither while logging is off.
 */
#include "nav/NavLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ky/Log.h"
#include "nav/NavSpec.h"

namespace nav {

void logf(const char* format, ...)
{
    if (!loggingEnabled())
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up its argument list, so it gets the copy.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(size_t(n));
    }
    va_end(args);
    KY_LOG(Info) << text;
}

}  // namespace nav
