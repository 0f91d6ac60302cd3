// client::DownloadManager: fetches files for the interface and for the
// client's own start-up into the player's download folder, from HTTP(S)
// addresses or base64 "data:" addresses. One record per target file, with a
// small state machine, a JSON info file beside each download (".dlmeta"),
// and every change reported to the download handler (the client game).
//
// File names are sanitised before use: the twelve characters / \ : ; " | * ?
// , = [ ] are removed, so a name can never leave the download folder; a name
// that is then empty, "." or ".." or holds a control character is refused
// (logged; the answer is a record in the failed state, and nothing is kept).
//
// A download completes only with a 2xx reply: any other status fails it and
// writes nothing. Files are written beside their name (".part") and renamed
// over it, so a failed download never leaves a partial file under its name.
// Bodies (and data addresses) are capped at Host::maxDownloadBytes. Each
// record carries the MD5 of its file ("md5") and, once complete, the time it
// completed ("timestamp", seconds since 1970). A restart of a file cancels
// its running transfer and reports the new address.
//
// Threads: the main thread. HTTP results arrive as tasks on the main-thread
// queue handed to the manager; the transfers themselves run on the loader's
// worker. Destroying the manager cancels its transfers; no result of theirs
// reaches it afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "net/HttpLoader.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
class Filesystem;
}

namespace client {

// What a download's changes are reported to.
class DownloadHandler {
public:
    // The record's JSON ("source", "file", "size", "progress", "expected",
    // "timestamp", "state"); a copy the handler may keep and change.
    virtual void onDownloadEvent(ky::Json event) = 0;
    virtual ~DownloadHandler() = default;
};

enum class DownloadState : int32_t {
    Unknown = 0,
    Downloading = 1,
    Complete = 2,
    Failed = 3,
    Canceled = 4,
    Deleted = 5,
};

std::string sanitizeDownloadFileName(const std::string& name);
// True for a sanitised name the manager refuses (see above).
bool isRefusedDownloadFileName(const std::string& sanitized);
inline constexpr const char kDownloadPartSuffix[] = ".part";
inline constexpr uint64_t kMaxDownloadBytes = 1ull << 30;
// Decodes the base64 text after ";base64,": every character outside A-Z,
// a-z, 0-9, "+" and "/" is skipped (padding and white space included), and
// bits left over at the end are dropped.
std::string decodeBase64Lenient(const std::string& text);

class DownloadManager : public net::HttpResultHandler {
public:
    struct Host {
        DownloadHandler* handler = nullptr;               // where updates go
        std::function<net::HttpLoader*()> httpLoader;     // null until the client's set-up made it
        ky::TaskQueue* mainThreadQueue = nullptr;         // where results are delivered
        std::function<std::string()> userAgentHeader;     // the whole header line
        std::string userDataDirectory;                    // native
        uint64_t maxDownloadBytes = kMaxDownloadBytes;    // the most one download may bring
    };

    explicit DownloadManager(Host host);
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Each returns the record's JSON. A name without a record gets one.
    // Time-outs are seconds: connect 5 when not above 0, total none when
    // negative.
    ky::Json start(const std::string& url, const std::string& file, float timeout, float connectTimeout);
    ky::Json cancel(const std::string& file);
    ky::Json progress(const std::string& file);
    ky::Json status(const std::string& file);
    ky::Json remove(const std::string& file);

    // Creates the download folder in the user data directory and mounts it at
    // "/download/" (without change watching). A mount the filesystem refuses
    // is logged; downloads then fail to write.
    void attachFilesystem(vorl::Filesystem& filesystem);

    // Some record is in the downloading state.
    bool anyDownloading() const;

    // net::HttpResultHandler, on the main thread.
    void httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response) override;
    void httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string errorText) override;
    void httpRequestAborted(ky::Ref<net::HttpRequest> request) override;

    // The native path of a record's file; empty before attachFilesystem.
    std::string systemPathFor(const std::string& file) const;

private:
    struct Record {
        ky::Ref<net::HttpRequest> request;
        std::string source;
        std::string file;
        DownloadState state = DownloadState::Unknown;
        uint64_t size = 0, progress = 0, expected = 0, timestamp = 0;
        std::string md5;
    };

    Record& record(const std::string& sanitized, const std::string& source);
    Record* recordOf(ky::Ref<net::HttpRequest>& request);
    ky::Json toJson(const Record& r) const;
    ky::Json refused(const std::string& file) const;
    void writeDownloadFile(Record& r, const std::string& bytes);
    void writeInfoFile(const Record& r);
    void report(const Record& r);

    Host host;
    vorl::Filesystem* filesystem = nullptr;  // borrowed; the platform's
    std::map<std::string, std::unique_ptr<Record>> records;
};

}  // namespace client
