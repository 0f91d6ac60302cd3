// The console front end of a run without the interface: every line written
// to the program's standard input runs as a console command on the main
// thread, as the interface console's "console_exec" will run them. Reading
// stops at the end of the input.
//
// Threads: made and destroyed on the main thread; lines are read there too,
// once the wait service reports input waiting.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ky {
class TaskQueue;
class WaitMinder;
}  // namespace ky

namespace client {

class ConsoleInput {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    // Null where standard input cannot be watched.
    static std::unique_ptr<ConsoleInput> create(ky::WaitMinder& minder, ky::TaskQueue& mainThreadQueue,
                                                LineHandler handler);
    virtual ~ConsoleInput() = default;
};

}  // namespace client
