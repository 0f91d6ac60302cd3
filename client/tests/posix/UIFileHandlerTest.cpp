// The interface's file handlers over real files in a temp directory: paths,
// caching headers and 304s, the memory cache, ranges, content types and the
// error answers, with a sparse 4 GiB file among them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "UIKitRecords.h"
#include "client/ui/Dates.h"
#include "client/ui/FileHandlers.h"
#include "ky/Utf.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::SynchronousFileHandler;
using client::test::RecordedRequest;
using client::test::RecordedResponse;

// googletest builds a new fixture for each test, so the files, the mount and the captured log of
// one test are not seen by the next.
class UIFileHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs = vorl::createNativeFilesystem(false);
        fs->mount(dir.path(), "/", false);
    }
    // Writes the file with the given modification time (seconds since 1970).
    void write(const std::string& relative, const std::string& bytes, int64_t mtime = 1000000000)
    {
        // The time is set after the bytes, since writing them would move it to the present.
        dir.write(relative, bytes);
        setTime(relative, mtime);
    }
    void setTime(const std::string& relative, int64_t mtime)
    {
        // Access and modification time both get whole seconds. HTTP dates carry no fractions, so a
        // stray nanosecond part could upset the comparisons at the exact second.
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        // In a helper an ASSERT returns only from the helper: the test records the failure but
        // carries on.
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path(relative).c_str(), times, 0), 0);
    }
    // The response is returned as soon as readFile comes back, which works because
    // SynchronousFileHandler answers within the call. A handler that answered later would be left
    // with a dangling reference to the local response.
    RecordedResponse get(client::CoherentUtilProtocol& handler, const std::string& url,
                         const RecordedRequest& request = {})
    {
        RecordedResponse response;
        handler.readFile(ky::utf8ToUtf16(url), const_cast<RecordedRequest&>(request), response);
        return response;
    }

    // Members are destroyed in reverse order, so the fixture gives up its reference to the
    // filesystem before the directory beneath it goes.
    vorl::test::TempDir dir;
    ky::Ref<vorl::Filesystem> fs;
    vorl::test::LogCapture log;
};

TEST_F(UIFileHandler, UrlsSplitAndMapUnderTheRoot)
{
    const client::SplitUrl u = client::splitUrl("coui://ui/main/main.html?x=1#top");
    EXPECT_EQ(u.scheme, "coui");
    EXPECT_EQ(u.authority, "ui");
    EXPECT_EQ(u.path, "/main/main.html");
    EXPECT_EQ(u.query, "x=1");
    EXPECT_EQ(u.fragment, "top");

    // The authority becomes the first directory below the root: /ui/main/atlas + /icon_atlas +
    // /icon_atlas.html. Escapes are decoded before the path is judged, so %2e%2e is refused just
    // like a plain "..", in the authority as well. An encoded backslash, a zero byte and a
    // malformed escape are refused too.
    const struct {
        const char* root;
        const char* url;
        const char* path;  // null: refused
    } kCases[] = {
        {"", "coui://ui/main/main.html", "/ui/main/main.html"},
        {"/ui/main/atlas", "atlas://icon_atlas/icon_atlas.html", "/ui/main/atlas/icon_atlas/icon_atlas.html"},
        {"", "coui://ui/a%20b/c%2Ejs", "/ui/a b/c.js"},
        {"", "coui://ui/a/../../etc/passwd", nullptr},
        {"", "coui://ui/a/%2e%2e/%2E%2E/etc/passwd", nullptr},
        {"", "coui://%2e%2e/etc/passwd", nullptr},
        {"", "coui://ui/a%5c..%5cb", nullptr},
        {"", "coui://ui/a%00.html", nullptr},
        {"", "coui://ui/a%zz", nullptr},
        {"", "coui://ui/..hidden/x", "/ui/..hidden/x"},  // a name that only begins with dots
    };
    for (const auto& c : kCases) {
        std::string path;
        const bool ok = client::urlToVirtualPath(c.root, client::splitUrl(c.url), path);
        EXPECT_EQ(ok, c.path != nullptr) << c.url;
        if (ok && c.path) {
            EXPECT_EQ(path, c.path) << c.url;
        }
    }
}

TEST_F(UIFileHandler, ServesFilesWithTheirTypesAndRefusesWhatIsMissingOrOutside)
{
    write("ui/main/main.html", "<p>hi</p>");
    write("ui/main/app.js", "1;");
    write("secret.txt", "no");
    SynchronousFileHandler coui("coui", fs, "", true);
    // The query and the fragment take no part in finding the file.
    RecordedResponse page = get(coui, "coui://ui/main/main.html?q=1#f");
    EXPECT_EQ(page.finished, 1);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.text(), "<p>hi</p>");
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_EQ(page.header("Content-Length"), "9");
    // This is the default time of write(), 1000000000 seconds after 1970, as an HTTP date.
    EXPECT_EQ(page.header("Last-Modified"), "Sun, 09 Sep 2001 01:46:40 GMT");
    EXPECT_EQ(page.header("Cache-Control"), "no-cache, max-age=0, must-revalidate");
    EXPECT_EQ(page.header("Expires"), "Tue, 01 Jan 1980 1:00:00 GMT");
    EXPECT_EQ(get(coui, "coui://ui/main/app.js").header("Content-Type"), "text/javascript");

    RecordedResponse missing = get(coui, "coui://ui/main/none.html");
    EXPECT_EQ(missing.status, 404);
    // Error answers carry a body of one space rather than an empty one.
    EXPECT_EQ(missing.text(), " ");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=UTF-8");

    // A handler rooted below the top never reaches above its root.
    SynchronousFileHandler atlas("atlas", fs, "/ui", false);
    // The path main/../../secret.txt climbs from /ui to the top, where the file does exist. The
    // 404 therefore comes from the refusal and not from a missing file, and the log line gives the
    // URL still encoded, as it was asked for.
    RecordedResponse climbed = get(atlas, "atlas://main/%2e%2e/%2e%2e/secret.txt");
    EXPECT_EQ(climbed.status, 404);
    EXPECT_TRUE(log.contains("Refused atlas://main/%2e%2e/%2e%2e/secret.txt"));
    EXPECT_EQ(get(atlas, "atlas://main/main.html").text(), "<p>hi</p>");
}

TEST_F(UIFileHandler, ContentTypesByEnding)
{
    const struct {
        const char* path;
        const char* type;  // null: none
    } kTypes[] = {
        {"a.json", "application/json; charset=utf-8"}, {"a.html", "text/html"}, {"a.css", "text/css"},
        {"a.ttf", "application/x-font-ttf"}, {"a.txt", "text/plain; charset=UTF-8"}, {"a.webm", "video/webm"},
        {"a.png", "image/png"}, {"a.jpg", "image/jpg"}, {"a.svg", "image/svg+xml"}, {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"}, {"a.js", "text/javascript"}, {"a.JS", nullptr}, {"a.mp3", nullptr},
        {"a.htm", nullptr},
    };
    for (const auto& t : kTypes) {
        const char* type = client::CoherentUtilProtocol::contentTypeFor(t.path);
        // EXPECT_STREQ compares the contents and also accepts null on both sides, which the
        // endings without a type rely on. The match is case-sensitive: a.js has a type, a.JS has
        // none.
        EXPECT_STREQ(type, t.type) << t.path;
    }
}

TEST_F(UIFileHandler, IfModifiedSinceGives304UnlessCacheOffUncachedOrDisabled)
{
    write("ui/p.html", "page", 1000000000);
    // A file is unmodified when its time is not after the header's date: 01:46:40 against the same
    // second gives 304, against 01:46:39 the whole page. The lower-case header name in the next
    // request has to work too.
    const RecordedRequest same{{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:40 GMT"}};
    const RecordedRequest later{{"if-modified-since", "Mon, 10 Sep 2001 00:00:00 GMT"}};
    const RecordedRequest earlier{{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:39 GMT"}};
    const RecordedRequest leap{{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:60 GMT"}};
    SynchronousFileHandler coui("coui", fs, "", true);
    for (const RecordedRequest* r : {&same, &later}) {
        RecordedResponse hit = get(coui, "coui://ui/p.html", *r);
        EXPECT_EQ(hit.status, 304);
        EXPECT_EQ(hit.header("X-ClientCacheStatus"), "hit");
        EXPECT_EQ(hit.text(), " ");
        EXPECT_EQ(hit.finished, 1);
    }
    EXPECT_EQ(get(coui, "coui://ui/p.html", earlier).status, 200);
    // Second 60 of 01:46 is second 59: before the file's 01:46:40 + 20.
    write("ui/q.html", "page", 1000000019);
    EXPECT_EQ(get(coui, "coui://ui/q.html", leap).status, 304);
    // One second on, the file is newer than second 59. Were second 60 carried over into 01:47:00,
    // which is 1000000020, this would still be a 304.
    setTime("ui/q.html", 1000000020);
    EXPECT_EQ(get(coui, "coui://ui/q.html", leap).status, 200);

    // The uncached scheme: never 304, no-store, still from the memory cache.
    SynchronousFileHandler uncached("uncached", fs, "", true);
    RecordedResponse first = get(uncached, "uncached://ui/p.html", same);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Cache-Control"), "no-store, no-cache, max-age=0, must-revalidate");
    // Without this header the browser gets no date to send back in a later If-Modified-Since.
    EXPECT_FALSE(first.has("Last-Modified"));
    RecordedResponse second = get(uncached, "uncached://ui/p.html", same);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.header("X-MemoryCache"), "true");

    // A handler without the memory cache sends no caching headers at all.
    SynchronousFileHandler atlas("atlas", fs, "", false);
    // The date matches the file exactly, yet the answer is the whole page: this handler does not
    // act on If-Modified-Since.
    RecordedResponse whole = get(atlas, "atlas://ui/p.html", same);
    EXPECT_EQ(whole.status, 200);
    EXPECT_FALSE(whole.has("Cache-Control"));
    EXPECT_FALSE(whole.has("X-MemoryCacheSize"));

    // --disable-ui-cache.
    SynchronousFileHandler never("coui", fs, "", true);
    // The scheme and the request are those that gave 304 above, so the flag alone makes the
    // difference.
    never.neverNotModified = true;
    EXPECT_EQ(get(never, "coui://ui/p.html", same).status, 200);
}

TEST_F(UIFileHandler, TheMemoryCacheKeysOnTimeAndSizeAndKeepsItsCap)
{
    write("ui/a.css", "aaaa", 1000000000);
    SynchronousFileHandler coui("coui", fs, "", true);
    RecordedResponse first = get(coui, "coui://ui/a.css");
    // A miss leaves the header out instead of sending "false", so the tests check for its
    // presence.
    EXPECT_FALSE(first.has("X-MemoryCache"));
    // This header gives the total held in the cache, with the file just stored included.
    EXPECT_EQ(first.header("X-MemoryCacheSize"), "4");
    RecordedResponse again = get(coui, "coui://ui/a.css");
    EXPECT_EQ(again.header("X-MemoryCache"), "true");
    EXPECT_EQ(again.text(), "aaaa");
    EXPECT_EQ(again.header("Content-Type"), "text/css");

    // Rewritten within the same second: the size tells it apart.
    write("ui/a.css", "bbbbbb", 1000000000);
    RecordedResponse rewritten = get(coui, "coui://ui/a.css");
    EXPECT_FALSE(rewritten.has("X-MemoryCache"));
    EXPECT_EQ(rewritten.text(), "bbbbbb");
    // The total is 6 and not 4 + 6 = 10: the new contents replace the old entry for the path.
    EXPECT_EQ(rewritten.header("X-MemoryCacheSize"), "6");
    // Same size, a later time.
    write("ui/a.css", "cccccc", 1000000005);
    EXPECT_EQ(get(coui, "coui://ui/a.css").text(), "cccccc");
    EXPECT_EQ(coui.cachedFiles(), 1u);

    // A 4 MiB file is served but not cached; the size header is still sent.
    write("ui/big.webm", std::string(4u << 20, 'x'));
    RecordedResponse big = get(coui, "coui://ui/big.webm");
    EXPECT_EQ(big.body.size(), 4u << 20);
    // Still the 6 bytes of a.css: the big file neither entered the cache nor pushed anything out.
    EXPECT_EQ(big.header("X-MemoryCacheSize"), "6");
    EXPECT_FALSE(get(coui, "coui://ui/big.webm").has("X-MemoryCache"));

    // Twenty-three files of 3 MiB: the oldest leave, the total stays capped.
    const std::string three(3u << 20, 'y');
    // All the files are written before the first is requested; together they come to 69 MiB.
    for (int i = 0; i < 23; ++i)
        write("ui/f" + std::to_string(i) + ".png", three);
    for (int i = 0; i < 23; ++i)
        get(coui, "coui://ui/f" + std::to_string(i) + ".png");
    EXPECT_LE(coui.cachedBytes(), SynchronousFileHandler::kCacheCapacityBytes);
    // The order of these two checks matters. f0 is a miss, so asking for it loads it again and may
    // push other files out; f22, the newest, has to be checked first.
    EXPECT_EQ(get(coui, "coui://ui/f22.png").header("X-MemoryCache"), "true");
    EXPECT_FALSE(get(coui, "coui://ui/f0.png").has("X-MemoryCache"));
}

TEST_F(UIFileHandler, RangesFollowTheStandardInSlicesOfAtMostOneAndAHalfMiB)
{
    std::string bytes(3000000, '\0');
    // The pattern repeats every 251 bytes, so a slice read from the wrong offset differs unless it
    // is off by a multiple of 251. An error of 256 or 4096 bytes shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    write("ui/v.webm", bytes);
    SynchronousFileHandler atlas("atlas", fs, "", false);
    // An open range is cut to 1.5 MiB, 1572864 bytes: from 100 it ends at 100 + 1572864 - 1 =
    // 1572963, and the client has to ask again for the rest. An end beyond the file is pulled back
    // to 2999999. A well-formed range that selects no byte gives 416, while one that is malformed
    // or not supported is ignored and gets the whole file with 200.
    const struct {
        const char* range;
        int32_t status;
        int64_t first, last;  // the bytes answered (status 206)
    } kCases[] = {
        {"bytes=100-", 206, 100, 1572963},
        {"bytes=0-99", 206, 0, 99},
        {"bytes=-500", 206, 2999500, 2999999},     // the last 500 bytes
        {"bytes=2999990-4000000", 206, 2999990, 2999999},
        {"bytes=3000000-", 416, 0, 0},             // at the end
        {"bytes=5000000-5000001", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=0-10,20-30", 200, 0, 0},           // several ranges: the whole file
        {"items=0-10", 200, 0, 0},                 // not bytes: the whole file
        {"bytes=10", 200, 0, 0},
        {"bytes=9-3", 200, 0, 0},                  // backwards
        {"bytes=x-3", 200, 0, 0},
    };
    for (const auto& c : kCases) {
        RecordedResponse r = get(atlas, "atlas://ui/v.webm", RecordedRequest{{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.finished, 1) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) +
                                                     "/3000000")
                << c.range;
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
            EXPECT_EQ(r.header("Content-Type"), "video/webm");
            // Both ends of a range are inclusive, hence the + 1: 0-99 is 100 bytes.
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.last - c.first + 1));
            // EXPECT_TRUE on the comparison keeps a failure from printing up to 1.5 MiB of binary
            // text.
            EXPECT_TRUE(r.text() == bytes.substr(size_t(c.first), size_t(c.last - c.first + 1))) << c.range;
        } else if (c.status == 416) {
            EXPECT_EQ(r.header("Content-Range"), "bytes */3000000") << c.range;
            EXPECT_TRUE(r.body.empty());
        } else {
            EXPECT_EQ(r.body.size(), bytes.size()) << c.range;
        }
    }
    // The first line belongs to a header such as "items=0-10", the second to one that has the
    // prefix but no usable range after it, such as "bytes=10".
    EXPECT_TRUE(log.contains("Request has a 'Range' header but does not start with the 'bytes=' prefix!"));
    EXPECT_TRUE(log.contains("Request has a 'Range' header but does not specify a valid byte range!"));
}

TEST_F(UIFileHandler, FilesOfFourGiBAreRefusedWithoutBeingRead)
{
    // Sparse: four GiB of size, no blocks.
    dir.write("ui/huge.webm", "");
    // truncate extends the file without writing data. 4294967296 is 2^32, the first size that no
    // longer fits 32 unsigned bits.
    ASSERT_EQ(truncate(dir.path("ui/huge.webm").c_str(), 4294967296ll), 0);
    SynchronousFileHandler coui("coui", fs, "", true);
    // The limit is on the size of the file, not on the bytes asked for: even a range of ten bytes
    // is refused.
    for (const RecordedRequest& request : {RecordedRequest{}, RecordedRequest{{"Range", "bytes=0-9"}}}) {
        RecordedResponse r = get(coui, "coui://ui/huge.webm", request);
        EXPECT_EQ(r.status, 413);
        // The refusal ends in a failure signal in place of the finish signal that the 404 and 416
        // answers give.
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.finished, 0);
    }
    EXPECT_TRUE(log.contains("File size 4294967296 too large for Coherent response buffer, for file /ui/huge.webm"));
    // One byte less is served by range without reading the rest.
    ASSERT_EQ(truncate(dir.path("ui/huge.webm").c_str(), 4294967295ll), 0);
    RecordedResponse tail = get(coui, "coui://ui/huge.webm", RecordedRequest{{"Range", "bytes=-4"}});
    EXPECT_EQ(tail.status, 206);
    // The last four bytes start at 4294967295 - 4 = 4294967291. Such offsets are beyond a signed
    // 32-bit integer, so the range arithmetic and the seek need 64 bits.
    EXPECT_EQ(tail.header("Content-Range"), "bytes 4294967291-4294967294/4294967295");
    // The hole in the file reads back as zeros.
    EXPECT_EQ(tail.text(), std::string(4, '\0'));
}

TEST_F(UIFileHandler, WritesAreRefused)
{
    // The request counts its failures, so the test sees that it is answered exactly once and not
    // left waiting.
    struct Write : Coherent::UI::ResourceWriteRequest {
        void fail() override { ++failed; }
        int failed = 0;
    } request;
    SynchronousFileHandler coui("coui", fs, "", true);
    coui.writeFile(u"coui://ui/x.json", request);
    EXPECT_EQ(request.failed, 1);
    EXPECT_TRUE(log.contains("Can't write coui://ui/x.json. Coherent file writing is disabled."));
}

}  // namespace
