// ServerGameWindow: what the server game asks of the window a server started
// without --headless draws into. The window itself (ServerWindow,
// server/window/) is the one module of the server that links render/: the
// program's main installs its maker with the renderer it draws with
// (installWindowRenderer), and the server game makes its window through the
// maker, so the server library itself links no GL code. A program that
// installs neither (the observer, the benchmarks, the fuzz targets) runs a
// server game only headless: asked for a window, the engine stops with "No
// renderer is installed in this program".
//
// Threads: the main thread, under the server critical section.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ky/CriticalSection.h"
#include "ky/Ref.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/UIEvent.h"

class NavDebugDraw;
class PlanetHandle;

namespace ky {
class TaskQueue;
}
namespace vorl {
class ProfilerDataProvider;
namespace ren {
class Renderer;
class Scene;
}  // namespace ren
}  // namespace vorl

class ServerGameWindow {
public:
    struct Context {
        vorl::ren::Renderer* renderer = nullptr;         // borrowed
        ky::Ref<vorl::Filesystem> filesystem;            // where the fonts are read
        ky::TaskQueue* loaderPool = nullptr;             // makes the font engine
        ky::TaskQueue* mainThreadQueue = nullptr;        // hands it back
        ky::CriticalSection* criticalSection = nullptr;  // the server's
        vorl::ProfilerDataProvider* profiler = nullptr;  // feeds the overlay
        std::function<void(int32_t&, int32_t&)> windowSize;  // the platform window's, in pixels
        std::function<void()> requestExit;                   // the server's orderly exit
    };
    using Maker = std::unique_ptr<ServerGameWindow> (*)(Context context);

    virtual ~ServerGameWindow() = default;

    // Scenes and canvases, then the font engine on the loader pool; a second
    // call does nothing.
    virtual void setupWindow() = 0;
    // The update's window step, then its refresh steps with the status text.
    virtual void step(float seconds) = 0;
    virtual void refresh(const std::string& statusText) = 0;
    // Resize and pointer input; other events are left alone.
    virtual void dispatch(const vorl::UIEvent& event) = 0;
    virtual void toggleStatsOverlay() = 0;
    // The NAV debug drawer (the server owns it) and the planet whose
    // navigation it draws; none ends NAV debugging's input.
    virtual void setNavDebug(NavDebugDraw* drawer, ky::Ref<PlanetHandle> planet) = 0;
    // Where the NAV debug drawer places its instances.
    virtual vorl::ren::Scene* getWorldScene() const = 0;

    // The window module's maker, installed by the program's main before the
    // engine starts; null in a program without the module.
    static inline Maker maker = nullptr;
};
