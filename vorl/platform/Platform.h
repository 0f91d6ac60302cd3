// vorl::Platform: how games and engine code reach the operating system: the
// window and its rasterizer, the main-thread queue, the wait service and alarm
// clock, the filesystem, the profiler, subprocesses, keyboard and mouse state,
// quit requests, fatal-error boxes and a set of desktop services.
//
// Threads: the getters that only return a member (filesystem, wait minder,
// alarm clock, keys, input state, profiler, user data directory, main-thread
// queue) may be called from any thread; requestQuit and isQuitRequested too.
// getSubprocessLauncher creates its launcher on first use without a lock. The
// window operations, the dialogs and the fatal boxes belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/platform/UIEvent.h"

namespace ky {
class AlarmClock;
class SubprocessLauncher;
class ThreadSafeTaskQueue;
class WaitMinder;
}  // namespace ky

namespace vorl {

class Filesystem;
class Profiler;
class SDLWindowWrapper;
namespace ras {
class Rasterizer;
}

// One user-facing fatal error.
struct FatalError {
    std::string code;     // short error code word
    std::string message;  // the text for the user
    std::string link;     // a page that explains the error
};

struct FileDialogResult {
    enum Status : int32_t { Chosen = 0, Cancelled = 1, Failed = 2 };
    int32_t status = Failed;
    std::string path;  // UTF-8 full path when status is Chosen, else empty
};

class Platform {
public:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform();

    // Both end the process with exit code 1 once the box is closed.
    [[noreturn]] virtual void fatalErrorWithCode(const FatalError& error) = 0;
    [[noreturn]] virtual void fatalError(ky::StringRange message) = 0;
    virtual ky::RefNoCount<Filesystem> getFilesystem() = 0;
    // Both create the window when there is none.
    virtual ras::Rasterizer& getRasterizer() = 0;
    virtual SDLWindowWrapper& getWindow() = 0;
    virtual ky::WaitMinder& getWaitMinder() = 0;
    virtual ky::AlarmClock& getAlarmClock() = 0;
    virtual ky::SubprocessLauncher& getSubprocessLauncher() = 0;
    virtual const std::vector<int32_t>& getKeysDown() const = 0;
    virtual std::vector<int32_t>& getKeysDown() = 0;
    virtual const InputState& getInputState() const = 0;
    virtual InputState& getInputState() = 0;
    virtual Profiler& getProfiler() = 0;
    // The size last given to the window's rasterizer; requires the window.
    virtual void getWindowSize(int32_t& width, int32_t& height) = 0;
    virtual std::string getUserDataDirectory() { return userDataDirectory; }
    virtual ky::ThreadSafeTaskQueue& getMainThreadQueue() = 0;
    // RGBA pixels; the hot spot in pixels from the top left.
    virtual void setCursorImage(const void* pixels, int32_t width, int32_t height, int32_t bytesPerPixel,
                                int32_t hotX, int32_t hotY) = 0;
    // Sets the quit flag; returns whether it was already set.
    virtual bool requestQuit() = 0;
    virtual bool isQuitRequested() = 0;
    virtual void setWindowed(bool) {}
    virtual bool isWindowed() { return false; }
    virtual void setWindowSettingsDisabled(bool) {}
    virtual bool hasKeyboardFocus() { return true; }
    virtual bool flashWindow() { return false; }
    virtual void openBrowser(const std::string&, bool) {}
    virtual int32_t getCpuCount() = 0;
    virtual int32_t getSystemRamMB() = 0;
    virtual int32_t getFreeMemoryMB() = 0;
    virtual FileDialogResult showSaveFileDialog(const std::string& defaultName) = 0;
    virtual FileDialogResult showOpenFileDialog(const std::string& defaultName) = 0;
    virtual bool registerUrlProtocol(const std::string& protocol, const std::string& applicationName) = 0;
    virtual bool isAlreadyRunning(const std::string& name) = 0;
    virtual bool enableNvidiaHdr() = 0;

    std::unordered_set<PlatformEventTranslator*> eventTranslators;  // not owned

protected:
    std::string userDataDirectory;  // fixed at construction
};

}  // namespace vorl
