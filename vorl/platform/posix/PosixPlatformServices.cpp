// Desktop services of the SDL platform on Linux: dialogs through zenity when
// it is installed, xdg-open for web pages, /proc for free memory, a .desktop
// entry for URL protocols and flock for the single-instance check.
#include <SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/SpecialDir.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/platform/sdl/SDLWindowWrapper.h"

namespace vorl {

namespace {

// The first executable named `program` on PATH, or empty.
std::string findOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool startsWithIgnoringCase(const std::string& text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// XDG_DATA_HOME, else ~/.local/share; empty when neither is known.
std::string xdgDataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/share";
    return {};
}

// A protocol name becomes part of file names: only the characters URL
// schemes may hold.
bool isSafeSchemeName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Quoted for the Exec key of a desktop entry.
std::string desktopExecQuoted(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool SDLPlatform::flashWindow()
{
    return SDL_FlashWindow(getWindow().sdlWindow(), SDL_FLASH_UNTIL_FOCUSED) == 0;
}

void SDLPlatform::openBrowser(const std::string& url, bool allowAnyScheme)
{
    if (!allowAnyScheme && !startsWithIgnoringCase(url, "http://") && !startsWithIgnoringCase(url, "https://")) {
        KY_LOG(Error) << "Non-HTTP/HTTPS URL passed to openBrowser: " << url;
        return;
    }
    std::string opener = findOnPath("xdg-open");
    if (opener.empty())
        return;
    // One argv element and no shell: the URL cannot become a command.
    ky::SubprocessOptions options;
    options.program = opener;
    options.arguments = {"xdg-open", url};
    if (std::unique_ptr<ky::Subprocess> child = getSubprocessLauncher().start(options))
        child->detach();
}

int32_t SDLPlatform::getCpuCount()
{
    return SDL_GetCPUCount();
}

int32_t SDLPlatform::getSystemRamMB()
{
    return SDL_GetSystemRAM();
}

int32_t SDLPlatform::getFreeMemoryMB()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "MemAvailable:")
            return int32_t(kib / 1024);
    }
    return -1;
}

namespace {

FileDialogResult runZenity(SDLPlatform& platform, bool save, const std::string& defaultName)
{
    FileDialogResult result;
    std::string zenity = findOnPath("zenity");
    if (zenity.empty()) {
        // No dialog tool: the same as the user closing the dialog.
        result.status = FileDialogResult::Cancelled;
        return result;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    ky::SubprocessOptions options;
    options.program = zenity;
    options.arguments = {"zenity", "--file-selection"};
    if (save) {
        options.arguments.push_back("--save");
        options.arguments.push_back("--confirm-overwrite");
    }
    if (!defaultName.empty())
        options.arguments.push_back("--filename=" + defaultName);
    options.standardOutput.kind = ky::StreamRedirect::Descriptor;
    options.standardOutput.value = fds[1];
    std::unique_ptr<ky::Subprocess> child = platform.getSubprocessLauncher().start(options);
    close(fds[1]);
    if (!child) {
        close(fds[0]);
        return result;
    }
    std::string out;
    char buffer[1024];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        out.append(buffer, size_t(n));
    }
    close(fds[0]);
    int32_t code = child->wait();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (code == 1) {
        result.status = FileDialogResult::Cancelled;
    } else if (code == 0 && !out.empty() && out[0] == '/') {
        result.status = FileDialogResult::Chosen;
        result.path = out;
    }
    return result;
}

FileDialogResult showDialog(SDLPlatform& platform, bool save, const std::string& defaultName)
{
    bool wasFullscreen = !platform.isWindowed();
    if (wasFullscreen)
        platform.setWindowed(true);
    FileDialogResult result = runZenity(platform, save, defaultName);
    if (wasFullscreen)
        platform.setWindowed(false);
    return result;
}

}  // namespace

FileDialogResult SDLPlatform::showSaveFileDialog(const std::string& defaultName)
{
    return showDialog(*this, true, defaultName);
}

FileDialogResult SDLPlatform::showOpenFileDialog(const std::string& defaultName)
{
    return showDialog(*this, false, defaultName);
}

bool SDLPlatform::registerUrlProtocol(const std::string& protocol, const std::string&)
{
    std::string configDir = ky::userConfigDirectory(applicationName);
    std::string dataHome = xdgDataHome();
    if (!isSafeSchemeName(protocol) || configDir.empty() || dataHome.empty() || !ky::makeDirectories(configDir)) {
        KY_LOG(Error) << "Failed adding custom protocol to registry";
        return true;
    }
    std::string exe = ky::executablePath();

    // The same four values the Windows registry would hold, for tools and for
    // the next start to read.
    ky::Json record = ky::Json::makeObject();
    record.set("description", "URL:" + protocol);
    record.set("urlProtocol", "");
    record.set("defaultIcon", exe + ",1");
    record.set("command", exe);
    {
        std::ofstream out;
        ky::openOfstream(out, ky::joinNativePath(configDir, "url_protocol_" + protocol + ".json"), std::ios::trunc);
        if (!out) {
            KY_LOG(Error) << "Failed writing custom protocol description to registry";
            return true;
        }
        record.write(out);
        out << '\n';
    }

    // The handler itself: a user desktop entry claiming the scheme. The MIME
    // database is the desktop's business; it picks new entries up itself.
    std::string appsDir = ky::joinNativePath(dataHome, "applications");
    if (!ky::makeDirectories(appsDir)) {
        KY_LOG(Error) << "Failed writing custom protocol url to registry";
        return true;
    }
    std::ofstream out;
    ky::openOfstream(out, ky::joinNativePath(appsDir, protocol + "-handler.desktop"), std::ios::trunc);
    if (!out) {
        KY_LOG(Error) << "Failed writing custom protocol command to registry";
        return true;
    }
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=URL:" << protocol << "\n"
        << "Exec=" << desktopExecQuoted(exe) << "\n"
        << "Icon=" << exe << "\n"
        << "MimeType=x-scheme-handler/" << protocol << ";\n"
        << "NoDisplay=true\n";
    return true;
}

bool SDLPlatform::isAlreadyRunning(const std::string& name)
{
    if (userDataDirectory.empty())
        return false;
    // The name may hold anything; the lock file's name keeps only safe bytes.
    std::string safe;
    for (char c : name)
        safe += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.')
                    ? c
                    : '_';
    std::string path = ky::joinNativePath(userDataDirectory, safe + ".lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return held;
    }
    // Held until the process ends, like a named mutex that is never closed.
    runningLocks.push_back(fd);
    return false;
}

bool SDLPlatform::enableNvidiaHdr()
{
    // There is no NVIDIA HDR control interface here: report no HDR, silently.
    if (!window || !window->getWindowRasterizer().isNvidia())
        return false;
    return false;
}

}  // namespace vorl
