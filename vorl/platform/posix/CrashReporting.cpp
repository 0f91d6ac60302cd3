#include "vorl/platform/CrashReporting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "ky/CrashHandler.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "vorl/fs/DirEntry.h"

extern char** environ;

namespace vorl::crashreport {

namespace {

struct State {
    std::mutex mutex;
    std::string directory;
    std::string dumpName;
    std::string uploader;
    std::string endpoint;
    std::map<std::string, std::string> annotations;
    std::string attachedFile;
    int32_t mNumber = -1;
    std::string recordPath;  // this run's record; empty before install
};

State& state()
{
    static State* s = new State;  // never destroyed: atexit handlers use it
    return *s;
}

std::vector<std::string> argumentsLocked(State& s, const std::string& dumpPath)
{
    std::vector<std::string> args;
    if (s.uploader.empty())
        return args;
    args.push_back(s.uploader);
    if (s.mNumber > 0) {
        args.push_back("-m");
        args.push_back(std::to_string(s.mNumber));
    }
    for (const auto& [key, value] : s.annotations) {
        args.push_back("-p");
        args.push_back(key + "=" + value);
    }
    if (!s.attachedFile.empty()) {
        args.push_back("-f");
        args.push_back(s.attachedFile);
    }
    args.push_back(s.endpoint);
    if (s.mNumber > 0) {
        args.push_back("-c");
        args.push_back(ky::joinNativePath(s.directory, "checkpoint.cpk"));
    }
    args.push_back(dumpPath);
    return args;
}

// Rewrites this run's record (under the mutex).
void writeRecordLocked(State& s)
{
    if (s.recordPath.empty())
        return;
    ky::Json record = ky::Json::makeObject();
    record.set("dumpName", s.dumpName);
    ky::Json args = ky::Json::makeArray();
    for (const std::string& a : argumentsLocked(s, ""))
        args.push_back(a);
    record.set("uploader", args);
    std::string temp = s.recordPath + ".new";
    {
        std::ofstream out;
        ky::openOfstream(out, temp, std::ios::trunc);
        if (!out)
            return;
        record.write(out);
        out << '\n';
    }
    std::rename(temp.c_str(), s.recordPath.c_str());
}

void removeRecordAtExit()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.recordPath.empty())
        unlink(s.recordPath.c_str());
}

bool processAlive(long pid)
{
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void logLines(std::string& pending, bool flush)
{
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = pending.substr(start, nl - start);
        std::erase(line, '\r');
        KY_LOG(Info) << line;
    }
    pending.erase(0, start);
    if (flush && !pending.empty()) {
        std::erase(pending, '\r');
        KY_LOG(Info) << pending;
        pending.clear();
    }
}

// Starts the uploader, logs its output, and kills it at the time limit.
void runUploader(const std::vector<std::string>& args)
{
    if (args.empty() || access(args[0].c_str(), X_OK) != 0)
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    double deadline = monotonicSeconds() + kUploadTimeLimitSeconds;
    std::string pending;
    bool killed = false;
    for (;;) {
        double left = deadline - monotonicSeconds();
        if (left <= 0) {
            KY_LOG(Warn) << "Uploader still running after " << kUploadTimeLimitSeconds << " seconds; stopping it";
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, int(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[1024];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                KY_LOG(Info) << "Pipe read failed with err=" << errno;
            break;
        }
        pending.append(buffer, size_t(n));
        logLines(pending, false);
    }
    logLines(pending, true);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status))
        KY_LOG(Info) << "Uploader exited with exit code " << WEXITSTATUS(status);
    else
        KY_LOG(Info) << "Could not get the uploader exit code";
}

// The dumps of earlier runs that died.
void uploadPending(const std::string& directory)
{
    std::vector<DirEntry> entries;
    listNativeDirectory(directory, entries);
    for (const DirEntry& e : entries) {
        std::string name = e.path.substr(e.path.find_last_of('/') + 1);
        if (name.rfind("crash-", 0) != 0 || name.size() <= 13 || name.substr(name.size() - 7) != ".upload")
            continue;
        std::string pidText = name.substr(6, name.size() - 13);
        if (pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        long pid = std::atol(pidText.c_str());
        if (pid == long(getpid()) || processAlive(pid))
            continue;
        std::string dump = ky::joinNativePath(directory, "crash-" + pidText + ".txt");
        ky::Json record;
        {
            std::ifstream in;
            ky::openIfstream(in, e.path);
            try {
                record = ky::Json::read(in);
            } catch (const std::exception&) {
                record = ky::Json();
            }
        }
        unlink(e.path.c_str());
        if (!ky::fileExists(dump))
            continue;  // that run ended without a dump
        KY_LOG(Info) << "Dump written to " << dump;
        std::string dumpName = safeDumpName(record.get("dumpName").toString());
        if (!dumpName.empty()) {
            std::string renamed = ky::joinNativePath(directory, dumpName + ".txt");
            if (std::rename(dump.c_str(), renamed.c_str()) == 0) {
                KY_LOG(Info) << "    and then renamed to " << renamed;
                dump = renamed;
            } else {
                KY_LOG(Info) << "    rename failed";
            }
        }
        std::vector<std::string> args;
        ky::Json uploader = record.get("uploader");
        for (uint64_t i = 0; i < uploader.size(); ++i)
            args.push_back(uploader.at(i).toString());
        if (args.size() < 2)
            continue;
        args.back() = dump;  // the record holds an empty dump path
        runUploader(args);
    }
}

std::string fromUtf8Checked(ky::StringRange text)
{
    // Malformed UTF-8 is refused as the setters' callers expect.
    const char* p = text.begin();
    const char* end = text.end();
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || end - p <= extra)
            throw std::range_error("bad conversion");
        for (int i = 1; i <= extra; ++i)
            if ((static_cast<unsigned char>(p[i]) >> 6) != 2)
                throw std::range_error("bad conversion");
        p += extra + 1;
    }
    return text.toString();
}

}  // namespace

std::string safeDumpName(ky::StringRange name)
{
    std::string out;
    for (char c : name.view())
        out += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.')
                   ? c
                   : '_';
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out.substr(0, 128);
}

void install(ky::StringRange dumpDirectory, ky::StringRange dumpName, int32_t)
{
    std::string dir = dumpDirectory.toString();
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    ky::makeDirectories(dir);
    ky::setCrashDumpDirectory(dir);
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        bool first = s.recordPath.empty();
        if (!first)
            unlink(s.recordPath.c_str());
        s.directory = dir;
        s.dumpName = safeDumpName(dumpName);
        s.recordPath = ky::joinNativePath(dir, "crash-" + std::to_string(getpid()) + ".upload");
        writeRecordLocked(s);
        if (first)
            std::atexit(removeRecordAtExit);
    }
    uploadPending(dir);
}

void setUploader(ky::StringRange endpoint, ky::StringRange uploaderPath, int32_t mNumber)
{
    std::string e = fromUtf8Checked(endpoint), u = fromUtf8Checked(uploaderPath);
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.endpoint = e;
        s.uploader = u;
        s.mNumber = mNumber;
        writeRecordLocked(s);
    }
    setAnnotation("StartupTime", std::to_string(uint32_t(std::time(nullptr))));
}

void setAnnotation(ky::StringRange key, ky::StringRange value)
{
    std::string k = fromUtf8Checked(key), v = fromUtf8Checked(value);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (v.empty())
        s.annotations.erase(k);
    else
        s.annotations[k] = v;
    writeRecordLocked(s);
}

void setAttachedFile(ky::StringRange path)
{
    std::string p = fromUtf8Checked(path);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.attachedFile = p;
    writeRecordLocked(s);
}

std::vector<std::string> uploaderArguments(ky::StringRange dumpPath)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return argumentsLocked(s, dumpPath.toString());
}

void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.recordPath.empty())
        unlink(s.recordPath.c_str());
    s.directory.clear();
    s.dumpName.clear();
    s.uploader.clear();
    s.endpoint.clear();
    s.annotations.clear();
    s.attachedFile.clear();
    s.mNumber = -1;
    s.recordPath.clear();
}

}  // namespace vorl::crashreport
