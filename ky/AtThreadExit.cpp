#include "ky/AtThreadExit.h"

#include <utility>
#include <vector>

namespace ky {

namespace {

// Created on a thread's first registration; its destruction at thread end runs
// the list.
struct ThreadExitList {
    std::vector<std::function<void()>> callables;

    ~ThreadExitList()
    {
        // Index loop: a callable may append to the list while it runs.
        for (size_t i = 0; i < callables.size(); ++i) {
            std::function<void()> run = std::move(callables[i]);
            run();
        }
    }
};

ThreadExitList& threadExitList()
{
    thread_local ThreadExitList list;
    return list;
}

}  // namespace

void atThreadExit(std::function<void()> callable)
{
    threadExitList().callables.push_back(std::move(callable));
}

}  // namespace ky
