#include "vorl/platform/ProgramEntry.h"

#include <new>
#include <string>
#include <vector>

#include "vorl/platform/EngineMain.h"

namespace vorl {

int32_t programEntry(int argc, char** argv)
{
    // The engine keeps pointers into its arguments for the whole run (option
    // records point at their values), so they live until engineMain returns.
    std::vector<std::string> arguments;
    std::vector<const char*> pointers;
    try {
        arguments.reserve(size_t(argc > 0 ? argc : 0));
        pointers.reserve(size_t(argc > 0 ? argc : 0) + 1);
        for (int i = 0; i < argc; ++i)
            arguments.emplace_back(argv[i]);
        for (const std::string& a : arguments)
            pointers.push_back(a.c_str());
        pointers.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        showStartupErrorBox("Fatal Error", "Out of memory - aborting");
        return 0;
    }
    return engineMain(int(arguments.size()), pointers.data());
}

}  // namespace vorl
