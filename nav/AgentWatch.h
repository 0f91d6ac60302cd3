// nav::Watched and nav::WeakAgent: weak handles on agents. An agent goal
// that follows another agent, a path's owner and a search space's target
// hold a handle; when the agent is destroyed every handle sees it as gone.
//
// The watched object keeps a pointer to one shared block {target, watchers},
// made by the first handle. A handle counts itself in watchers; the block is
// freed by whichever side lets go last: the object (when no handle is left)
// or the last handle (once the object is gone).
//
// Threads: the thread that ticks the agent's world; the counts are plain.
#pragma once

#include <cstdint>

namespace nav {

class Agent;

struct WatchBlock {
    Agent* target = nullptr;  // null once the agent is gone
    int32_t watchers = 0;
};

template <class T> class Watched {
public:
    Watched() = default;
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    virtual ~Watched()
    {
        if (!mWatchBlock)
            return;
        if (mWatchBlock->watchers == 0)
            delete mWatchBlock;
        else
            mWatchBlock->target = nullptr;
    }

    WatchBlock* mWatchBlock = nullptr;
};

class WeakAgent {
public:
    WeakAgent() = default;
    explicit WeakAgent(Agent* a) { reset(a); }
    WeakAgent(const WeakAgent& o) { take(o.block); }
    WeakAgent& operator=(const WeakAgent& o)
    {
        if (o.block != block) {
            WatchBlock* b = o.block;
            if (b)
                ++b->watchers;  // held while the old one goes
            letGo();
            block = b;
        }
        return *this;
    }
    ~WeakAgent() { letGo(); }

    // Points the handle at `a` (null lets go).
    void reset(Agent* a = nullptr);
    Agent* get() const { return block ? block->target : nullptr; }
    bool alive() const { return get() != nullptr; }
    // True when the handle was ever given an agent, alive or not.
    bool empty() const { return block == nullptr; }

private:
    void take(WatchBlock* b)
    {
        block = b;
        if (b)
            ++b->watchers;
    }
    void letGo()
    {
        if (!block)
            return;
        if (--block->watchers == 0 && !block->target)
            delete block;
        block = nullptr;
    }

    WatchBlock* block = nullptr;
};

}  // namespace nav
