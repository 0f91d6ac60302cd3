#include "ky/Fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ky/Log.h"
#include "ky/StringUtil.h"

namespace ky {

void fatal(StringRange message)
{
    fwrite(message.data(), 1, message.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
    LogPrinter(LOG_Error).stream() << message;
    abort();
}

void fatalf(const char* fmt, ...)
{
    std::string message;
    va_list args;
    va_start(args, fmt);
    vformatAppend(message, fmt, args);
    va_end(args);
    fatal(message);
}

void checkFailed(const char* expression, const char* file, int line)
{
    fatalf("Check failed: %s (%s:%d)", expression, file, line);
}

}  // namespace ky
