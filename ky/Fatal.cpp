#include "ky/Fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ky/Log.h"
#include "ky/StringUtil.h"

namespace ky {

namespace {

// Set while this thread delivers a fatal message, so that a sink failing
// fatally on that very line cannot recurse forever.
thread_local bool inFatal = false;

}  // namespace

void fatal(StringRange message)
{
    fwrite(message.data(), 1, message.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
    if (!inFatal) {
        inFatal = true;
        LogPrinter(LOG_Error).stream() << message;
    }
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
