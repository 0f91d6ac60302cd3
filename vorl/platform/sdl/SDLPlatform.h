// vorl::SDLPlatform: the platform over SDL2, and its paced main loop.
//
// The loop alternates the game's update-and-present with waiting for and
// dispatching window events and main-thread tasks. An update runs when it is
// due within 1 ms and at least one wait-and-dispatch pass has run since the
// previous one; the next due time is the later of (previous due time + the
// game's frame interval) and now, so the cadence counts from the loop's start
// and a backlog is dropped only when a check comes an interval or more late.
//
// Construction initialises only SDL's events; video starts with the window,
// which is made on the first getWindow or getRasterizer, so a headless server
// never touches the display. Main thread only, except where vorl/Platform.h
// says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/threads/MainThreadQueue.h"
#include "vorl/platform/Platform.h"
#include "vorl/platform/WindowSettings.h"

struct SDL_Cursor;

namespace vorl {

class Game;
class WorkerThread;

// Where the loop reads time and waits for events. The platform's own uses the
// tick counter and SDL; tests drive the loop with a simulated one.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    // Seconds since the loop started.
    virtual double now() = 0;
    // Waits at most timeoutMs for an event; true when one is pending.
    virtual bool waitForEvent(int32_t timeoutMs) = 0;
    // Gives up the processor once (main-thread tasks are waiting).
    virtual void yield() = 0;
    // Called when the loop starts; now() counts from here.
    virtual void start() = 0;
};

class SDLPlatform : public Platform {
public:
    // Fatal (box, exit 1) when SDL events cannot start or the processor lacks
    // SSE4.1.
    explicit SDLPlatform(const std::string& applicationName);
    ~SDLPlatform() override;

    [[noreturn]] void fatalErrorWithCode(const FatalError& error) override;
    [[noreturn]] void fatalError(ky::StringRange message) override;
    ky::RefNoCount<Filesystem> getFilesystem() override;
    ras::Rasterizer& getRasterizer() override;
    SDLWindowWrapper& getWindow() override;
    ky::WaitMinder& getWaitMinder() override;
    ky::AlarmClock& getAlarmClock() override;
    ky::SubprocessLauncher& getSubprocessLauncher() override;
    const std::vector<int32_t>& getKeysDown() const override { return keysDown; }
    std::vector<int32_t>& getKeysDown() override { return keysDown; }
    const InputState& getInputState() const override { return inputState; }
    InputState& getInputState() override { return inputState; }
    Profiler& getProfiler() override { return *profiler; }
    void getWindowSize(int32_t& width, int32_t& height) override;
    ky::ThreadSafeTaskQueue& getMainThreadQueue() override { return *mainThreadQueue; }
    void setCursorImage(const void* pixels, int32_t width, int32_t height, int32_t bytesPerPixel, int32_t hotX,
                        int32_t hotY) override;
    bool requestQuit() override;
    bool isQuitRequested() override;
    void setWindowed(bool windowed) override;
    bool isWindowed() override;
    void setWindowSettingsDisabled(bool disabled) override { windowSettingsDisabled = disabled; }
    bool hasKeyboardFocus() override;
    bool flashWindow() override;
    void openBrowser(const std::string& url, bool allowAnyScheme) override;
    int32_t getCpuCount() override;
    int32_t getSystemRamMB() override;
    int32_t getFreeMemoryMB() override;
    FileDialogResult showSaveFileDialog(const std::string& defaultName) override;
    FileDialogResult showOpenFileDialog(const std::string& defaultName) override;
    bool registerUrlProtocol(const std::string& protocol, const std::string& applicationName) override;
    bool isAlreadyRunning(const std::string& name) override;
    bool enableNvidiaHdr() override;

    // Runs the main loop until a quit; returns when it ends.
    void runGame(Game& game);
    // Runs the main-thread queue, then handles every pending SDL event; false
    // once a quit is requested.
    bool dispatchEvents();

    const std::string& getApplicationName() const { return applicationName; }
    bool hasWindow() const { return window != nullptr; }
    WindowSettings& getWindowSettings() { return windowSettings; }
    // Replaces the loop's clock (not owned; null restores the real one).
    void setLoopClock(LoopClock* clock);
    // Where fatal boxes would go when no box can be shown: tests and headless
    // runs log the text and exit 1 without blocking.
    static bool canShowMessageBox();
    // The path of the window settings file.
    std::string windowSettingsPath() const;

    // Handles one raw SDL event as dispatchEvents does.
    void handleEvent(const SDL_Event& event);

private:
    void createWindow();
    void dispatchToGame(UIEvent& event, const SDL_Event& raw);
    void applyCursorWishes();

    std::string applicationName;
    std::unique_ptr<Profiler> profiler;
    std::unique_ptr<MainThreadQueue> mainThreadQueue;
    std::unique_ptr<ky::WaitMinder> waitMinder;
    ky::Ref<Filesystem> filesystem;
    std::unique_ptr<WorkerThread> reaperThread;
    std::unique_ptr<ky::SubprocessLauncher> subprocessLauncher;
    std::vector<int32_t> keysDown;
    InputState inputState;
    SDL_Cursor* cursor = nullptr;
    WindowSettings windowSettings;
    bool windowSettingsDisabled = false;
    bool cursorGrabbed = false;
    std::unique_ptr<SDLWindowWrapper> window;
    Game* game = nullptr;
    std::atomic<uint8_t> quitRequested{0};
    std::unique_ptr<LoopClock> realClock;
    LoopClock* loopClock = nullptr;
    std::vector<int> runningLocks;  // descriptors of isAlreadyRunning, held until exit
};

}  // namespace vorl
