// vorl::crashreport: hands crash dumps to the crash-upload program.
//
// The crash handler (ky/CrashHandler.h) writes the dump "crash-<pid>.txt" into
// the dump directory. Nothing is started from inside the dying process: each
// run keeps a small record beside its future dump ("crash-<pid>.upload": the
// dump name and the uploader's arguments), rewritten by every setter and
// removed when the process exits normally. The next start of the program
// (install) finds the records of runs that died, renames each dump to its
// run's dump name and starts the uploader for it with a time limit, reading
// its output into the log.
//
// Reporting is on once the application calls install, then setUploader, then
// setAnnotation for each key, and later setAttachedFile. Setters take one
// mutex; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/StringRange.h"

namespace vorl::crashreport {

// dumpKind is kept for the record; the crash handler's dump has one form.
// The dump name (the lobby id of a server) is reduced to letters, digits,
// '-', '_' and '.', other bytes becoming '_', and may not start with '.'.
// Uploads the dumps of earlier runs that died (see above).
void install(ky::StringRange dumpDirectory, ky::StringRange dumpName, int32_t dumpKind);
// mNumber: passed with -m when above 0 (the client's 10), with a checkpoint
// file beside the dumps; the server passes -1. Sets "StartupTime".
void setUploader(ky::StringRange endpoint, ky::StringRange uploaderPath, int32_t mNumber = -1);
// An empty value removes the key.
void setAnnotation(ky::StringRange key, ky::StringRange value);
void setAttachedFile(ky::StringRange path);

// The uploader's argv for a dump at dumpPath, as this run would pass it:
// path, [-m n], -p key=value per annotation in key order, [-f file],
// endpoint, [-c checkpoint], dump path. Empty without an uploader.
std::vector<std::string> uploaderArguments(ky::StringRange dumpPath);

std::string safeDumpName(ky::StringRange name);

// Seconds an uploader may run before it is killed.
inline constexpr double kUploadTimeLimitSeconds = 60;

// Forgets every setting (tests).
void reset();

}  // namespace vorl::crashreport
