// ky::SubprocessLauncher: starts child processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ky {

class Subprocess;
class TaskQueue;
class WaitMinder;

// Where one standard stream of a child comes from.
struct StreamRedirect {
    enum Kind : std::int32_t {
        None = 0,          // no stream: the child gets /dev/null (also any unlisted kind)
        Inherit = 1,       // the parent's own stream of the same number
        Descriptor = 2,    // the file descriptor in value
        NativeHandle = 3,  // the platform handle in value: a file descriptor here too
        SameAsOutput = 4,  // standard error only: whatever standard output got
        // 5: not supported here; start fails.
    };
    std::int32_t kind = None;
    std::intptr_t value = 0;
};

struct SubprocessOptions {
    std::string program;  // path of the executable; no PATH search, no shell
    // The child's whole argv: a caller that wants the program name as the
    // first argument puts it first. (Empty: the program path alone.)
    std::vector<std::string> arguments;
    StreamRedirect standardInput;
    StreamRedirect standardOutput;
    StreamRedirect standardError;
};

// The child gets exactly the three standard streams asked for and no other
// descriptor of the parent. Exits are learned through the wait minder, and
// reaped by tasks on reaperQueue (the "SubprocessReaper" worker thread); both
// must outlive the launcher, and the queue must outlive the minder too, since a
// detached child may exit after the launcher is gone. Destroying the launcher kills and reaps every
// child it still owns (not detached, not reaped) before it returns.
class SubprocessLauncher {
public:
    static std::unique_ptr<SubprocessLauncher> create(WaitMinder& minder, TaskQueue& reaperQueue);

    virtual ~SubprocessLauncher();
    // None when the child cannot be started (unsupported or invalid
    // redirection, missing program); the launcher stays usable.
    virtual std::unique_ptr<Subprocess> start(const SubprocessOptions& options) = 0;
};

// The arguments as one printable command line, quoted so that the standard
// Windows command-line splitting gives them back unchanged: arguments that are
// empty or hold a blank or tab are enclosed in double quotes, and backslashes
// are doubled only before a double quote or the closing quote. For logs.
std::string formatCommandLine(const std::vector<std::string>& arguments);

}  // namespace ky
