// Crash handlers: fatal signals and uncaught exceptions end here. Everything
// reached from a signal handler is async-signal-safe: no allocation, no
// stdio, no locks; text is built in static buffers and written with write(2).
#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>

#include "ky/CrashHandler.h"
#include "ky/PlatformDetail.h"
#include "ky/StringUtil.h"

// environmentValue() walks this array itself, because getenv() is not on the list of
// async-signal-safe functions.
extern char** environ;

namespace ky {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
// Once this many threads are registered, later ones still get an alternate stack but no section of
// their own in the dump.
constexpr int kMaxThreads = 256;
constexpr int kMaxFrames = 64;
constexpr size_t kPathMax = 4096;
constexpr size_t kAltStackBytes = 64 * 1024;
// Milliseconds a registered thread gets to write its own stack into the dump.
constexpr int kThreadDumpTimeoutMs = 5000;

// A function rather than a constant because SIGRTMAX may be a run-time value in the C library.
// Installer and sender both call it, so they agree on the number.
int dumpRequestSignal() { return SIGRTMAX - 2; }

int32_t currentTid() { return int32_t(syscall(SYS_gettid)); }

// ---- async-signal-safe text -------------------------------------------------

struct SafeText {
    // Text beyond this size is cut without notice, so a caller that needs the whole text has to
    // check `len` itself, as openDumpFile() does.
    char buf[2048];
    size_t len = 0;

    void put(const char* s, size_t n)
    {
        if (n > sizeof buf - len)
            n = sizeof buf - len;
        std::memcpy(buf + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, strlen(s)); }
    void put(char c) { put(&c, 1); }
    // Digits come out lowest first and are then written backwards: 0x1f yields 'f', '1' and prints
    // "1f". The do-while makes zero print as "0", and 16 digits hold any 64-bit value.
    void hex(uint64_t v)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n)
            put(digits[--n]);
    }
    void dec(int64_t v)
    {
        if (v < 0) {
            put('-');
            v = -v;
        }
        char digits[20];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(digits[--n]);
    }
    void clear() { len = 0; }
};

// Repeats after a short write or EINTR. Any other failure drops the rest silently, since a crash
// handler has nowhere to report it.
void writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        data += w;
        n -= size_t(w);
    }
}

void writeText(int fd, const SafeText& t) { writeAll(fd, t.buf, t.len); }

// Keeps at most kPathMax - 1 bytes and always terminates `dest`, which must hold kPathMax bytes.
// An empty path leaves an empty string, which the crash code reads as "not set".
void copyPath(char* dest, StringRange path)
{
    size_t n = path.size() < kPathMax - 1 ? path.size() : kPathMax - 1;
    if (n)
        std::memcpy(dest, path.data(), n);
    dest[n] = 0;
}

// ---- configuration ----------------------------------------------------------

std::mutex configMutex;
// The setters write both paths under configMutex. The crash handler reads them without it, because
// the interrupted thread might be holding the lock.
char crashReasonPath[kPathMax];
char crashDumpDirectory[kPathMax];
std::atomic<bool> handlersInstalled{false};

// Written by the terminate handler before it aborts, so the dump can say which
// exception it was.
char exceptionDescription[2048];
std::atomic<size_t> exceptionDescriptionLength{0};

// ---- thread registry --------------------------------------------------------

std::mutex registryMutex;
// Zero marks a free slot. Changes are made under registryMutex, while the slots are atomic so that
// dumpOtherThreads() can read them from a signal handler without the lock.
std::atomic<int32_t> registeredTids[kMaxThreads];

// Owns the alternate signal stack of one thread. At thread exit the kernel must be told to stop
// using the memory before it is freed; otherwise a later signal would run on released memory.
struct AltStack {
    void* memory = nullptr;
    ~AltStack()
    {
        if (memory) {
            stack_t ss{};
            ss.ss_flags = SS_DISABLE;
            sigaltstack(&ss, nullptr);
            free(memory);
        }
    }
};
thread_local AltStack altStack;

// A stack overflow can only be reported from a stack of its own.
void ensureAltStack()
{
    if (altStack.memory)
        return;
    // sigaltstack() acts on the calling thread alone, so every thread has to come through here
    // itself. If either step fails, `memory` stays null and SA_ONSTACK handlers run on the normal
    // stack.
    altStack.memory = malloc(kAltStackBytes);
    if (!altStack.memory)
        return;
    stack_t ss{};
    ss.ss_sp = altStack.memory;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(altStack.memory);
        altStack.memory = nullptr;
    }
}

// ---- module lookup through /proc/self/maps -----------------------------------

char mapsText[256 * 1024];
size_t mapsLength = 0;

// Must run before the first moduleAt() of a dump, including those made by other threads, since
// they all search this one snapshot. If the file can't be opened the text is empty and frames are
// written without module names.
void loadMaps()
{
    mapsLength = 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        // The kernel hands this file out in pieces, so one read is not enough. Text past the end
        // of the buffer is ignored.
        ssize_t r = read(fd, mapsText + mapsLength, sizeof mapsText - mapsLength);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        mapsLength += size_t(r);
        if (mapsLength == sizeof mapsText)
            break;
    }
    close(fd);
}

// Stops at the first character that is not a lowercase hex digit and leaves `p` there. For "1f-"
// it returns 31 with `p` on the '-', which moduleAt() then checks.
uint64_t parseHex(const char*& p, const char* end)
{
    uint64_t v = 0;
    for (; p < end; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

// The file name (no folder) of the module mapped at `address`; empty if none.
StringRange moduleAt(uint64_t address)
{
    const char* p = mapsText;
    const char* end = mapsText + mapsLength;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const char* q = p;
        uint64_t lo = parseHex(q, lineEnd);
        if (q < lineEnd && *q == '-') {
            ++q;
            uint64_t hi = parseHex(q, lineEnd);
            // The end address is exclusive: in a line starting "1000-3000", 0x2fff matches and
            // 0x3000 does not. A mapping without a '/' in its line, such as anonymous memory,
            // gives an empty name. The returned range points into mapsText.
            if (address >= lo && address < hi) {
                const char* slash = nullptr;
                for (const char* s = q; s < lineEnd; ++s)
                    if (*s == '/')
                        slash = s;
                return slash ? StringRange(slash + 1, lineEnd) : StringRange();
            }
        }
        p = lineEnd + 1;
    }
    return StringRange();
}

// ---- stacks -----------------------------------------------------------------

// Writes the calling thread's stack, one frame a line. From a signal handler,
// the frames of the handler itself (up to the signal frame) are left out.
// Returns the number of frames written; their addresses go to `ips`.
int writeOwnStack(int fd, bool fromSignalHandler, uint64_t* ips)
{
    // The first pass drops frames until it meets the signal frame. If there is none, as when
    // abortSignalHandler() is called as a plain function, nothing has been written and the second
    // pass starts afresh without skipping.
    for (int pass = 0; pass < 2; ++pass) {
        bool skipping = fromSignalHandler && pass == 0;
        unw_context_t context;
        unw_cursor_t cursor;
        if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
            return 0;
        int written = 0;
        // Skipped frames count as steps too, hence the doubled limit: at most 128 steps and 64
        // written frames. The second bound also keeps `ips` within kMaxFrames entries.
        for (int step = 0; step < kMaxFrames * 2 && written < kMaxFrames; ++step) {
            if (skipping) {
                if (unw_is_signal_frame(&cursor) > 0)
                    skipping = false;
            } else {
                unw_word_t ip = 0;
                unw_get_reg(&cursor, UNW_REG_IP, &ip);
                SafeText line;
                line.put("  0x");
                line.hex(ip);
                char name[992];
                unw_word_t offset = 0;
                if (unw_get_proc_name(&cursor, name, sizeof name, &offset) == 0) {
                    line.put(' ');
                    line.put(name);
                    line.put("+0x");
                    line.hex(offset);
                }
                StringRange module = moduleAt(ip);
                if (!module.empty()) {
                    line.put(" (");
                    line.put(module.data(), module.size());
                    line.put(')');
                }
                line.put('\n');
                // Each line goes out as soon as it is complete, so a fault further down the
                // unwinding does not lose the frames already found.
                writeText(fd, line);
                if (ips)
                    ips[written] = ip;
                ++written;
            }
            if (unw_step(&cursor) <= 0)
                break;
        }
        if (!skipping || written > 0)
            return written;
        // No signal frame found: write the whole stack instead.
    }
    return 0;
}

// PR_GET_NAME reports on the calling thread, so `tid` must be the caller's own. That is why other
// threads write their headers themselves in dumpRequestHandler().
void writeThreadHeader(int fd, int32_t tid, bool crashed)
{
    SafeText t;
    t.put("\nThread ");
    t.dec(tid);
    t.put(" \"");
    if (detail::threadName[0]) {
        t.put(detail::threadName);
    } else {
        // Not named through us: the system's (15-byte) name.
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        t.put(name);
    }
    t.put(crashed ? "\" (crashed):\n" : "\":\n");
    writeText(fd, t);
}

// ---- the dump ---------------------------------------------------------------

std::atomic<int32_t> crashingTid{0};
// With dumpFd and dumpDone this forms a one-at-a-time handshake: the crashing thread names a
// target and signals it, the target writes its stack, clears the target and sets dumpDone.
std::atomic<int32_t> dumpTargetTid{0};
std::atomic<int> dumpFd{-1};
std::atomic<int> dumpDone{0};

void dumpRequestHandler(int, siginfo_t*, void*)
{
    // The interrupted code may be about to read errno, so the handler must leave it as it found
    // it.
    int savedErrno = errno;
    int32_t me = currentTid();
    // A thread that gets the signal only after its turn was withdrawn no longer finds its id here
    // and writes nothing.
    if (dumpTargetTid.load() == me) {
        int fd = dumpFd.load();
        writeThreadHeader(fd, me, false);
        writeOwnStack(fd, true, nullptr);
        // The target is cleared before dumpDone is set. In the other order the crashing thread
        // could already have named the next target, and this store would erase it.
        dumpTargetTid.store(0);
        dumpDone.store(1);
    }
    errno = savedErrno;
}

const char* environmentValue(const char* name)
{
    size_t n = strlen(name);
    // The '=' test demands the full name: looking for "HOME" must not accept "HOMEDIR=/x".
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, name, n) == 0 && (*e)[n] == '=')
            return *e + n + 1;
    return nullptr;
}

int openDumpFile()
{
    // A non-empty environment variable wins over the configured directory. With neither set there
    // is no dump file, though the report on stderr is still written.
    const char* dir = environmentValue("MINIDUMP_DIRECTORY");
    if (!dir || !*dir)
        dir = crashDumpDirectory;
    if (!*dir)
        return -1;
    SafeText path;
    path.put(dir);
    path.put("/crash-");
    path.dec(getpid());
    path.put(".txt");
    path.put('\0');
    // A full buffer means the path may have been cut and lost its terminator, so it is refused
    // rather than passed to open().
    if (path.len >= sizeof path.buf)
        return -1;
    return open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void sleepOneMs()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

// Asks every other registered thread, one at a time, to write its own stack.
void dumpOtherThreads(int fd, int32_t me)
{
    dumpFd.store(fd);
    pid_t pid = getpid();
    for (auto& slot : registeredTids) {
        int32_t tid = slot.load();
        if (tid == 0 || tid == me)
            continue;
        // Cleared before the signal is sent; a 1 left from the previous thread would end the wait
        // below at once.
        dumpDone.store(0);
        dumpTargetTid.store(tid);
        // Fails when the registered thread has already ended, for example. It is skipped without
        // an entry in the dump.
        if (syscall(SYS_tgkill, pid, tid, dumpRequestSignal()) != 0) {
            dumpTargetTid.store(0);
            continue;
        }
        int waited = 0;
        // Polls, since a condition variable may not be used in a signal handler. A thread that has
        // the signal blocked costs the full 5000 rounds, about five seconds, before the dump moves
        // on.
        while (!dumpDone.load() && waited++ < kThreadDumpTimeoutMs)
            sleepOneMs();
        if (!dumpDone.load()) {
            dumpTargetTid.store(0);
            SafeText t;
            t.put("\nThread ");
            t.dec(tid);
            t.put(": no answer\n");
            writeText(fd, t);
        }
    }
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGBUS: return "SIGBUS";
    case SIGTRAP: return "SIGTRAP";
    default: return nullptr;
    }
}

// `info` and `uctx` may be null, as they are when abortSignalHandler() is the caller; the program
// counter is then printed as 0x0 and the address line is left out.
void describeSignal(SafeText& t, int sig, const siginfo_t* info, const void* uctx)
{
    uint64_t pc = 0;
    bool writing = false;
    bool haveAccessKind = false;
#if defined(__x86_64__)
    if (uctx) {
        auto* uc = static_cast<const ucontext_t*>(uctx);
        pc = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
        // Page-fault error code: bit 1 is set for a write access.
        writing = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        haveAccessKind = true;
    }
#endif
    t.put("uncaught signal at 0x");
    t.hex(pc);
    t.put(", code=0x");
    t.hex(uint64_t(sig));
    if (const char* name = signalName(sig)) {
        t.put(" [");
        t.put(name);
        t.put(']');
    }
    t.put('\n');
    // A positive si_code means the kernel raised the signal for a real fault. For one sent with
    // kill() the code is 0 and si_addr carries no fault address. A write through a null pointer
    // gives "while writing address 0x0".
    if (info && (sig == SIGSEGV || sig == SIGBUS) && info->si_code > 0) {
        t.put("while ");
        t.put(!haveAccessKind ? "accessing" : writing ? "writing" : "reading");
        t.put(" address 0x");
        t.hex(uint64_t(uintptr_t(info->si_addr)));
        t.put('\n');
    }
}

// One driver module anywhere among the captured frames is enough to choose "opengl_driver".
// moduleAt() needs the maps text, so loadMaps() must have run first.
void writeCrashReason(const uint64_t* ips, int count)
{
    if (!crashReasonPath[0])
        return;
    bool driver = false;
    for (int i = 0; i < count && !driver; ++i)
        driver = isGraphicsDriverModule(moduleAt(ips[i]));
    int fd = open(crashReasonPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char* reason = driver ? "opengl_driver" : "unknown";
    writeAll(fd, reason, strlen(reason));
    close(fd);
}

// Reports in order of importance: stderr first, then the reason file, then the dump with the other
// threads, which can take seconds. Whatever goes wrong late leaves the earlier output in place.
void crashSignalHandler(int sig, siginfo_t* info, void* uctx)
{
    int32_t me = currentTid();
    int32_t expected = 0;
    // The first thread to swap out the zero owns the dump. On failure `expected` receives the
    // owner's id, which tells a second crashing thread from a second crash of the same one.
    if (!crashingTid.compare_exchange_strong(expected, me)) {
        if (expected != me) {
            // Another thread is writing the dump and will end the process; keep
            // answering its request for our stack meanwhile.
            for (;;)
                pause();
        }
        // A crash inside the handler itself: give up at once.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }

    SafeText description;
    if (sig == SIGABRT)
        description.put("\n\nAborting...\n\n");
    else
        describeSignal(description, sig, info, uctx);
    size_t exceptionLength = exceptionDescriptionLength.load();

    loadMaps();
    writeAll(STDERR_FILENO, "\n", 1);
    writeText(STDERR_FILENO, description);
    writeAll(STDERR_FILENO, "\n", 1);
    uint64_t ips[kMaxFrames];
    int frames = writeOwnStack(STDERR_FILENO, true, ips);

    writeCrashReason(ips, frames);

    int fd = openDumpFile();
    if (fd >= 0) {
        SafeText head;
        head.put("Crash of process ");
        head.dec(getpid());
        head.put('\n');
        writeText(fd, head);
        writeAll(fd, exceptionDescription, exceptionLength);
        writeText(fd, description);
        writeThreadHeader(fd, me, true);
        writeOwnStack(fd, true, nullptr);
        dumpOtherThreads(fd, me);
        close(fd);
    }

    // Die of the same signal: it is blocked while we run, so it is delivered
    // with the default action as soon as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Runs as ordinary code, not in a signal handler, so streams and allocation are allowed here. The
// text has to be prepared now because the SIGABRT handler that abort() leads to can't build it.
void terminateHandler()
{
    std::ostringstream text;
    if (std::exception_ptr e = std::current_exception())
        describeException(text, e);
    else
        text << "terminate called without an active exception\n";
    std::string s = text.str();
    // The dump gets at most the first 2048 bytes; stderr gets the full text below.
    size_t n = s.size() < sizeof exceptionDescription ? s.size() : sizeof exceptionDescription;
    std::memcpy(exceptionDescription, s.data(), n);
    // Stored after the copy, so a handler that sees the length also finds the bytes in place.
    exceptionDescriptionLength.store(n);
    writeAll(STDERR_FILENO, "\n", 1);
    writeAll(STDERR_FILENO, s.data(), s.size());
    abort();
}

}  // namespace

void installCrashHandlers()
{
    if (handlersInstalled.exchange(true))
        return;
    struct sigaction sa {};
    sa.sa_sigaction = crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The empty mask matters: a different fatal signal raised inside the handler can still enter
    // it and reach the give-up branch, and a waiting thread can still receive the dump request.
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);

    struct sigaction dump {};
    dump.sa_sigaction = dumpRequestHandler;
    // SA_RESTART lets many interrupted system calls resume, so being asked for a stack disturbs
    // the other threads less.
    dump.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    sigaction(dumpRequestSignal(), &dump, nullptr);

    std::set_terminate(terminateHandler);
    // Covers the installing thread only. Every other thread has to register itself to appear in
    // the dump and to survive a stack overflow long enough to report it.
    registerThreadForCrashDump();
}

void abortSignalHandler(int signal) { crashSignalHandler(signal, nullptr, nullptr); }

void setCrashReasonPath(StringRange path)
{
    std::lock_guard<std::mutex> lock(configMutex);
    copyPath(crashReasonPath, path);
}

void setCrashDumpDirectory(StringRange path)
{
    std::lock_guard<std::mutex> lock(configMutex);
    copyPath(crashDumpDirectory, path);
}

void registerThreadForCrashDump()
{
    ensureAltStack();
    int32_t me = currentTid();
    std::lock_guard<std::mutex> lock(registryMutex);
    std::atomic<int32_t>* freeSlot = nullptr;
    // The whole table is searched before a slot is taken, because the caller's own entry may come
    // after a free one; stopping early would list the thread twice.
    for (auto& slot : registeredTids) {
        int32_t tid = slot.load();
        if (tid == me)
            return;
        if (tid == 0 && !freeSlot)
            freeSlot = &slot;
    }
    if (freeSlot)
        freeSlot->store(me);
}

// Has to be called by the thread that is leaving. Its alternate stack stays in use until the
// thread exits.
void unregisterCrashDumpThread()
{
    int32_t me = currentTid();
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto& slot : registeredTids)
        if (slot.load() == me)
            slot.store(0);
}

void describeException(std::ostream& out, std::exception_ptr exception)
{
    if (!exception) {
        out << "uncaught C++ exception of unrecognized type\n";
        return;
    }
    try {
        // The type and message of an exception_ptr can be reached only while the exception is
        // being handled, so it is thrown again and caught here.
        std::rethrow_exception(exception);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        // Null for an exception that did not come from C++ code.
        if (!type) {
            out << "uncaught C++ exception of unrecognized type\n";
            return;
        }
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        out << "uncaught C++ exception of type \"" << (status == 0 && demangled ? demangled : type->name()) << "\"\n";
        free(demangled);
        try {
            // Rethrown a second time to sort out std::exception, the base that offers what(). For
            // `throw 42` the inner catch-all swallows it and only the type line "int" is written.
            throw;
        } catch (const std::exception& e) {
            out << "what(): \"";
            writeEscaped(out, e.what());
            out << "\"\n";
        } catch (...) {
        }
    }
}

}  // namespace ky
