// SolidsAhead: the solids of the terrain chunks that placed brushes meet,
// built on the parallel-for driver while the build thread goes on placing.
//
// A full computation builds the solid (the CSG tree) of every brush that may
// cut: of the base brushes, those whose bounds meet a placed brush's polygons
// (Csg::cuttingBrushes). A chunk's solid is made from its own geometry alone,
// so it is the same whenever and on whichever thread it is made, and the
// computation passes over one that is already there. Placement runs on the
// build thread alone, one brush after another, and leaves the other cores
// idle: the solids of the chunks met so far are built on one meanwhile, and
// only those, so that no chunk that will not cut holds a solid. The passes
// between, which fill every core, pause the worker.
//
//   SolidsAhead ahead(driver, csg, chunks);   // paused
//   ahead.resume();
//   ... csg.addBrush(...); ahead.look(); ...
//   ahead.pause();                            // a pass on every core
//   ahead.stop();                             // before the computation
//   csg.calculate(driver, ...);
//
// Threads: all calls come from the thread that adds brushes, which alone adds
// them meanwhile. The solids are built one at a time on one of the driver's
// threads, the core a serial placement leaves, while the others stay free for
// the placement's own casts; the worker leaves the driver once no met chunk is
// left, or on a pause after the solid in hand. stop() and the destructor wait
// for the solid in hand and start no other.
// A solid that throws is left, with the chunks not yet built, to the
// computation, which builds them on the build thread and reports the failure.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ky/AABB.h"

namespace vorl {
class AsyncParallelForDriver;
}

class Brush;
class Csg;

class SolidsAhead {
public:
    // A base brush of the CSG and its bounds (Brush::bounds).
    struct Chunk {
        Brush* brush;
        ky::AABB bounds;
    };

    // Watches the brushes of `csg`, which must outlive this, as must the
    // chunks' brushes.
    SolidsAhead(vorl::AsyncParallelForDriver& driver, const Csg& csg, std::vector<Chunk> chunks);
    ~SolidsAhead();
    SolidsAhead(const SolidsAhead&) = delete;
    SolidsAhead& operator=(const SolidsAhead&) = delete;

    // Takes the brushes added since the last look: the chunks they meet are
    // handed to the worker, started unless paused. Nothing after stop().
    void look();
    // The worker takes the met chunks again (the first time after
    // construction).
    void resume();
    // The worker takes no other chunk until resume(); returns at once.
    void pause();
    // Returns once no solid is being built, and lets none start.
    void stop();

private:
    // Enqueues the worker for the chunks waiting, unless paused or already
    // enqueued.
    void startWorker();

    struct State;
    vorl::AsyncParallelForDriver& driver;
    const Csg& csg;
    size_t seen = 0;  // brushes of csg looked at
    std::shared_ptr<State> state;
};
