/*
 * Names log files by local time and prunes old ones. Pruning recognises files by the same prefix,
 * dash and extension that naming produces, so the two must change together; age and order come
 * from the modification time, not from the stamp in the name.
 */
#include "vorl/platform/LogFiles.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "vorl/fs/DirEntry.h"

namespace vorl {

namespace {

const char kLogFileExtension[] = ".txt";

char lowerAscii(char c)
{
    // Folds ASCII letters only, so other bytes, such as those of UTF-8 sequences, must match
    // exactly.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string_view fileNameOf(std::string_view path)
{
    size_t slash = path.find_last_of("/:\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string makeLogFileName(ky::StringRange prefix)
{
    std::string stamp;
    for (char c : ky::currentDateTimeString()) {
        if (c == ':')
            continue;
        stamp += c == ' ' ? '_' : c;
    }
    return prefix.toString() + "-" + stamp + kLogFileExtension;
}

void deleteOldLogFiles(ky::StringRange directory, ky::StringRange prefix, const LogFileRetention& retention)
{
    if (retention.keepCount == 0 && retention.olderThan == 0)
        return;
    std::vector<DirEntry> entries;
    listNativeDirectory(directory, entries);

    std::string head = prefix.toString() + "-";
    std::string_view tail = kLogFileExtension;
    std::vector<DirEntry> logs;
    for (DirEntry& e : entries) {
        std::string_view name = fileNameOf(e.path);
        // The length check keeps both substr calls in range and stops head and tail from
        // overlapping. Whatever lies between them is not examined: with prefix "server",
        // "server-notes.txt" counts as a log too.
        if (e.kind != DirEntry::File || name.size() < head.size() + tail.size())
            continue;
        if (equalsIgnoringCase(name.substr(0, head.size()), head) &&
            equalsIgnoringCase(name.substr(name.size() - tail.size()), tail))
            logs.push_back(std::move(e));
    }
    std::stable_sort(logs.begin(), logs.end(),
                     [](const DirEntry& a, const DirEntry& b) { return a.modificationTime > b.modificationTime; });

    // Age goes first so that keepCount applies to the survivors: of 5 logs with 2 too old and
    // keepCount 2, those 2 go, then the oldest of the remaining 3. Moving entries in order keeps
    // the list newest first.
    if (retention.olderThan != 0) {
        std::vector<DirEntry> young;
        for (DirEntry& e : logs) {
            if (e.modificationTime < retention.olderThan) {
                KY_LOG(Info) << "delete " << e.path;
                ky::deleteFile(e.path);
            } else {
                young.push_back(std::move(e));
            }
        }
        logs.swap(young);
    }
    if (retention.keepCount != 0) {
        for (size_t i = size_t(std::min<uint64_t>(retention.keepCount, logs.size())); i < logs.size(); ++i) {
            KY_LOG(Info) << "delete " << logs[i].path;
            ky::deleteFile(logs[i].path);
        }
    }
}

int64_t localTimeDaysAgo(int days)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The day may drop to zero or below; mktime normalises it, so 3 March minus 5 days is day -2,
    // which becomes 26 February in a common year.
    local.tm_mday -= days;
    local.tm_isdst = -1;  // the date may cross a daylight-saving change
    return int64_t(std::mktime(&local));
}

}  // namespace vorl
