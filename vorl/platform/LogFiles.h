// Log-file names and retention, shared by both programs.
#pragma once

#include <cstdint>
#include <string>

#include "ky/StringRange.h"

namespace vorl {

struct LogFileRetention {
    uint64_t keepCount = 0;  // newest files kept; 0: no count limit
    int64_t olderThan = 0;   // seconds since 1970; files last written before go; 0: no age limit
};

// prefix + "-" + the local date and time + ".txt": server-2026-12-15_033107.txt.
std::string makeLogFileName(ky::StringRange prefix);

// Deletes the files of `directory` named prefix-*.txt (matched without regard
// to case): first those last written before olderThan, then all but the
// keepCount newest of the rest. Each deletion is logged at INFO ("delete ");
// failed deletions are not reported.
void deleteOldLogFiles(ky::StringRange directory, ky::StringRange prefix, const LogFileRetention& retention);

// The local calendar time `days` days before now, with the same time of day
// (seconds since 1970).
int64_t localTimeDaysAgo(int days);

}  // namespace vorl
