// The command-line parser over arbitrary argument lists: the input's lines are the
// arguments, and an odd first byte registers a pass-through record for the run.
// Refusing is fine; crashing, or reading past an argument, is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ky/CommandLineOption.h"

namespace {

ky::CommandLineOption portOption("-p", "--port", ky::OptionKind::Integer, "Listen on port [1-65535]",
                                 [](ky::StringRange v) {
                                     int32_t port = 0;
                                     return v.parseInt(port) && port >= 1 && port <= 65535;
                                 });
ky::CommandLineOption headlessOption("", "--headless", ky::OptionKind::Flag, "Server will not create a window");
ky::CommandLineOption nameOption("-n", "--name", ky::OptionKind::Text, "name for server");
ky::CommandLineOption limitOption("", "--time-limit", ky::OptionKind::Real, "Maximum time limit");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ky::CommandLineOption> passThrough;
    if (size > 0 && (data[0] & 1))
        passThrough = std::make_unique<ky::CommandLineOption>("", "", ky::OptionKind::PassThrough, "");

    std::vector<std::string> args{"server"};
    std::istringstream lines(size > 0 ? input.substr(1) : input);
    for (std::string line; std::getline(lines, line);)
        args.push_back(line);
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());

    std::ostringstream err;
    const bool ok = ky::parseCommandLine(int(argv.size()), argv.data(), err);
    if (ok != err.str().empty())
        std::abort();  // every failure says why, and success says nothing
    std::ostringstream usage;
    ky::printUsage(usage);

    int32_t i = 0;
    float f = 0;
    ky::CommandLineOption::readInt("--port", i);
    ky::CommandLineOption::readReal("--time-limit", f);
    (void)nameOption.valueString();
    return 0;
}
