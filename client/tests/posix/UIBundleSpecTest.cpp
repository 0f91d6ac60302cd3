// The "bundle" scheme over real files in a temp directory: boot.js and
// boot.css from /ui/boot.json with the locale's strings, entity tags and
// 304s, rebuilds after a change, and the paths and locale names it refuses.
// The "spec" scheme: specs as compact JSON with their base merged, loaded on
// a loader thread, cached until the library changes, and the paths it
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UIKitRecords.h"
#include "client/ui/BundleFileHandler.h"
#include "client/ui/SpecFileHandler.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/Utf.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/WorkerThread.h"
#include "vorl/tests/FsTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::BundleFileHandler;
using client::test::RecordedRequest;
using client::test::RecordedResponse;

// Asks two URL handlers for resources and checks the recorded answers, with real files in a
// temporary directory mounted as the root. UIBundle's tests read the response as soon as readFile
// returns; its script is put together from the boot list and the locale's strings, and built again
// once marked dirty. UISpecFiles adds a spec library, a loader thread and two task queues, and its
// answers may arrive later: the test thread then runs the main queue until the deferred response
// has finished or failed.
class UIBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs = vorl::createNativeFilesystem(false);
        fs->mount(dir.path(), "/", false);
        // The path with a leading ~ is optional: no such file is written, and the build must pass
        // over it, where a missing path without the mark fails the whole bundle.
        dir.write("ui/boot.json", R"({"i18n": {"fallbackLng": "en-US", "variable": "strings_of",
                                               "root": "/ui/loc"},
                                      "js": ["/ui/a.js", "~/ui/optional.js", "/ui/b.js"],
                                      "css": ["/ui/a.css"]})");
        dir.write("ui/a.js", "var a = 1;");
        dir.write("ui/b.js", "var b = 2;");
        dir.write("ui/a.css", "body { margin: 0 }");
        // Merged in name order: the later file's member wins.
        dir.write("ui/loc/en-US/1.json", R"({"hello": "Hello", "bye": "Bye"})");
        dir.write("ui/loc/en-US/2.json", R"({"bye": "Goodbye"})");
        dir.write("ui/loc/en-US/notes.txt", "not a locale file");
        dir.write("ui/loc/de-DE/main.json", R"({"hello": "Hallo"})");
        dir.write("ui/loc/de/main.json", R"({"bye": "Tschuess"})");
        dir.write("ui/loc/NO/main.json", R"({"hello": "Hei"})");
    }
    // Passes a URL to the handler and gives back the recorded answer. readFile takes a request
    // that is not const, while a default or temporary argument needs a const reference here, hence
    // the cast.
    RecordedResponse get(BundleFileHandler& handler, const std::string& url, const RecordedRequest& request = {})
    {
        RecordedResponse response;
        handler.readFile(ky::utf8ToUtf16(url), const_cast<RecordedRequest&>(request), response);
        return response;
    }

    vorl::test::TempDir dir;
    ky::Ref<vorl::Filesystem> fs;
    ky::ThreadSafeTaskQueue queue;
    vorl::test::LogCapture log;
};

TEST(UIBundleLocales, ALocaleReadsTheFallbackItselfAndItsLanguage)
{
    struct Case {
        const char* locale;
        std::vector<std::string> set;
    };
    // The fallback comes first, then the locale, then its language, with no name twice: en-US is
    // its own fallback and gives two names, and fr has no region to strip. nb-NO ends in its
    // region NO instead of nb, and de-de keeps its lower case.
    const Case kCases[] = {
        {"en-US", {"en-US", "en"}}, {"de-DE", {"en-US", "de-DE", "de"}}, {"nb-NO", {"en-US", "nb-NO", "NO"}},
        {"fr", {"en-US", "fr"}},    {"de-de", {"en-US", "de-de", "de"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(BundleFileHandler::localeSet("en-US", c.locale), c.set) << c.locale;
    for (const char* name : {"en-US", "pt_BR", "NO"})
        EXPECT_TRUE(BundleFileHandler::isLocaleName(name)) << name;
    // A locale's name is also the name of its directory below the strings' root, so separators and
    // dots must not pass.
    for (const char* name : {"", "..", "../x", "en/US", "en\\US", "de DE", "de.DE"})
        EXPECT_FALSE(BundleFileHandler::isLocaleName(name)) << name;
}

TEST_F(UIBundle, ScriptAndStyleAreBuiltFromTheListWithTheLocalesStrings)
{
    BundleFileHandler handler(*fs, queue, "de-DE");
    RecordedResponse js = get(handler, "bundle://boot/boot.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.finished, 1);
    EXPECT_EQ(js.header("Content-Type"), "text/javascript");
    const std::string text = js.text();
    const std::string head = "var strings_of = ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // A line feed inside a JSON string is written as an escape, so the first semicolon followed by
    // a real one ends the strings' statement, whatever the strings hold.
    const size_t end = text.find(";\n");
    ASSERT_NE(end, std::string::npos);
    const ky::Json data = ky::Json::parse(text.substr(head.size(), end - head.size()));
    EXPECT_EQ(data.get("locale").toString(), "de-DE");
    EXPECT_EQ(data.get("strings").get("en-US").get("hello").toString(), "Hello");
    EXPECT_EQ(data.get("strings").get("en-US").get("bye").toString(), "Goodbye");
    EXPECT_EQ(data.get("strings").get("de-DE").get("hello").toString(), "Hallo");
    EXPECT_EQ(data.get("strings").get("de").get("bye").toString(), "Tschuess");
    // The files follow, each ended by a line feed; the optional one is
    // missing and skipped.
    EXPECT_EQ(text.substr(end + 2), "var a = 1;\nvar b = 2;\n");

    RecordedResponse css = get(handler, "bundle://boot/boot.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Content-Type"), "text/css");
    EXPECT_EQ(css.text(), "body { margin: 0 }\n");

    // Its entity tag (the bytes' MD5) asks again cheaply.
    const std::string tag = js.header("ETag");
    ASSERT_EQ(tag.size(), 32u);
    EXPECT_EQ(get(handler, "bundle://boot/boot.js", RecordedRequest{{"ETag", tag}}).status, 304);
    EXPECT_EQ(get(handler, "bundle://boot/boot.js", RecordedRequest{{"ETag", "0123"}}).status, 200);
    // Without the cache: never 304.
    handler.neverNotModified = true;
    EXPECT_EQ(get(handler, "bundle://boot/boot.js", RecordedRequest{{"ETag", tag}}).status, 200);
    handler.neverNotModified = false;

    // Other names are not there.
    EXPECT_EQ(get(handler, "bundle://boot/other.js").status, 404);

    // After the mounts change the next request builds again.
    dir.write("ui/b.js", "var b = 3;");
    handler.markDirty();
    RecordedResponse again = get(handler, "bundle://boot/boot.js");
    EXPECT_NE(again.text().find("var b = 3;\n"), std::string::npos);
    EXPECT_NE(again.header("ETag"), tag);
    EXPECT_FALSE(handler.isDirty());
}

TEST_F(UIBundle, NorwegianReadsItsRegionsStrings)
{
    BundleFileHandler handler(*fs, queue, "nb-NO");
    const std::string text = get(handler, "bundle://boot/boot.js").text();
    EXPECT_NE(text.find(R"("NO":{"hello":"Hei"})"), std::string::npos) << text;
}

TEST_F(UIBundle, WhatLeavesTheContentOrIsMissingAnswers404AndIsTriedAgain)
{
    struct Case {
        const char* boot;
        const char* logged;
    };
    const Case kCases[] = {
        {R"({"js": ["/ui/../secret.js"]})", "Unable to find path: /ui/../secret.js"},
        {R"({"js": ["/ui/missing.js"]})", "Unable to find path: /ui/missing.js"},
        {R"({"i18n": {"root": "/ui/../loc"}})", "leaves the content"},
        {R"({"i18n": {"fallbackLng": "../en"}})", "Locale name \"../en\" refused"},
        {R"([1, 2])", "Expected object as root element of /ui/boot.json"},
        {R"({"js": [)", "The boot bundle could not be built"},
    };
    // This file does exist where /ui/../secret.js would lead, so the 404 shows that the path was
    // refused, not that nothing was there.
    dir.write("secret.js", "var secret;");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.boot);
        dir.write("ui/boot.json", c.boot);
        BundleFileHandler handler(*fs, queue, "en-US");
        RecordedResponse r = get(handler, "bundle://boot/boot.js");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.text().find("secret"), std::string::npos);
        EXPECT_TRUE(log.contains(c.logged));
        // A failed build leaves the handler dirty, which is why the mended list below is picked up
        // without a call to markDirty.
        EXPECT_TRUE(handler.isDirty());
        // Mended, the next request builds.
        dir.write("ui/boot.json", R"({"js": ["/ui/a.js"]})");
        EXPECT_EQ(get(handler, "bundle://boot/boot.js").text(), "var a = 1;\n");
    }
    // A locale name that is not one is skipped, not read.
    dir.write("ui/boot.json", R"({"i18n": {"root": "/ui/loc"}})");
    // Unlike a bad fallbackLng in the list, a bad locale given to the handler does not fail the
    // build.
    BundleFileHandler handler(*fs, queue, "../../etc");
    RecordedResponse r = get(handler, "bundle://boot/boot.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(log.contains("Locale name \"../../etc\" refused"));
}

// A response the handler may answer later: the deferred answer lands in
// `later`.
class LaterResponse final : public RecordedResponse {};
// Offers the handler a way to answer after readFile returns. What is answered at once is recorded
// in the object itself, what comes afterwards in the response held by later.
class DeferringResponse final : public RecordedResponse {
public:
    std::shared_ptr<Coherent::UI::ResourceResponse> defer() override { return later; }
    std::shared_ptr<LaterResponse> later = std::make_shared<LaterResponse>();
};

// Handlers are locals of the test bodies, so they are gone before TearDown destroys the library
// they read from.
class UISpecFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs = vorl::createNativeFilesystem(false);
        fs->mount(dir.path(), "/", false);
        dir.write("qv/units/base.json", R"({"health": 10, "name": "base"})");
        // Names its base, so the merged spec keeps its own name, tank, and takes health 10 from
        // the base.
        dir.write("qv/units/tank.json", R"({"base_spec": "/qv/units/base.json", "name": "tank"})");
        dir.write("qv/units/broken.json", R"({"name": )");
        lib = std::make_unique<vorl::SpecLib>(fs, nullptr, nullptr, nullptr, nullptr, changes, nullptr);
    }
    // The changes queue is run once while the library still exists and again after it is
    // destroyed, so tasks left by its destruction are run while the fixture is still whole.
    void TearDown() override
    {
        changes.run();
        lib.reset();
        changes.run();
    }
    // Answered now (a kit that cannot wait) or through the loader thread.
    RecordedResponse get(client::SpecFileHandler& handler, const std::string& url, bool deferred)
    {
        RecordedRequest request;
        // A plain RecordedResponse has no later response to hand out, so the answer must be in it
        // when readFile returns.
        if (!deferred) {
            RecordedResponse response;
            handler.readFile(ky::utf8ToUtf16(url), request, response);
            return response;
        }
        DeferringResponse response;
        handler.readFile(ky::utf8ToUtf16(url), request, response);
        if (response.finished || response.status != 200)
            return response;  // from the cache or refused
        // main is the queue the handler was built with, and running it here plays the main
        // thread's part while the loader works. The loop ends on a finish or on a failure, so a
        // load that fails does not hang the test.
        while (response.later->finished + response.later->failed == 0)
            main.run();
        // The kit's deferred answer is the same response: headers set
        // before the deferral stay.
        RecordedResponse out = *response.later;
        out.headers.insert(response.headers.begin(), response.headers.end());
        return out;
    }

    vorl::test::TempDir dir;
    ky::Ref<vorl::Filesystem> fs;
    ky::ThreadSafeTaskQueue changes, main;
    vorl::WorkerThread loader{"QVLoaderPool"};
    std::unique_ptr<vorl::SpecLib> lib;
    vorl::test::LogCapture log;
};

TEST_F(UISpecFiles, SpecsAreServedMergedAndCachedUntilTheLibraryChanges)
{
    client::SpecFileHandler handler(main, loader);
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "at once");
        handler.installSpecLib(lib.get());
        RecordedResponse tank = get(handler, "spec://qv/units/tank.json", deferred);
        EXPECT_EQ(tank.status, 200);
        EXPECT_EQ(tank.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(tank.header("Cache-Control"), "no-cache, max-age=0, must-revalidate");
        const ky::Json value = ky::Json::parse(tank.text());
        EXPECT_EQ(value.get("name").toString(), "tank");
        EXPECT_EQ(value.get("health").toNumber(0), 10);
        // One entry, for tank.json: the base that was merged into it is not counted.
        EXPECT_EQ(handler.cachedSpecs(), 1u);
        // A second request is answered from the cache, at once.
        DeferringResponse again;
        RecordedRequest request;
        // Nothing runs the main queue after this call, so a finished answer must have come from
        // within readFile itself.
        handler.readFile(u"spec://qv/units/tank.json", request, again);
        EXPECT_EQ(again.finished, 1);
        EXPECT_EQ(again.text(), tank.text());

        // The third URL leads back to a real spec and is still refused for its dots; encoded
        // slashes and backslashes are refused too.
        for (const char* url : {"spec://qv/units/missing.json", "spec://qv/units/broken.json",
                                "spec://qv/../qv/units/tank.json", "spec://qv/units%2F..%2F..%2Fx.json",
                                "spec://pa\\units\\tank.json"}) {
            SCOPED_TRACE(url);
            EXPECT_EQ(get(handler, url, deferred).status, 404);
        }
        // Another library: the cache goes, and nothing loads without one.
        handler.installSpecLib(nullptr);
        EXPECT_EQ(handler.cachedSpecs(), 0u);
        EXPECT_EQ(get(handler, "spec://qv/units/tank.json", deferred).status, 404);
    }
}

// Loads on the loader thread while the main thread swaps libraries: every
// request is answered once, from whichever library was in place.
TEST_F(UISpecFiles, LoadsRunWhileLibrariesSwap)
{
    // Built over the same files, so the expected answer is the same whichever library serves a
    // request.
    auto other = std::make_unique<vorl::SpecLib>(fs, nullptr, nullptr, nullptr, nullptr, changes, nullptr);
    client::SpecFileHandler handler(main, loader);
    handler.installSpecLib(lib.get());
    std::vector<std::unique_ptr<DeferringResponse>> responses;
    for (int i = 0; i < 64; ++i) {
        responses.push_back(std::make_unique<DeferringResponse>());
        RecordedRequest request;
        handler.readFile(u"spec://qv/units/tank.json", request, *responses.back());
        // After request 0 the other library goes in, after request 1 the first one again, and so
        // on; request 63 leaves the first installed. The swap follows the request at once, so a
        // load may still be under way when its library is replaced.
        handler.installSpecLib(i % 2 ? lib.get() : other.get());
    }
    for (auto& r : responses) {
        if (r->finished)
            continue;
        while (r->later->finished + r->later->failed == 0)
            main.run();
        // A swap must not lose a load: it finishes once instead of failing.
        EXPECT_EQ(r->later->finished, 1);
        EXPECT_EQ(ky::Json::parse(r->later->text()).get("name").toString(), "tank");
    }
    // The handler lets go of its library before other is destroyed. lib is left to TearDown, whose
    // runs of changes also take anything the end of other queues.
    handler.installSpecLib(nullptr);
    changes.run();
    other.reset();
}

}  // namespace
