/*
 * Captures call stacks and prints them one frame a line. walkStack() only collects addresses,
 * which writeStackTrace() can turn into names later; writeCurrentStackTrace() unwinds and prints
 * in one go. Both printers end in writeFrame(), which allocates and uses streams, so none of this
 * suits a signal handler.
 */
#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <dlfcn.h>
#include <libunwind.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "ky/StackTrace.h"

namespace ky {

namespace {

constexpr int kMaxFrames = 64;
constexpr size_t kMaxSymbolLength = 992;

std::string demangle(const char* name)
{
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as a C function's, fails to demangle and is kept
    // unchanged.
    std::string out = status == 0 && d ? d : name;
    free(d);
    if (out.size() > kMaxSymbolLength)
        out.resize(kMaxSymbolLength);
    return out;
}

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void writeFrame(std::ostream& out, const void* address, const char* symbol, uintptr_t offset)
{
    Dl_info info{};
    bool haveModule = dladdr(address, &info) != 0 && info.dli_fname && *info.dli_fname;
    // Without a name from the unwinder, the nearest symbol dladdr() knows is used. For a symbol at
    // 0x1000 and an address of 0x1010 the offset becomes 0x10.
    if (!symbol && haveModule && info.dli_sname) {
        symbol = info.dli_sname;
        offset = uintptr_t(address) - uintptr_t(info.dli_saddr);
    }
    // std::hex stays set on a stream, so the caller's flags are saved and put back.
    std::ios::fmtflags flags = out.flags();
    if (symbol)
        out << demangle(symbol) << "+0x" << std::hex << offset;
    else
        out << "0x" << std::hex << uintptr_t(address);
    out.flags(flags);
    if (haveModule)
        out << " [" << baseName(info.dli_fname) << "]";
    out << '\n';
}

}  // namespace

bool initSymbols()
{
    // Local unwinding reads the loaded modules' own tables: nothing to load.
    static const bool available = [] {
        unw_context_t context;
        return unw_getcontext(&context) == 0;
    }();
    return available;
}

// Returns -1 when unwinding is unavailable, but 0 when there is no room or the walk fails.
// writeStackTrace() accepts either as a count and prints nothing.
int walkStack(void** addresses, int maxCount)
{
    if (!initSymbols())
        return -1;
    if (maxCount <= 0)
        return 0;
    int n = unw_backtrace(addresses, maxCount);
    return n < 0 ? 0 : n;
}

void writeStackTrace(std::ostream& out, int count, void* const* addresses)
{
    if (!initSymbols() || count < 0)
        return;
    for (int i = 0; i < count; ++i)
        writeFrame(out, addresses[i], nullptr, 0);
}

void writeCurrentStackTrace(std::ostream& out)
{
    if (!initSymbols())
        return;
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return;
    for (int i = 0; i < kMaxFrames; ++i) {
        unw_word_t ip = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        char name[kMaxSymbolLength];
        unw_word_t offset = 0;
        bool named = unw_get_proc_name(&cursor, name, sizeof name, &offset) == 0;
        // The address is passed along even when a name was found, because writeFrame() needs it to
        // look up the module.
        writeFrame(out, reinterpret_cast<const void*>(ip), named ? name : nullptr, uintptr_t(offset));
        if (unw_step(&cursor) <= 0)
            break;
    }
}

}  // namespace ky
