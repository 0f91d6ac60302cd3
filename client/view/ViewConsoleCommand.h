// The console command "view" of the game views: "view sundir [x, y, z]"
// points the sun of each view's current planet along the direction.
//
// One registration serves every view: the first view to attach registers
// the command and the last to detach removes it, so a view's end never
// takes the command from the views that remain.
//
// Threads: the main thread (the console's dispatch).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ky/Vec.h"

namespace client {

class ViewConsoleCommand {
public:
    // A view's part in the command: the sun of its current planet, or an
    // empty function while it has none.
    using SunTarget = std::function<std::function<void(const ky::Vec3<float>&)>()>;

    // The process's one command.
    static ViewConsoleCommand& instance();

    void attach(const void* view, SunTarget sun);
    void detach(const void* view);

    // The command's handler: false without arguments, for a first argument
    // other than "sundir" (any case), for a missing vector ("expected
    // vector") and for text that is no JSON (logged); true otherwise, the
    // direction normalised and given to every view with a current planet.
    bool handle(const std::vector<std::string>& args);

    size_t viewCount() const { return views.size(); }

private:
    struct Entry {
        const void* view;
        SunTarget sun;
    };
    std::vector<Entry> views;
};

}  // namespace client
