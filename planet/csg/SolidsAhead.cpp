#include "planet/csg/SolidsAhead.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "planet/csg/Csg.h"
#include "vorl/threads/AsyncParallelForDriver.h"

struct SolidsAhead::State {
    explicit State(std::vector<Chunk> c) : chunks(std::move(c)), met(chunks.size(), false) {}

    // The worker: the next met chunk's solid until none is left or a pause.
    // Started after stop(), it touches no chunk.
    void work() {
        std::unique_lock<std::mutex> hold(lock);
        while (!paused && !failed && !queue.empty()) {
            const size_t c = queue.front();
            queue.pop_front();
            building = true;
            hold.unlock();
            // A driver thread has nowhere to send an exception (it would end
            // the process): a solid that could not be made is left, with the
            // rest, to the computation, which makes them on the build thread
            // and reports a failure as the build's.
            bool made = true;
            try {
                chunks[c].brush->geometry.buildCsgTree();
            } catch (...) {
                made = false;
            }
            hold.lock();
            failed = !made;
            building = false;
            idle.notify_all();
        }
        working = false;
    }

    const std::vector<Chunk> chunks;
    std::mutex lock;
    std::condition_variable idle;
    std::vector<bool> met;      // under lock: handed to the worker
    std::deque<size_t> queue;   // under lock: met chunks the worker has not taken, in the order met
    bool working = false;       // under lock: the worker is enqueued and not finished
    bool building = false;      // under lock: a solid is in hand
    bool paused = true;         // under lock: the worker takes no chunk
    bool stopped = false;       // under lock: nothing resumes
    bool failed = false;        // under lock: a solid threw; the worker takes no more
};

SolidsAhead::SolidsAhead(vorl::AsyncParallelForDriver& driver, const Csg& csg, std::vector<Chunk> chunks)
    : driver(driver), csg(csg), state(std::make_shared<State>(std::move(chunks))) {}

SolidsAhead::~SolidsAhead() { stop(); }

void SolidsAhead::look() {
    const std::vector<Brush*> list = csg.brushList();
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->stopped)
            return;
        // The test of Csg::cuttingBrushes: a base brush is a candidate of a
        // placed brush whose polygons' box meets its bounds.
        for (size_t i = seen; i < list.size(); ++i) {
            if (list[i]->op == BO_Base)
                continue;
            const ky::AABB& box = list[i]->polygons.bounds;
            for (size_t c = 0; c < state->chunks.size(); ++c) {
                if (!state->met[c] && box.overlaps(state->chunks[c].bounds)) {
                    state->met[c] = true;
                    state->queue.push_back(c);
                }
            }
        }
        seen = list.size();
    }
    startWorker();
}

void SolidsAhead::resume() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->stopped)
            return;
        state->paused = false;
    }
    startWorker();
}

void SolidsAhead::pause() {
    std::lock_guard<std::mutex> hold(state->lock);
    state->paused = true;
}

void SolidsAhead::startWorker() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->paused || state->failed || state->working || state->queue.empty())
            return;
        state->working = true;
    }
    driver.enqueue(1, 0, [s = state](uint64_t, uint64_t, uint64_t) { s->work(); });
}

void SolidsAhead::stop() {
    std::unique_lock<std::mutex> hold(state->lock);
    state->stopped = true;
    state->paused = true;
    state->queue.clear();
    // A worker the driver has not started yet is not waited for: it will
    // find nothing to do.
    state->idle.wait(hold, [this] { return !state->building; });
}
