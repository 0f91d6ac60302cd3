/*
 * Sets up the services a game runs on and drives its main loop. The constructor brings up the
 * profiler, task queue, wait minder, filesystem and SDL events, while the window and the
 * subprocess launcher are made on first request. runGame alternates updates with event passes and
 * reads time and waits through loopClock, which setLoopClock can redirect. windowSettings is read
 * when the window is made and written back by the destructor, whose order follows which object was
 * built on which. Both fatal error paths log first, show a box only where a screen exists, then
 * exit the process.
 */
#include "vorl/platform/sdl/SDLPlatform.h"

#include <cstring>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/Probe.h"
#include "ky/SpecialDir.h"
#include "ky/SubprocessLauncher.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Ticks.h"
#include "ky/WaitMinder.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/ProgramEntry.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/TextureData.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/BadDriver.h"
#include "vorl/platform/sdl/SDLWindowWrapper.h"
#include "vorl/platform/SupportSite.h"
#include "vorl/threads/WorkerThread.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace vorl {

namespace {

const char kWindowSettingsFile[] = "window_settings.json";
const char kIconPath[] = "/icon_sdl.png";

// The tick counter and SDL's event wait.
class SDLLoopClock : public LoopClock {
public:
    double now() override
    {
        // Rounded to a 32-bit float, the precision the games keep time in
        // (frameInterval, the dt of update), so the loop paces and measures
        // with no precision a game's own float times could not hold. The
        // trap: the step doubles with the run time, 0.24 ms after an hour,
        // 7.8 ms after a day, 31 ms (a 30 Hz frame) after about three days.
        // The reciprocal of the frequency is computed once per process.
        static const double reciprocal = 1.0 / double(ky::tickFrequency());
        // The ticks are subtracted as integers first, so a large raw counter value costs no
        // precision before the conversion.
        return float(double(ky::tickCount() - startTick) * reciprocal);
    }
    // The null event pointer leaves the event in SDL's queue, where dispatchEvents can still find
    // it.
    bool waitForEvent(int32_t timeoutMs) override { return SDL_WaitEventTimeout(nullptr, timeoutMs) != 0; }
    void yield() override { SDL_Delay(0); }
    void start() override { startTick = ky::tickCount(); }

private:
    int64_t startTick = 0;
};

// std::to_string widens the byte-sized fields to int, so 1, 2, 3 gives "v1.2.3"; streaming the
// fields themselves would print them as characters.
std::string versionText(const SDL_version& v)
{
    return "v" + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

Platform::~Platform() = default;

SDLPlatform::SDLPlatform(const std::string& name)
{
    userDataDirectory = ky::userDataDirectory("Trel Entertainment", name);
    if (!userDataDirectory.empty())
        ky::makeDirectories(userDataDirectory);
    applicationName = name;
    profiler = std::make_unique<Profiler>();
    mainThreadQueue = std::make_unique<MainThreadQueue>();
    waitMinder = ky::WaitMinder::create();
    filesystem = new MemoryFilesystemImpl(ky::Ref<Filesystem>(new PosixFilesystem()));
    realClock = std::make_unique<SDLLoopClock>();
    // loopClock only borrows; realClock keeps ownership, so a test's clock can be swapped in and
    // out without freeing anything.
    loopClock = realClock.get();

    // SDL_VERSION gives the headers' version at compile time and SDL_GetVersion that of the
    // library loaded now; the two can differ with a shared SDL.
    SDL_version built;
    SDL_VERSION(&built);
    SDL_version linked;
    SDL_GetVersion(&linked);
    KY_LOG(Info) << "SDL: Built w/ " << versionText(built) << ", linked w/ " << versionText(linked);

    // Keeps a fullscreen window on screen when focus moves elsewhere, for example to a second
    // monitor.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_EVENTS) != 0)
        fatalError(std::string("Could not initialize events:\n") + SDL_GetError());
    SDL_StartTextInput();
    if (!SDL_HasSSE41())
        fatalError(std::string("It appears you are using a legacy CPU. Please try the legacy build or open a "
                               "support ticket at ") +
                   kSupportSiteUrl);
}

SDLPlatform::~SDLPlatform()
{
    // A run that never made a window leaves the settings file untouched. The display index is
    // refreshed only in fullscreen; the other settings are written as they stand.
    if (window && !windowSettingsDisabled) {
        if (SDL_GetWindowFlags(window->sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP)
            windowSettings.display = SDL_GetWindowDisplayIndex(window->sdlWindow());
        windowSettings.write(windowSettingsPath());
    }
    // The window must go while SDL still runs, and before the profiler and main-thread queue,
    // which it was given by reference.
    window.reset();
    SDL_Quit();
    if (filesystem)
        filesystem->unmountAll();
    filesystem = nullptr;
    if (cursor)
        SDL_FreeCursor(cursor);
    cursor = nullptr;
    // The launcher was built on both the wait minder and the reaper thread, so it goes before
    // either.
    subprocessLauncher.reset();
    // The minder goes before the reaper thread: a child's exit may still be
    // posted to the reaper's queue until the minder has stopped.
    waitMinder.reset();
    reaperThread.reset();
    mainThreadQueue.reset();
    profiler.reset();
}

std::string SDLPlatform::windowSettingsPath() const
{
    return ky::joinNativePath(userDataDirectory, kWindowSettingsFile);
}

bool SDLPlatform::canShowMessageBox()
{
    // Only a run that has started video (it has or had a window) shows a box;
    // a headless run must never block on one. Nor does a run on a driver
    // with no screen ("offscreen", "dummy"): SDL would then try its X11 box,
    // which forks a child of this threaded process, and that child can hang
    // for ever on a lock another thread held at the fork.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// Needs no platform object, so it can report a failure to construct one. The text is written to
// stderr and flushed before the box, because the box blocks until it is dismissed.
void showStartupErrorBox(const char* title, const char* text)
{
    std::fputs(title, stderr);
    std::fputs(": ", stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (SDLPlatform::canShowMessageBox())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

// Logs before the box, so the message is kept even while the box waits for an answer. std::exit
// does not unwind the stack, so a platform held in a local variable is not destroyed and its
// window settings are not saved.
void SDLPlatform::fatalError(ky::StringRange message)
{
    KY_LOG(Error) << applicationName << ": Fatal error: " << message.view();
    if (canShowMessageBox()) {
        std::string title = applicationName + " Error";
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.toString().c_str(), nullptr);
    }
    std::fflush(stdout);
    std::exit(1);
}

void SDLPlatform::fatalErrorWithCode(const FatalError& error)
{
    KY_LOG(Error) << applicationName << ": Fatal error '" << error.code << "': " << error.message;
    std::string text = applicationName + " encountered a fatal error:\n" + error.message + "\n\nError code: " +
                       error.code + "\n\nYou can use the error code to search our knowledgebase at " +
                       kKnowledgeBaseUrl + "\nor open a support ticket with this error code in the message.";
    if (canShowMessageBox()) {
        std::string title = applicationName + " Error";
        SDL_MessageBoxButtonData buttons[2] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, -1, "Exit"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Open FAQ"},
        };
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_ERROR;
        box.window = window ? window->sdlWindow() : nullptr;
        box.title = title.c_str();
        box.message = text.c_str();
        box.numbuttons = 2;
        box.buttons = buttons;
        // "Exit" has the id -1, which SDL also reports when the box is closed without a button, so
        // both skip the browser. Return gives 1 and opens error.link.
        int pressed = -1;
        if (SDL_ShowMessageBox(&box, &pressed) == 0 && pressed != -1)
            openBrowser(error.link, false);
    }
    std::fflush(stdout);
    std::exit(1);
}

ky::RefNoCount<Filesystem> SDLPlatform::getFilesystem()
{
    return filesystem.get();
}

ras::Rasterizer& SDLPlatform::getRasterizer()
{
    return getWindow().getRasterizer();
}

// Creates the window on first use. A failure to create it ends the process in createWindow, so the
// reference returned is to a real window.
SDLWindowWrapper& SDLPlatform::getWindow()
{
    if (!window)
        createWindow();
    return *window;
}

ky::WaitMinder& SDLPlatform::getWaitMinder()
{
    return *waitMinder;
}

// The same object as getWaitMinder returns, so alarms and waits share one lifetime.
ky::AlarmClock& SDLPlatform::getAlarmClock()
{
    return *waitMinder;
}

ky::SubprocessLauncher& SDLPlatform::getSubprocessLauncher()
{
    // The reaper thread is started only when a subprocess is first wanted, and before the launcher
    // that takes a reference to it.
    if (!subprocessLauncher) {
        reaperThread = std::make_unique<WorkerThread>("SubprocessReaper");
        subprocessLauncher = ky::SubprocessLauncher::create(*waitMinder, *reaperThread);
    }
    return *subprocessLauncher;
}

void SDLPlatform::getWindowSize(int32_t& width, int32_t& height)
{
    getWindow().getWindowRasterizer().getBackBufferSize(width, height);
}

bool SDLPlatform::requestQuit()
{
    // The exchange sets the flag and reads its old value in one step, so of several simultaneous
    // first callers just one gets false; the rest learn that a quit was already requested.
    return quitRequested.exchange(1) != 0;
}

bool SDLPlatform::isQuitRequested()
{
    return quitRequested.load() != 0;
}

// runGame calls start() once, before its loop, so a clock should be set before runGame; one
// swapped in later is not started by the loop.
void SDLPlatform::setLoopClock(LoopClock* clock)
{
    loopClock = clock ? clock : realClock.get();
}

void SDLPlatform::createWindow()
{
    if (windowSettingsDisabled)
        windowSettings = WindowSettings();
    else
        windowSettings.read(windowSettingsPath());
    try {
        // Frees the old window, if any, before the new one is built; the assignment alone would
        // have both alive at once.
        window.reset();
        window = std::make_unique<SDLWindowWrapper>(applicationName, *profiler, *mainThreadQueue, windowSettings);
    } catch (const ras::BadDriver& e) {
        fatalError(std::string("It appears that your graphics drivers and/or hardware are missing critial OpenGL "
                               "capabilities.\n\nIf this error persists after updating your drivers and "
                               "confirming that your hardware supports OpenGL 3.2, please open a support ticket "
                               "at ") +
                   kSupportSiteUrl + ".\n\nError details: " + e.what());
    } catch (const std::runtime_error& e) {
        fatalError(e.what());
    }

    // From here on the window exists, and a missing or unsuitable icon is only logged: the game
    // can run without one.
    std::unique_ptr<File> icon;
    try {
        icon = filesystem->open(kIconPath, nullptr);
    } catch (const std::exception&) {
        // An unmounted root is the same as a missing icon.
    }
    if (!icon) {
        KY_LOG(Error) << "Unable to load window icon " << kIconPath;
        return;
    }
    TextureData image;
    PngReadResult png = readPng(*icon, image);
    if (!png.ok) {
        KY_LOG(Error) << "Unable to read window icon PNG " << kIconPath << ": " << png.error;
        return;
    }
    if (image.format != TF_A8R8G8B8 && image.format != TF_X8R8G8B8) {
        KY_LOG(Error) << "Window icon " << kIconPath << " not in ARGB format, but "
                      << textureFormatName(image.format);
        return;
    }
    // The surface borrows the pixels of image, and SDL_SetWindowIcon takes its own copy, so both
    // may go at the end of this function. The format check above ensures the four bytes per pixel
    // that the depth and pitch assume.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(image.data.data(), image.width, image.height, 32,
                                                    image.width * 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    if (surface) {
        SDL_SetWindowIcon(window->sdlWindow(), surface);
        SDL_FreeSurface(surface);
    }
}

void SDLPlatform::setWindowed(bool windowed)
{
    if (!windowSettingsDisabled && window) {
        SDL_SetWindowFullscreen(window->sdlWindow(), windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        if (!windowed)
            SDL_RaiseWindow(window->sdlWindow());
    } else {
        windowSettings.fullscreen = !windowed;
    }
}

bool SDLPlatform::isWindowed()
{
    // SDL_WINDOW_FULLSCREEN_DESKTOP is more than one bit and includes SDL_WINDOW_FULLSCREEN, so
    // the whole mask is compared; a nonzero test would also match exclusive fullscreen. With no
    // window yet, the stored setting answers.
    if (window)
        return (SDL_GetWindowFlags(window->sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP) !=
               SDL_WINDOW_FULLSCREEN_DESKTOP;
    return !windowSettings.fullscreen;
}

bool SDLPlatform::hasKeyboardFocus()
{
    // Goes through getWindow, so merely asking creates the window when there is none.
    return SDL_GetKeyboardFocus() == getWindow().sdlWindow();
}

// Any failure leaves the current cursor in place. Rows must be tightly packed: 32 pixels of 4
// bytes give a pitch of 128 and a depth of 32 bits. The caller's pixels are needed only during the
// call.
void SDLPlatform::setCursorImage(const void* pixels, int32_t width, int32_t height, int32_t bytesPerPixel,
                                 int32_t hotX, int32_t hotY)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(const_cast<void*>(pixels), width, height, bytesPerPixel * 8,
                                                    width * bytesPerPixel, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    if (!surface)
        return;
    SDL_Cursor* made = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (!made)
        return;
    SDL_ShowCursor(SDL_ENABLE);
    // The new cursor is made active before the old one is freed, since freeing the active cursor
    // makes SDL fall back to its default.
    SDL_SetCursor(made);
    if (cursor)
        SDL_FreeCursor(cursor);
    cursor = made;
}

void SDLPlatform::runGame(Game& g)
{
    static const uint32_t loopZone = probe::registerZoneName("vorl::SDLPlatform::runGame");
    static const uint32_t updateZone = probe::registerZoneName("vorl::SDLPlatform::runGame Update and present");
    static const uint32_t updateInnerZone = probe::registerZoneName("updateAndPresent");
    static const uint32_t profilerZone = probe::registerZoneName("vorl::SDLPlatform::runGame updateProfiler");
    static const uint32_t waitZone =
        probe::registerZoneName("vorl::SDLPlatform::runGame Wait for and dispatch events");
    static const uint32_t waitInnerZone = probe::registerZoneName("dispatchEvents");
    probe::ScopedZone loop(loopZone);

    game = &g;
    g.createRenderer();
    g.setup();
    // Started after setup, so loading time is not counted in the first dt.
    loopClock->start();
    // Setup itself may have requested a quit; then no update runs at all.
    if (isQuitRequested())
        return;

    // With due at 0 and dispatched false, the first pass handles events without waiting and the
    // first update follows at once.
    double due = 0;
    double lastUpdate = 0;
    bool readySeen = false;
    bool dispatched = false;
    for (;;) {
        std::fflush(stdout);
        std::fflush(stderr);
        // Polled on each pass until true, so onReady runs once, before any update of that same
        // pass.
        if (!readySeen && g.isReady()) {
            readySeen = true;
            g.onReady();
        }
        double now = loopClock->now();
        // With due at 0.0167 and now at 0.0160, the 0.7 ms left is under the tolerance and the
        // update runs now. The dispatched test keeps input flowing even when updates take longer
        // than the frame interval.
        if (due - now < 0.001 && dispatched) {
            {
                probe::ScopedZone zone(updateZone);
                ProfileScope scope(*profiler, "updateAndPresent");
                probe::ScopedZone inner(updateInnerZone);
                // Measured from the start of the previous update, so the time that update took is
                // included.
                float dt = float(now - lastUpdate);
                filesystem->update(dt);
                g.updateAndPresent(*profiler, dt);
                // With due 1.000 and an interval of 0.016, an update at 1.005 sets due to 1.016
                // and keeps the cadence; one at 1.030 sets it to 1.030, so missed frames are not
                // replayed.
                double next = due + double(g.frameInterval());
                due = next > now ? next : now;
            }
            {
                probe::ScopedZone zone(profilerZone);
                // Called after the block above has closed its ProfileScope, so the frame ends with
                // that scope complete.
                profiler->endFrame();
            }
            dispatched = false;
            lastUpdate = now;
        } else {
            probe::ScopedZone zone(waitZone);
            ProfileScope scope(*profiler, "dispatchEvents");
            probe::ScopedZone inner(waitInnerZone);
            // Rounded up to whole milliseconds below: 0.0123 s waits up to 13 ms. Rounding down
            // would wake early and spin through short passes. An overdue update gives 0, a mere
            // poll.
            double wait = due - now > 0 ? due - now : 0;
            bool tasksWaiting = mainThreadQueue->hasTasks();
            bool handle = true;
            if (tasksWaiting)
                loopClock->yield();
            else
                handle = loopClock->waitForEvent(int32_t(std::ceil(wait * 1000.0)));
            // A wait that times out leaves handle false and skips the dispatch, yet the pass still
            // counts as dispatched, or the next update could not run. Waiting tasks keep handle
            // true, so they are run without any event.
            if (handle && !dispatchEvents())
                break;
            dispatched = true;
        }
        // Catches a quit requested during the update, before the loop waits again.
        if (isQuitRequested())
            break;
    }
}

}  // namespace vorl
