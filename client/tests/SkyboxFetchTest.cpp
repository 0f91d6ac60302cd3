// Skybox loads through a real spec library whose loader queue is a worker
// thread of its own, completing on a queue the test runs: back-to-back
// loads where only the newer one lands, cancels before and after the
// completion was posted, a missing file that falls back to the default
// path (loaded once in its place), and views that go while their load is
// out (ThreadSanitizer and AddressSanitizer watch these).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/effects/SkyboxSpec.h"
#include "client/game/ClientView.h"
#include "client/units/SpecFetch.h"
#include "ky/TaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr const char kFaces[] = R"({"right": "r.png", "left": "l.png", "front": "f.png", "back": "b.png",
    "bottom": "d.png", "top": "u.png"})";

class SkyboxFetch : public spec_test::SpecFixture {
protected:
    // With `watchFiles` the specs' folder is monitored: edits reach the
    // loads' change watchers.
    explicit SkyboxFetch(bool watchFiles = false) : SpecFixture(watchFiles)
    {
        threaded = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, loader, nullptr);
        write("/qv/sky/a.json", kFaces);
        write("/qv/sky/b.json", kFaces);
        write(client::ClientView::kDefaultSkyboxPath, kFaces);
        log.lines.clear();
    }
    ~SkyboxFetch() override
    {
        loader.waitUntilIdle();
        main.run();
        threaded.reset();
    }
    // Every load the loader has, then every completion it posted.
    void settle()
    {
        loader.waitUntilIdle();
        main.run();
    }
    std::unique_ptr<client::ClientView> makeView()
    {
        auto view = std::make_unique<client::ClientView>(0, nullptr, nullptr, profiler, nullptr, nullptr);
        view->specLib = threaded.get();
        view->mainQueue = &main;
        return view;
    }
    const vorl::SkyboxSpec* cached(const std::string& path) { return threaded->get<vorl::SkyboxSpec>(path); }

    vorl::WorkerThread loader{"SkyboxLoader"};
    ky::ThreadSafeTaskQueue main;
    std::unique_ptr<vorl::SpecLib> threaded;
    vorl::Profiler profiler;
};

TEST_F(SkyboxFetch, CancelledCompletionsNeverRunWhereverTheFetchWas)
{
    std::vector<std::string> completed;
    auto note = [&](const char* name) {
        return [&completed, name](const vorl::SkyboxSpec* s) { completed.push_back(std::string(name) + (s ? "" : " null")); };
    };
    // Cancelled before the load ran, after it posted its completion, and
    // not at all; one of a missing file.
    ky::Ref<vorl::SpecFetch> early = vorl::fetchSkyboxSpec(*threaded, "/qv/sky/a.json", note("early"), main, nullptr);
    early->cancel();
    ky::Ref<vorl::SpecFetch> posted = vorl::fetchSkyboxSpec(*threaded, "/qv/sky/a.json", note("posted"), main, nullptr);
    ky::Ref<vorl::SpecFetch> kept = vorl::fetchSkyboxSpec(*threaded, "/qv/sky/b.json", note("kept"), main, nullptr);
    ky::Ref<vorl::SpecFetch> missing = vorl::fetchSkyboxSpec(*threaded, "/qv/sky/none.json", note("missing"), main, nullptr);
    loader.waitUntilIdle();
    posted->cancel();
    main.run();
    EXPECT_EQ(completed, (std::vector<std::string>{"kept", "missing null"}));
    // Dropping the handle without cancelling still completes.
    vorl::fetchSkyboxSpec(*threaded, "/qv/sky/b.json", note("dropped"), main, nullptr);
    settle();
    EXPECT_EQ(completed.back(), "dropped");
}

TEST_F(SkyboxFetch, TheViewKeepsTheNewerOfTwoLoadsAndFallsBackToTheDefaultPath)
{
    std::unique_ptr<client::ClientView> view = makeView();
    view->setSkyboxSpec("/qv/sky/a.json");
    view->setSkyboxSpec("/qv/sky/b.json");
    EXPECT_TRUE(view->isSkyboxLoading());
    settle();
    EXPECT_FALSE(view->isSkyboxLoading());
    ASSERT_NE(cached("/qv/sky/b.json"), nullptr);
    EXPECT_EQ(view->getSkyboxSpec(), cached("/qv/sky/b.json"));

    // A missing file makes the default the view's path and loads it in its
    // place, without being asked again: the failure's completion starts
    // it, so it lands by the second round of loads and completions.
    view->setSkyboxSpec("/qv/sky/none.json");
    settle();
    settle();
    EXPECT_EQ(view->getSkyboxPath(), client::ClientView::kDefaultSkyboxPath);
    EXPECT_FALSE(view->isSkyboxLoading());
    EXPECT_EQ(view->getSkyboxSpec(), cached(client::ClientView::kDefaultSkyboxPath));
    view->loadSkybox();
    settle();
    EXPECT_EQ(view->getSkyboxSpec(), cached(client::ClientView::kDefaultSkyboxPath));
    // An empty path is the default's.
    view->setSkyboxSpec("");
    settle();
    EXPECT_EQ(view->getSkyboxSpec(), cached(client::ClientView::kDefaultSkyboxPath));
}

// A default that is missing as well is tried once after the failed path,
// then the view waits with what it had: no load after load.
TEST_F(SkyboxFetch, AMissingDefaultIsTriedOnceAndNotAgain)
{
    std::filesystem::remove(root.path() + client::ClientView::kDefaultSkyboxPath);
    std::unique_ptr<client::ClientView> view = makeView();
    view->setSkyboxSpec("/qv/sky/none.json");
    for (int round = 0; round < 3; ++round)
        settle();
    EXPECT_FALSE(view->isSkyboxLoading());
    EXPECT_EQ(view->getSkyboxSpec(), nullptr);
    EXPECT_EQ(view->getSkyboxPath(), client::ClientView::kDefaultSkyboxPath);
    EXPECT_EQ(log.count("skybox: could not load"), 2) << "the page's path, then the default, each once";
}

// Views that go while their loads run on the loader, or after their
// completions were posted: nothing reaches the freed views.
TEST_F(SkyboxFetch, ViewsThatGoTakeTheirLoadsWithThem)
{
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<client::ClientView> view = makeView();
        view->setSkyboxSpec(round % 2 ? "/qv/sky/a.json" : "/qv/sky/none.json");
        view->setSkyboxSpec("/qv/sky/b.json");
        if (round % 3 == 0)
            loader.waitUntilIdle();  // the completion is posted
        view.reset();
        main.run();
    }
    settle();
}

class SkyboxEdits : public SkyboxFetch {
protected:
    SkyboxEdits() : SkyboxFetch(true) {}
};

// Editing the skybox file while the game runs reloads it through the view's
// reload callback (on the main queue), and the reloaded spec lands; views
// that go between an edit and its reload hear nothing of it.
TEST_F(SkyboxEdits, AnEditedFileReloadsAndGoneViewsStopListening)
{
    std::unique_ptr<client::ClientView> view = makeView();
    view->setSkyboxSpec("/qv/sky/a.json");
    settle();
    const vorl::SkyboxSpec* before = view->getSkyboxSpec();
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(view->isSkyboxLoading());
    change("/qv/sky/a.json", R"({"right": "r2.png", "left": "l.png", "front": "f.png", "back": "b.png",
        "bottom": "d.png", "top": "u.png"})");
    // The library hears of the change on its loader and posts the watcher's
    // callback to the main queue; the reload it starts lands there too
    // (the set-aside spec stays valid, so the new one has another address).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((view->getSkyboxSpec() == before || view->isSkyboxLoading()) &&
           std::chrono::steady_clock::now() < deadline) {
        disk->update(0.004f);
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(view->getSkyboxSpec(), before) << "the edit reloaded the skybox";
    EXPECT_FALSE(view->isSkyboxLoading());
    EXPECT_EQ(view->getSkyboxSpec(), cached("/qv/sky/a.json"));
    EXPECT_EQ(view->getSkyboxPath(), "/qv/sky/a.json");

    for (int round = 0; round < 10; ++round) {
        std::unique_ptr<client::ClientView> other = makeView();
        other->setSkyboxSpec("/qv/sky/b.json");
        settle();
        change("/qv/sky/b.json", round % 2 ? kFaces : R"({"right": "x.png", "left": "l.png", "front": "f.png",
            "back": "b.png", "bottom": "d.png", "top": "u.png"})");
        if (round % 3 == 0)
            loader.waitUntilIdle();  // its reload is posted
        else if (round % 3 == 1) {
            loader.waitUntilIdle();
            main.run();  // its reload's load is out
        }
        other.reset();
        settle();
    }
}

}  // namespace
