// The interface's file handlers: the pages, scripts, styles, fonts, images
// and videos of the client's URL schemes ("coui", "atlas", "uncached"),
// answered from the virtual filesystem, with cache validation, byte ranges
// and error answers. Nothing is fetched over the network.
//
//   "coui://ui/main/main.html"            -> /ui/main/main.html           (root "")
//   "atlas://icon_atlas/icon_atlas.html"  -> /ui/main/atlas/icon_atlas/icon_atlas.html
//
// A URL's authority and path are percent-decoded; a URL that would leave
// its handler's root (a ".." segment, a backslash or a NUL) is refused with
// a 404 and a WARN line.
//
// Threads: the kit calls readFile on the main thread inside its update; the
// memory cache has no lock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "client/ui/kit/UIKit.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl {
class File;
class Filesystem;
}  // namespace vorl

namespace client {

// A URL split as RFC 3986's appendix B reads it.
struct SplitUrl {
    std::string scheme;     // before the first ":", when that is a valid scheme name
    std::string authority;  // after "//", up to "/", "?" or "#"
    std::string path;       // up to "?" or "#"
    std::string query;      // after "?", without it
    std::string fragment;   // after "#", without it
    bool hasAuthority = false;
};
SplitUrl splitUrl(ky::StringRange url);

// The virtual path of `authority` + `path` under `root`, percent-decoded;
// false when it is refused (a ".." segment, a backslash, a NUL, or a
// malformed escape).
bool urlToVirtualPath(const std::string& root, const SplitUrl& url, std::string& path);

// The client's handlers' common base, beside the kit's role.
class CoherentUtilFileHandler {
public:
    virtual ~CoherentUtilFileHandler() = default;
    // Once a frame, on the main thread.
    virtual void update() {}
};

class CoherentUtilProtocol : public CoherentUtilFileHandler, public Coherent::UI::FileHandler {
public:
    using Request = Coherent::UI::ResourceRequest;
    using Response = Coherent::UI::ResourceResponse;

    explicit CoherentUtilProtocol(std::string scheme) : scheme(std::move(scheme)) {}

    // The scheme this handler is registered under.
    const std::string& name() const { return scheme; }

    // Reads the request's tag and If-Modified-Since date, asks serve, and
    // answers 304 when serve decides the page's copy is current.
    void readFile(const std::u16string& url, Request& request, Response& response) override;
    // Always refused, with an ERROR line.
    void writeFile(const std::u16string& url, Coherent::UI::ResourceWriteRequest& request) override;
    void update() override {}
    // True when it answered; false for "not modified". ifModifiedSince is
    // seconds since 1970, -1 for none.
    virtual bool serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince,
                       const Request& request, Response& response);

    // 404, a one-byte body, a text content type.
    static void respondNotFound(Response& response);
    // By how the path ends; nothing for an ending outside the table.
    static void setContentType(Response& response, const SplitUrl& url);
    // The caching headers; true when the page's copy is current.
    static bool setCacheHeaders(Response& response, const std::string& requestTag, const std::string& currentTag,
                                int64_t ifModifiedSince, int64_t modificationTime, bool uncached);
    // The content type of a path's ending, or null.
    static const char* contentTypeFor(ky::StringRange path);

    // Set from --disable-ui-cache: never answer 304.
    bool neverNotModified = false;

private:
    std::string scheme;
};

class SynchronousFileHandler : public CoherentUtilProtocol {
public:
    static constexpr uint64_t kMaxCachedFileBytes = 3ull << 20;  // 3 MiB: larger files are read every time
    static constexpr uint64_t kCacheCapacityBytes = 64ull << 20;  // the oldest entries leave beyond this
    static constexpr uint64_t kMaxRangeBytes = 1572864;           // 1.5 MiB in one range answer
    static constexpr uint64_t kMaxFileBytes = 4294967296ull;      // 4 GiB: refused with 413

    // `filesystem` is borrowed and must outlive the handler.
    SynchronousFileHandler(std::string scheme, ky::RefNoCount<vorl::Filesystem> filesystem, std::string root,
                           bool memoryCache);

    bool serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince,
               const Request& request, Response& response) override;

    uint64_t cachedBytes() const { return cachedTotal; }
    size_t cachedFiles() const { return cache.size(); }

private:
    struct Entry {
        int64_t modificationTime = -1;  // seconds since 1970
        uint64_t size = 0;              // the file's size when read: a rewrite within a second changes it
        std::vector<uint8_t> bytes;
        std::list<std::string>::iterator age;  // in `order`
    };

    // False when the Range header is unusable: the whole file is sent.
    bool serveRange(Response& response, vorl::File& file, const Request& request, const SplitUrl& url,
                    const std::string& path, uint64_t size);
    void store(const std::string& path, int64_t modificationTime, std::vector<uint8_t> bytes);

    ky::RefNoCount<vorl::Filesystem> filesystem;
    std::map<std::string, Entry> cache;
    std::list<std::string> order;  // cached paths, oldest first
    uint64_t cachedTotal = 0;      // bytes of every entry
    std::string root;
    bool memoryCache;
};

}  // namespace client
