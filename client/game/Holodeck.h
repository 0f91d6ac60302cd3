// client::Holodeck: one 3D view the interface places on the screen, looking
// through a game view (several may share one). The client game makes them
// by id from the interface's JSON and keeps their placement (fractions of
// the window), visibility and stacking order; drawing them, their cameras
// and their bindings come with the holodecks' rendering.
//
// Threads: the main thread.
#pragma once

#include <cstdint>

namespace client {

class ClientView;

class Holodeck {
public:
    // Raises the view's holodeck count; the destructor lowers it.
    Holodeck(int32_t id, ClientView& view);
    ~Holodeck();
    Holodeck(const Holodeck&) = delete;
    Holodeck& operator=(const Holodeck&) = delete;

    int32_t getId() const { return id; }
    ClientView& getView() const { return view; }

    // Fractions of the window; the defaults cover no area.
    struct Rect {
        float left = 0, top = 1, right = 0, bottom = 1;
    } placement;
    bool visible = true;
    float zIndex = 0;

private:
    const int32_t id;
    ClientView& view;
};

}  // namespace client
