/*
 * Turns a page's request for a URL into an answer read from the virtual filesystem.
 * CoherentUtilProtocol::readFile converts the URL, gathers what the page knows of its copy and
 * calls the virtual serve, whose false result becomes a 304. SynchronousFileHandler::serve maps
 * the URL to a path under the root, then tries the memory cache, a byte range and the whole file,
 * in that order. The cache map, the age list and the byte total describe the same entries, so
 * store changes them together. Each answer ends in a single finish or fail, after its headers,
 * status and body are set.
 */
#include "client/ui/FileHandlers.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "client/ui/Dates.h"
#include "ky/Log.h"
#include "ky/Utf.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace client {

namespace {

// A letter, then letters, digits, "+", "-" or ".". The casts matter: the <cctype> functions are
// undefined for a negative char, which a UTF-8 byte can be.
bool isSchemeName(const std::string& s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes once only, so "%252e" becomes the text "%2e", not a dot. "+" stays a plus. On failure
// `out` holds the part decoded so far.
bool percentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // `lo` is read only after `hi` proved valid, which also proves that i + 2 is inside the
        // string. "%2F" gives 2 and 15, so 2 * 16 + 15 = 47, a "/"; a cut-off "%2" fails.
        const int hi = i + 2 < in.size() ? hexValue(in[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(in[i + 2]) : -1;
        if (lo < 0)
            return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string decimal(int64_t n) { return std::to_string(n); }

// A decimal number of digits only (no sign, no blanks), within 64 bits.
bool readDecimal(const std::string& text, uint64_t& out)
{
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits; a
    // twentieth could overflow the sum below. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    out = v;
    return true;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Reads `n` bytes, across short reads; the count read. A failing read
// (std::runtime_error) counts what came before it.
uint64_t readFully(vorl::File& file, uint8_t* into, uint64_t n)
{
    uint64_t got = 0;
    try {
        while (got < n) {
            const int64_t r = file.read(into + got, int64_t(n - got));
            // Zero means the end of the file; without this stop, a file shorter than `n` would
            // loop for ever. Callers compare the count with `n` to notice it.
            if (r <= 0)
                break;
            got += uint64_t(r);
        }
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Read failed: " << e.what();
    }
    return got;
}

}  // namespace

SplitUrl splitUrl(ky::StringRange text)
{
    const std::string url = text.toString();
    SplitUrl out;
    size_t pos = 0;
    const size_t colon = url.find(':');
    const size_t firstSpecial = url.find_first_of("/?#");
    // A colon after the first "/", "?" or "#" belongs to a later part: "a/b:c" has no scheme and
    // is all path. The same holds when the text before the colon is no valid scheme name.
    if (colon != std::string::npos && (firstSpecial == std::string::npos || colon < firstSpecial) &&
        isSchemeName(url.substr(0, colon))) {
        out.scheme = url.substr(0, colon);
        pos = colon + 1;
    }
    if (url.compare(pos, 2, "//") == 0) {
        out.hasAuthority = true;
        pos += 2;
        const size_t end = url.find_first_of("/?#", pos);
        out.authority = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? url.size() : end;
    }
    const size_t pathEnd = url.find_first_of("?#", pos);
    out.path = url.substr(pos, pathEnd == std::string::npos ? std::string::npos : pathEnd - pos);
    pos = pathEnd == std::string::npos ? url.size() : pathEnd;
    if (pos < url.size() && url[pos] == '?') {
        const size_t hash = url.find('#', pos);
        out.query = url.substr(pos + 1, hash == std::string::npos ? std::string::npos : hash - pos - 1);
        pos = hash == std::string::npos ? url.size() : hash;
    }
    if (pos < url.size() && url[pos] == '#')
        out.fragment = url.substr(pos + 1);
    return out;
}

bool urlToVirtualPath(const std::string& root, const SplitUrl& url, std::string& path)
{
    std::string authority, rest;
    // Decoding comes before the checks below, so an escaped "%2e%2e" or "%5C" is judged as the
    // characters it stands for.
    if (!percentDecode(url.authority, authority) || !percentDecode(url.path, rest))
        return false;
    // The authority is the first directory: "ui" and "/main/a.html" join to "ui/main/a.html".
    // Checking the joined text covers an authority of ".." as well.
    const std::string joined = authority + rest;
    if (joined.find('\\') != std::string::npos || joined.find('\0') != std::string::npos)
        return false;
    // Every segment of the authority and the path: none may climb.
    size_t start = 0;
    for (;;) {
        const size_t slash = joined.find('/', start);
        const std::string segment = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole segment counts, so names such as "a..b" or "..." pass.
        if (segment == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Written only on success; a refused URL leaves the caller's `path` as it was.
    path = root + "/" + joined;
    return true;
}

void CoherentUtilProtocol::readFile(const std::u16string& url16, Request& request, Response& response)
{
    std::string url;
    try {
        url = ky::utf16ToUtf8(url16);
    } catch (const std::exception&) {
        respondNotFound(response);
        return;
    }
    std::string requestTag;
    request.header("ETag", requestTag);
    int64_t ifModifiedSince = -1;
    std::string date;
    // With neverNotModified set the date stays -1, which setCacheHeaders never takes as current. A
    // date that does not parse gives -1 too.
    if (!neverNotModified && request.header("If-Modified-Since", date))
        ifModifiedSince = dates::parseHttpDate(date.c_str());
    // A false result means that serve has not finished the response, so the 304 is completed here.
    // Headers that serve already set, such as the caching ones, go out with it.
    if (!serve(url, requestTag, ifModifiedSince, request, response)) {
        response.setHeader("X-ClientCacheStatus", "hit");
        response.setStatus(304);
        if (uint8_t* body = response.bodyBuffer(1))
            body[0] = ' ';
        response.finish();
    }
}

void CoherentUtilProtocol::writeFile(const std::u16string& url, Coherent::UI::ResourceWriteRequest& request)
{
    std::string text;
    try {
        text = ky::utf16ToUtf8(url);
    } catch (const std::exception&) {
        text = "(malformed URL)";
    }
    KY_LOG(Error) << "Can't write " << text << ". Coherent file writing is disabled.";
    request.fail();
}

// The base answers nothing, and readFile turns its false into a 304; a handler that has content
// overrides this.
bool CoherentUtilProtocol::serve(const std::string&, const std::string&, int64_t, const Request&, Response&)
{
    return false;
}

void CoherentUtilProtocol::respondNotFound(Response& response)
{
    response.setStatus(404);
    if (uint8_t* body = response.bodyBuffer(1))
        body[0] = ' ';
    response.setHeader("Content-Type", contentTypeFor(".txt"));
    response.finish();
}

// Compares the end of the path byte by byte, so "A.PNG" has no type. No ending in the table is the
// tail of another (".js" does not end "x.json"), so the order of the rows is free.
const char* CoherentUtilProtocol::contentTypeFor(ky::StringRange path)
{
    static const struct {
        const char* ending;
        const char* type;
    } kTypes[] = {
        {".json", "application/json; charset=utf-8"},
        {".html", "text/html"},
        {".css", "text/css"},
        {".ttf", "application/x-font-ttf"},
        {".txt", "text/plain; charset=UTF-8"},
        {".webm", "video/webm"},
        {".png", "image/png"},
        {".jpg", "image/jpg"},
        {".svg", "image/svg+xml"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        // A module script without a script type is refused by the browser.
        {".js", "text/javascript"},
    };
    const size_t n = path.size();
    for (const auto& t : kTypes) {
        const size_t e = std::strlen(t.ending);
        if (n >= e && std::memcmp(path.begin() + (n - e), t.ending, e) == 0)
            return t.type;
    }
    return nullptr;
}

void CoherentUtilProtocol::setContentType(Response& response, const SplitUrl& url)
{
    // The path is the undecoded one from the URL, without its query: "/a.js?v=2" still ends in
    // ".js". For an unlisted ending no header is set.
    if (const char* type = contentTypeFor(url.path))
        response.setHeader("Content-Type", type);
}

bool CoherentUtilProtocol::setCacheHeaders(Response& response, const std::string& requestTag,
                                           const std::string& currentTag, int64_t ifModifiedSince,
                                           int64_t modificationTime, bool uncached)
{
    // Returning early leaves out the date and tag and never reports a current copy, so such a URL
    // gets its content each time.
    if (uncached) {
        response.setHeader("Cache-Control", "no-store, no-cache, max-age=0, must-revalidate");
        return false;
    }
    // In HTTP, "no-cache" lets the page keep a copy but makes it ask again before using it; that
    // question is what the 304 answers.
    response.setHeader("Cache-Control", "no-cache, max-age=0, must-revalidate");
    response.setHeader("Expires", "Tue, 01 Jan 1980 1:00:00 GMT");
    if (!currentTag.empty())
        response.setHeader("ETag", currentTag);
    if (modificationTime > 0) {
        char date[40];
        dates::formatHttpDate(modificationTime, date);
        response.setHeader("Last-Modified", date);
    }
    // Either proof is enough: equal, non-empty tags, or a date not older than the file. For a file
    // changed at 1000, a request date of 1000 is current and 999 is not. A missing file, with time
    // -1, never is.
    if (!requestTag.empty() && !currentTag.empty() && requestTag == currentTag)
        return true;
    return ifModifiedSince >= 0 && modificationTime >= 0 && ifModifiedSince >= modificationTime;
}

SynchronousFileHandler::SynchronousFileHandler(std::string scheme, ky::RefNoCount<vorl::Filesystem> filesystem,
                                               std::string root, bool memoryCache)
    : CoherentUtilProtocol(std::move(scheme)), filesystem(filesystem), root(std::move(root)), memoryCache(memoryCache)
{
}

bool SynchronousFileHandler::serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince,
                                   const Request& request, Response& response)
{
    const SplitUrl split = splitUrl(url);
    std::string path;
    if (!urlToVirtualPath(root, split, path)) {
        KY_LOG(Warn) << "Refused " << url << ": it leaves the root of the \"" << name() << "\" files";
        respondNotFound(response);
        return true;
    }
    // Affects only the headers and the 304 decision; the handler's own memory cache may still
    // supply the bytes for such a URL.
    const bool uncached = split.scheme == "uncached";

    // Without the memory cache this whole block is skipped: no caching headers are sent and serve
    // never returns false.
    if (memoryCache) {
        auto found = cache.find(path);
        int64_t modificationTime = -1, size = -1;
        try {
            modificationTime = filesystem->modificationTime(path);
            size = filesystem->fileSize(path);
        } catch (const std::exception&) {
            // An unmounted path is a missing file: answered below.
        }
        // The current tag is passed empty, so only the dates can decide here. This runs before the
        // lookup, since a 304 needs no bytes.
        if (setCacheHeaders(response, requestTag, "", ifModifiedSince, modificationTime, uncached))
            return false;
        // Both the time and the size must still match, or the file is read again and store
        // replaces the entry. A size of -1, from a failed query, equals no stored size.
        if (found != cache.end() && found->second.modificationTime == modificationTime &&
            int64_t(found->second.size) == size) {
            const Entry& entry = found->second;
            uint8_t* body = response.bodyBuffer(entry.bytes.size());
            // A null buffer counts as a failure only when there are bytes to copy; an empty file
            // needs none.
            if (!body && !entry.bytes.empty()) {
                KY_LOG(Error) << "Coherent failed to allocate buffer of size " << entry.bytes.size() << " for file "
                              << path;
                response.setStatus(500);
                response.fail();
                return true;
            }
            if (!entry.bytes.empty())
                std::memcpy(body, entry.bytes.data(), entry.bytes.size());
            response.setHeader("X-MemoryCache", "true");
            response.setHeader("X-MemoryCacheSize", decimal(int64_t(cachedTotal)));
            response.setHeader("Content-Length", decimal(int64_t(entry.bytes.size())));
            setContentType(response, split);
            response.finish();
            return true;
        }
    }

    std::unique_ptr<vorl::File> file;
    // A throw and a null result are treated alike, as a missing file, and end in the 404 below.
    try {
        file = filesystem->open(path, nullptr);
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file) {
        respondNotFound(response);
        return true;
    }
    int64_t signedSize = -1;
    try {
        signedSize = file->size();
    } catch (const std::exception&) {
    }
    if (signedSize < 0) {
        KY_LOG(Error) << "Incomplete read of file " << path << ", 0 bytes read, expected an unknown size";
        response.setStatus(500);
        response.fail();
        return true;
    }
    const uint64_t size = uint64_t(signedSize);
    // Checked before the range branch, so a file of this size is refused even when only a part of
    // it is wanted.
    if (size >= kMaxFileBytes) {
        KY_LOG(Error) << "File size " << size << " too large for Coherent response buffer, for file " << path;
        response.setStatus(413);
        response.fail();
        return true;
    }
    // When serveRange returns false it has not moved the file position or touched the response, so
    // the full read below still starts at the first byte.
    if (request.hasHeader("Range") && serveRange(response, *file, request, split, path, size))
        return true;

    uint8_t* body = response.bodyBuffer(size);
    if (!body && size > 0) {
        KY_LOG(Error) << "Coherent failed to allocate buffer of size " << size << " for file " << path;
        response.setStatus(500);
        response.fail();
        return true;
    }
    const uint64_t got = size > 0 ? readFully(*file, body, size) : 0;
    // A short read fails the whole request, before store is reached, so a truncated file is
    // neither finished as an answer nor cached.
    if (got != size) {
        KY_LOG(Error) << "Incomplete read of file " << path << ", " << got << " bytes read, expected " << size;
        response.setStatus(500);
        response.fail();
        return true;
    }
    setContentType(response, split);
    // Only whole files get this far; range answers have returned already and are not cached.
    if (memoryCache) {
        if (size <= kMaxCachedFileBytes)
            store(path, file->modificationTime(), std::vector<uint8_t>(body, body + size));
        response.setHeader("X-MemoryCacheSize", decimal(int64_t(cachedTotal)));
    }
    response.setHeader("Content-Length", decimal(int64_t(size)));
    response.finish();
    return true;
}

// Keeps three things in step: each cached path has one entry in `cache` and one node in `order`,
// and cachedTotal is the sum of the entries' bytes. Age is the time of storing; a cache hit does
// not renew it.
void SynchronousFileHandler::store(const std::string& path, int64_t modificationTime, std::vector<uint8_t> bytes)
{
    auto found = cache.find(path);
    if (found != cache.end()) {
        // An old entry for the path goes first, or its bytes would be counted twice. The list node
        // must be erased before the map entry, because the iterator to it lives in that entry.
        cachedTotal -= found->second.bytes.size();
        order.erase(found->second.age);
        cache.erase(found);
    }
    const uint64_t size = bytes.size();
    // Evicts from the front until the new bytes fit. With 63 MiB held and 2 MiB arriving, entries
    // leave until at most 62 MiB remain. As serve passes at most 3 MiB, the loop always ends with
    // enough room.
    while (!order.empty() && cachedTotal + size > kCacheCapacityBytes) {
        auto oldest = cache.find(order.front());
        cachedTotal -= oldest->second.bytes.size();
        cache.erase(oldest);
        order.pop_front();
    }
    Entry& entry = cache[path];
    entry.modificationTime = modificationTime;
    entry.size = size;
    entry.bytes = std::move(bytes);
    // List iterators stay valid while other nodes come and go, so the stored one can later remove
    // this node without a search.
    entry.age = order.insert(order.end(), path);
    cachedTotal += size;
}

// True means the response is complete, whether as 206, 416 or 500. Every false return comes before
// the seek and before any change to the response.
bool SynchronousFileHandler::serveRange(Response& response, vorl::File& file, const Request& request,
                                        const SplitUrl& url, const std::string& path, uint64_t size)
{
    std::string range;
    request.header("Range", range);
    static const char kPrefix[] = "bytes=";
    if (range.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
        KY_LOG(Error) << "Request has a 'Range' header but does not start with the 'bytes=' prefix!";
        return false;
    }
    const std::string spec = range.substr(sizeof kPrefix - 1);
    // Several ranges would need a multipart answer: the whole file instead,
    // which the standard allows.
    if (spec.find(',') != std::string::npos)
        return false;
    const size_t dash = spec.rfind('-');
    if (dash == std::string::npos) {
        KY_LOG(Error) << "Request has a 'Range' header but does not specify a valid byte range!";
        return false;
    }
    // Blanks around the numbers are tolerated, as in "bytes=0 - 99". A second dash is not: "1-2-3"
    // splits into "1-2" and "3", and readDecimal rejects "1-2".
    const std::string before = trim(spec.substr(0, dash)), after = trim(spec.substr(dash + 1));
    uint64_t first = 0, last = 0;
    bool satisfiable = true;
    if (before.empty()) {
        // The last N bytes.
        uint64_t suffix = 0;
        if (!readDecimal(after, suffix)) {
            KY_LOG(Error) << "Request has a 'Range' header but does not specify a valid byte range!";
            return false;
        }
        // For 1000 bytes, "-200" gives 800 to 999. A suffix longer than the file starts at 0 and
        // so covers all of it; "-0" selects nothing and gets the 416.
        satisfiable = suffix > 0 && size > 0;
        first = size > suffix ? size - suffix : 0;
        last = size > 0 ? size - 1 : 0;
    } else {
        if (!readDecimal(before, first) || (!after.empty() && !readDecimal(after, last)) ||
            (!after.empty() && last < first)) {
            KY_LOG(Error) << "Request has a 'Range' header but does not specify a valid byte range!";
            return false;
        }
        // An open end, or one past the file, is cut to the last byte: "500-" of 1000 bytes ends at
        // 999. For an empty file size - 1 wraps round, but `first < size` below is then false in
        // any case.
        if (after.empty() || last > size - 1)
            last = size > 0 ? size - 1 : 0;
        satisfiable = first < size;
    }
    if (!satisfiable) {
        response.setHeader("Content-Range", "bytes */" + decimal(int64_t(size)));
        response.setHeader("Content-Length", "0");
        response.setStatus(416);
        response.bodyBuffer(0);
        response.finish();
        return true;
    }
    try {
        if (file.seek(int64_t(first), 0) != int64_t(first))
            throw std::runtime_error("seek");
    } catch (const std::exception&) {
        KY_LOG(Error) << "Unable to seek file " << path << " @ " << first;
        response.setStatus(500);
        response.fail();
        return true;
    }
    // Caps one answer at kMaxRangeBytes. "bytes=0-" on 4000000 bytes gives end 1572863 and length
    // 1572864; Content-Range then reports the shorter span with the full size, so the page can ask
    // for the rest from 1572864.
    const uint64_t end = first + (kMaxRangeBytes - 1) < last ? first + (kMaxRangeBytes - 1) : last;
    const uint64_t length = end - first + 1;
    uint8_t* body = response.bodyBuffer(length);
    // The length is at least 1 here, because `end` is never below `first`; a null buffer is
    // therefore always a failure, unlike in serve.
    if (!body) {
        KY_LOG(Error) << "Coherent failed to allocate buffer of size " << length << " for file " << path;
        response.setStatus(500);
        response.fail();
        return true;
    }
    const uint64_t got = readFully(file, body, length);
    if (got != length) {
        KY_LOG(Error) << "Incomplete read of file " << path << ", " << got << " bytes read, expected " << length;
        response.setStatus(500);
        response.fail();
        return true;
    }
    setContentType(response, url);
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Content-Range",
                       "bytes " + decimal(int64_t(first)) + "-" + decimal(int64_t(end)) + "/" + decimal(int64_t(size)));
    response.setHeader("Content-Length", decimal(int64_t(length)));
    response.setStatus(206);
    response.finish();
    return true;
}

}  // namespace client
