/*
 * Writes the calling thread's stack to a text file on request and starts the crash uploader on it
 * when one is set up. The configuration is stored under a lock and copied out at the start of a
 * report, so writing the file and starting the child do not hold that lock. A missing directory
 * setting or a file that will not open ends the report early with an empty path.
 */
#include "client/game/ManualCrashReport.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>

#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/StackTrace.h"
#include "ky/Subprocess.h"
#include "ky/SubprocessLauncher.h"
#include "vorl/platform/CrashReporting.h"

namespace client {

namespace {

std::mutex reportingLock;
ManualCrashReporting reporting;  // under reportingLock
// Keeps names apart when two dumps fall in the same second; atomic because it is raised outside
// reportingLock.
std::atomic<uint32_t> dumpCount{0};

std::string localTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

}  // namespace

void setManualCrashReporting(const ManualCrashReporting& r)
{
    std::lock_guard<std::mutex> hold(reportingLock);
    reporting = r;
}

std::string uploadCurrentStack(ky::StringRange cause)
{
    ManualCrashReporting r;
    {
        std::lock_guard<std::mutex> hold(reportingLock);
        r = reporting;
    }
    if (r.dumpDirectory.empty()) {
        KY_LOG(Error) << "breakpadutil::uploadCurrentStack"
                      << ": Attempting to upload stack before breakpadutil has been initialized.";
        return {};
    }
    vorl::crashreport::setAnnotation("ManuallyTriggered", "true");
    vorl::crashreport::setAnnotation("ManuallyTriggeredCause", cause);

    ky::makeDirectories(r.dumpDirectory);
    const std::string path = ky::joinNativePath(
        r.dumpDirectory, "manual-" + localTimeStamp() + "-" + std::to_string(dumpCount.fetch_add(1)) + ".txt");
    std::ofstream out;
    ky::openOfstream(out, path, std::ios::trunc);
    if (!out) {
        KY_LOG(Error) << "Could not write the manual crash dump " << path;
        return {};
    }
    out << "Manually triggered dump: " << cause.view() << "\n\n";
    ky::writeCurrentStackTrace(out);
    // Closed before the uploader starts, so the child does not find text still waiting in this
    // stream's buffer.
    out.close();
    KY_LOG(Info) << "Dump written to " << path;

    // The uploader's arguments name every annotation, the two above included.
    std::vector<std::string> args = vorl::crashreport::uploaderArguments(path);
    // Upload is optional: without arguments or a launcher, or when the start fails, the path is
    // still returned.
    if (!args.empty() && r.launcher) {
        ky::SubprocessOptions options;
        options.program = args.front();
        options.arguments = args;
        if (std::unique_ptr<ky::Subprocess> child = r.launcher->start(options))
            child->detach();
        else
            KY_LOG(Error) << "Could not start the crash uploader " << args.front();
    }
    return path;
}

}  // namespace client
