/*
 * Fetches files into the mounted download folder and keeps one record per sanitized file name,
 * which the calls here look up and return as JSON. A data URL is decoded and written at once,
 * while any other address becomes an HTTP request whose result is matched to its record by the
 * request's tag. Finished transfers update the record, write an info file beside the download and
 * report to the host's handler. attachFilesystem has to come before downloads are started, because
 * without a filesystem there is no path and every write fails.
 */
#include "client/online/DownloadManager.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "client/game/StartupTables.h"
#include "client/online/PendingCalls.h"
#include "client/ui/Md5.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "vorl/fs/Filesystem.h"

namespace client {

// Dropping the separators keeps the result a single path component: "../a:b.js" becomes "..ab.js".
// Dots survive, so a bare ".." is left for isRefusedDownloadFileName to catch.
std::string sanitizeDownloadFileName(const std::string& name)
{
    static const std::string removed = "/\\:;\"|*?,=[]";
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (removed.find(c) == std::string::npos)
            out += c;
    return out;
}

// Characters outside the alphabet, padding and line breaks included, are skipped, and leftover
// bits are dropped. For "TWE=": T (19) and W (22) give 12 bits, of which the top 8 are 'M'; the 4
// left plus E (4) give 'a', and the last 2 bits are discarded.
std::string decodeBase64Lenient(const std::string& text)
{
    std::string out;
    uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // Old bits run off the top of the 32-bit word harmlessly: at most 12 pending bits are ever
        // read.
        bits = (bits << 6) | uint32_t(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += char((bits >> pending) & 0xFF);
        }
    }
    return out;
}

// Expects a name already sanitized; one made only of removed characters, such as "/", arrives here
// empty.
bool isRefusedDownloadFileName(const std::string& sanitized)
{
    if (sanitized.empty() || sanitized == "." || sanitized == "..")
        return true;
    // The unsigned type matters: as negative chars, UTF-8 bytes of 0x80 and up would compare below
    // 0x20 and be refused.
    for (unsigned char c : sanitized)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

namespace {

std::string md5Hex(const std::string& bytes)
{
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5DigestToHex(md5.finish());
}

// Seconds since 1970, the time a download completed.
uint64_t completionTime()
{
    const std::time_t now = std::time(nullptr);
    // time() returns -1 on failure, which would turn into a huge unsigned value.
    return now > 0 ? uint64_t(now) : 0;
}

}  // namespace

DownloadManager::DownloadManager(Host host) : host(std::move(host)) {}

// Running transfers are cancelled, and their results (queued already or
// not) reach no handler: the relay drops results of requests nobody routes.
DownloadManager::~DownloadManager()
{
    for (auto& [name, r] : records)
        if (r->request) {
            stopRoutingHttpResults(r->request);
            r->request->cancel();
        }
}

// Answers with a throwaway record that never enters the map, so a refused name gets no info file
// and no event.
ky::Json DownloadManager::refused(const std::string& file) const
{
    KY_LOG(Error) << "Download file name refused: \"" << file << "\"";
    Record r;
    r.file = sanitizeDownloadFileName(file);
    r.state = DownloadState::Failed;
    return toJson(r);
}

// The source is used only when the record is created; start overwrites it afterwards, and the
// other calls pass an empty one. Records are held by pointer, so a returned reference stays valid
// while the map grows.
DownloadManager::Record& DownloadManager::record(const std::string& sanitized, const std::string& source)
{
    std::unique_ptr<Record>& slot = records[sanitized];
    if (!slot) {
        slot = std::make_unique<Record>();
        slot->source = source;
        slot->file = sanitized;
    }
    return *slot;
}

// start sets the tag to the sanitized name, which is also the map key. The completion handlers
// ignore a request for which this returns null.
DownloadManager::Record* DownloadManager::recordOf(ky::Ref<net::HttpRequest>& request)
{
    if (!request)
        return nullptr;
    auto found = records.find(request->tag());
    return found == records.end() ? nullptr : found->second.get();
}

ky::Json DownloadManager::toJson(const Record& r) const
{
    ky::Json j = ky::Json::makeObject();
    j.set("source", r.source);
    j.set("file", r.file);
    // Numbers go out as doubles, which are exact for integers up to 2^53.
    j.set("size", double(r.size));
    j.set("progress", double(r.progress));
    j.set("expected", double(r.expected));
    j.set("timestamp", double(r.timestamp));
    if (!r.md5.empty())
        j.set("md5", r.md5);
    j.set("state", downloadStatusName(int32_t(r.state)));
    return j;
}

// An empty result means there is no place to write, either because no filesystem is attached or
// because the lookup threw. Callers test for it before using the path.
std::string DownloadManager::systemPathFor(const std::string& file) const
{
    if (!filesystem)
        return {};
    try {
        return filesystem->firstNativePath(std::string(kDownloadFolderName) + file, nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "No download folder for " << file << ": " << e.what();
        return {};
    }
}

void DownloadManager::writeDownloadFile(Record& r, const std::string& bytes)
{
    const std::string path = systemPathFor(r.file);
    // Size and digest describe the received bytes and are set before the write, so a record that
    // ends up Failed carries them too.
    r.size = r.progress = bytes.size();
    r.md5 = md5Hex(bytes);
    // Written beside its name first, then renamed over it: a failed write
    // never leaves part of a file under the download's name.
    const std::string temporary = path + kDownloadPartSuffix;
    std::ofstream out;
    if (!path.empty())
        ky::openOfstream(out, temporary, std::ios::binary | std::ios::trunc);
    // A stream that was never opened still tests as good, so the empty path needs its own check.
    if (path.empty() || !out) {
        KY_LOG(Error) << "Failed opening download file " << path;
        r.state = DownloadState::Failed;
        return;
    }
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    // Closing before the test lets errors from the final flush show in the stream state, and the
    // rename then acts on a closed file.
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        KY_LOG(Error) << "Failed writing download to file " << path;
        std::remove(temporary.c_str());
        r.state = DownloadState::Failed;
        return;
    }
    r.state = DownloadState::Complete;
    r.timestamp = completionTime();
}

// A failure here is only logged and leaves the record's state alone. The file holds the same JSON
// that the interface receives.
void DownloadManager::writeInfoFile(const Record& r)
{
    const std::string path = systemPathFor(r.file);
    const std::string info = path + kDownloadMetaSuffix;
    std::ofstream out;
    if (!path.empty())
        ky::openOfstream(out, info, std::ios::trunc);
    if (path.empty() || !out) {
        KY_LOG(Warn) << "Unable to write download info file for " << r.file << " to " << info;
        return;
    }
    toJson(r).write(out, -1);
    out.flush();
}

void DownloadManager::report(const Record& r)
{
    if (host.handler)
        host.handler->onDownloadEvent(toJson(r));
}

// Apart from a refused name, every outcome ends in one event, one info file and the returned JSON,
// including failures and data URLs that complete inside this call. The handler therefore runs
// before start returns.
ky::Json DownloadManager::start(const std::string& url, const std::string& file, float timeout, float connectTimeout)
{
    const std::string name = sanitizeDownloadFileName(file);
    if (isRefusedDownloadFileName(name))
        return refused(file);
    Record& r = record(name, url);
    // A restart fetches and reports the new address; the old transfer stops
    // and its result is dropped.
    r.source = url;
    if (r.request) {
        // Routing stops before the cancel so that the old request's abort cannot mark the
        // restarted record as Canceled.
        stopRoutingHttpResults(r.request);
        r.request->cancel();
        r.request = nullptr;
    }
    if (url.rfind(kDataUrlPrefix, 0) == 0) {
        // The size is estimated from the text length before anything is decoded, at 3 bytes per 4
        // characters: 4000 characters from the marker on count as 3000 bytes.
        const size_t marker = url.find(kDataUrlBase64Marker);
        if (marker == std::string::npos) {
            r.state = DownloadState::Failed;
        } else if ((url.size() - marker) / 4 * 3 > host.maxDownloadBytes) {
            KY_LOG(Error) << "Download of " << r.file << " refused: its data exceeds " << host.maxDownloadBytes
                          << " bytes";
            r.state = DownloadState::Failed;
        } else {
            const std::string bytes = decodeBase64Lenient(url.substr(marker + std::strlen(kDataUrlBase64Marker)));
            writeDownloadFile(r, bytes);
            // writeDownloadFile sets size and progress but not the expected size, which for a data
            // URL equals the decoded length.
            r.size = r.progress = r.expected = bytes.size();
        }
    } else {
        net::HttpLoader* loader = host.httpLoader ? host.httpLoader() : nullptr;
        r.progress = 0;
        if (!loader) {
            // Only the client's own set-up starts downloads before its HTTP
            // loader exists, and it makes the loader first.
            KY_LOG(Error) << "No HTTP loader for the download of " << r.file;
            r.state = DownloadState::Failed;
        } else {
            r.request = loader->createRequest();
            try {
                // The tag and the routing are set before the request starts, so that its result
                // can find this record and arrives through the main thread's queue.
                r.request->setTag(r.file);
                routeHttpResults(r.request, this, *host.mainThreadQueue);
                r.request->setUrl(url);
                r.request->setMaxBodyBytes(host.maxDownloadBytes);
                if (host.userAgentHeader)
                    r.request->addHeader(host.userAgentHeader());
                // A connect timeout of zero or less becomes 5 seconds, while a negative overall
                // timeout becomes 0.
                r.request->setConnectTimeout(connectTimeout > 0 ? connectTimeout : 5.0f);
                r.request->setTimeout(timeout < 0 ? 0.0f : timeout);
                r.request->start();
                r.state = DownloadState::Downloading;
            } catch (const std::exception& e) {
                KY_LOG(Error) << "Download of " << r.file << " could not start: " << e.what();
                r.state = DownloadState::Failed;
            }
        }
    }
    report(r);
    writeInfoFile(r);
    return toJson(r);
}

// Sends no event itself; httpRequestAborted reports when the request's abort arrives. Only a
// record still Downloading changes state here, so cancelling a Complete one leaves it Complete.
ky::Json DownloadManager::cancel(const std::string& file)
{
    const std::string name = sanitizeDownloadFileName(file);
    if (isRefusedDownloadFileName(name))
        return refused(file);
    Record& r = record(name, "");
    if (r.request)
        r.request->cancel();
    if (r.state == DownloadState::Downloading)
        r.state = DownloadState::Canceled;
    writeInfoFile(r);
    return toJson(r);
}

// Copies the live counters from the request, if there is one; otherwise the stored values are
// returned. An unknown name gets a new record, but neither an info file nor an event.
ky::Json DownloadManager::progress(const std::string& file)
{
    const std::string name = sanitizeDownloadFileName(file);
    if (isRefusedDownloadFileName(name))
        return refused(file);
    Record& r = record(name, "");
    if (r.request) {
        r.progress = r.request->bytesReceived();
        r.expected = r.request->expectedBytes();
    }
    return toJson(r);
}

// Looks at the disk as well as the record, so a file this object never fetched is found and
// becomes Complete. The whole file is read and hashed on each call, which costs time and memory in
// proportion to its size.
ky::Json DownloadManager::status(const std::string& file)
{
    const std::string name = sanitizeDownloadFileName(file);
    if (isRefusedDownloadFileName(name))
        return refused(file);
    Record& r = record(name, "");
    const std::string path = systemPathFor(r.file);
    if (!path.empty() && ky::fileExists(path)) {
        std::ifstream in;
        ky::openIfstreamBinaryAtEnd(in, path);
        if (in) {
            // The stream was opened at its end, so the position is the file size.
            const std::streamoff size = in.tellg();
            if (size >= 0) {
                std::string bytes(size_t(size), '\0');
                in.seekg(0);
                in.read(bytes.data(), size);
                // A short read leaves the record as it was, rather than storing the digest of
                // partial data.
                if (in.gcount() == size) {
                    r.size = uint64_t(size);
                    r.md5 = md5Hex(bytes);
                    r.state = DownloadState::Complete;
                }
            }
        }
    }
    writeInfoFile(r);
    return toJson(r);
}

ky::Json DownloadManager::remove(const std::string& file)
{
    const std::string name = sanitizeDownloadFileName(file);
    if (isRefusedDownloadFileName(name))
        return refused(file);
    Record& r = record(name, "");
    const std::string path = systemPathFor(r.file);
    if (!path.empty() && ky::fileExists(path)) {
        // The state becomes Deleted only if the file really went; the info file is removed either
        // way. No info file is written afterwards, as that would bring it back. The record itself
        // stays in the map.
        if (ky::deleteFile(path))
            r.state = DownloadState::Deleted;
        ky::deleteFile(path + kDownloadMetaSuffix);
    }
    return toJson(r);
}

void DownloadManager::attachFilesystem(vorl::Filesystem& fs)
{
    // Only the address is kept, so the filesystem must outlive its use here.
    filesystem = &fs;
    // The directory is created first so that the mount has an existing folder to refer to.
    const std::string dir = ky::joinNativePath(host.userDataDirectory, "download");
    ky::makeDirectories(dir);
    try {
        fs.mount(dir, kDownloadFolderName, false);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Could not mount the download folder " << dir << ": " << e.what();
    }
}

bool DownloadManager::anyDownloading() const
{
    for (const auto& [name, r] : records)
        if (r->state == DownloadState::Downloading)
            return true;
    return false;
}

void DownloadManager::httpRequestCompleted(ky::Ref<net::HttpRequest> request, ky::Ref<net::HttpResponse> response)
{
    Record* r = recordOf(request);
    if (!r)
        return;
    // The record has been found by now, and this request has no further result to deliver.
    stopRoutingHttpResults(request);
    const int status = response->status();
    if (status < 200 || status > 299) {
        // An error page is no download: the interface would run a 404
        // page as the script it asked for. Nothing is written.
        KY_LOG(Warn) << "Download of " << r->file << " failed: HTTP status " << status;
        r->state = DownloadState::Failed;
        // Progress shows the size of the error body, although none of it is saved.
        r->progress = response->bodySize();
    } else {
        const std::vector<uint8_t>& body = response->body();
        writeDownloadFile(*r, std::string(body.begin(), body.end()));
    }
    writeInfoFile(*r);
    report(*r);
}

// The error text is ignored, and progress keeps its last value. A file from an earlier successful
// download is not touched.
void DownloadManager::httpRequestFailed(ky::Ref<net::HttpRequest> request, std::string)
{
    Record* r = recordOf(request);
    if (!r)
        return;
    stopRoutingHttpResults(request);
    r->state = DownloadState::Failed;
    writeInfoFile(*r);
    report(*r);
}

// Delivers the event for a cancelled transfer. Requests replaced by start or dropped by the
// destructor do not get here, because their routing was stopped first.
void DownloadManager::httpRequestAborted(ky::Ref<net::HttpRequest> request)
{
    Record* r = recordOf(request);
    if (!r)
        return;
    stopRoutingHttpResults(request);
    r->state = DownloadState::Canceled;
    writeInfoFile(*r);
    report(*r);
}

}  // namespace client
