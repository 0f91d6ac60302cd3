/*
 * Checks how resources are loaded, shared, reloaded after a change, cancelled and released, using
 * real files in a temporary directory. The fixture replaces thread pools with two queues that run
 * only when drained: loader.run() performs queued loads and change callbacks, and deliveries.run()
 * performs fetch callbacks. A test can therefore look at the state between request, load and
 * delivery. A blocking fetch needs neither queue and loads on the calling thread. TextFormat
 * counts its loads, which is how the tests tell a cached result from a new load, and a few tests
 * use real threads where waiting itself is under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FsTestUtil.h"
#include "ThreadTestUtil.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/resources/Resource.h"
#include "vorl/resources/ResourceFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

using vorl::ChangeWatcher;
using vorl::Resource;
using vorl::ResourceFetch;
using vorl::ResourceSystemImpl;
using vorl::test::LogCapture;
using vorl::test::TempDir;

struct TextResource : Resource {
    explicit TextResource(std::string text) : text(std::move(text)) {}
    std::string text;
};

// A second type, so that a fetch for one type can meet a resource of another.
struct OtherResource : Resource {};

std::string readAll(vorl::File& file)
{
    std::string out(size_t(file.size()), '\0');
    // Cut to the number of bytes read, so a short read leaves no trailing zero bytes.
    out.resize(size_t(file.read(out.data(), int64_t(out.size()))));
    return out;
}

// Reads the file as text. `during` runs inside load, with no system lock held,
// as a real format's nested fetches would.
struct TextFormat : vorl::ResourceFormat {
    ky::Ref<Resource> load(vorl::File& file, ky::StringRange path, ChangeWatcher*, ky::Ref<vorl::Filesystem>*) override
    {
        // Counted before anything can fail or call out, so failed loads count too and `during`
        // sees its own load in the number.
        ++loads;
        std::string text = readAll(file);
        // The text has been read by now, so a file changed inside `during` leaves this load with
        // the old content.
        if (during)
            during(path.toString());
        // The file's content chooses the outcome: "throw" fails by exception, "null" by returning
        // nothing, and other text succeeds.
        if (text == "throw")
            throw std::runtime_error("malformed content");
        if (text == "null")
            return nullptr;
        return new TextResource(text);
    }
    // Atomic because some tests load from threads of their own.
    std::atomic<int> loads{0};
    std::function<void(const std::string&)> during;
};

struct OtherFormat : vorl::ResourceFormat {
    ky::Ref<Resource> load(vorl::File&, ky::StringRange, ChangeWatcher*, ky::Ref<vorl::Filesystem>*) override
    {
        return new OtherResource;
    }
};

std::string textOf(const ky::Ref<Resource>& r)
{
    auto* t = dynamic_cast<TextResource*>(r.get());
    return t ? t->text : "<none>";
}

// The system uses the queues, the filesystem and the two formats, so it is declared after them and
// is destroyed before them.
struct ResourceFixture : ::testing::Test {
    ResourceFixture()
    {
        disk = new vorl::PosixFilesystem();
        // Monitored, so that opening registers watchers; change reports are
        // read only inside update, which the fixture calls itself.
        disk->mount(root.path(), "/", true);
        system = std::make_unique<ResourceSystemImpl>(disk, loader);
        system->registerFormat(".txt", &text);
        system->registerFormat(".other", &other);
    }
    ~ResourceFixture() override
    {
        // Work still queued runs while the system exists. The last loader.run() then drains
        // whatever is left on the loader queue once the system has been destroyed.
        loader.run();
        deliveries.run();
        system.reset();
        loader.run();
    }

    // Rewrites the file and lets the filesystem report it; the block's change
    // callback (and what it posts) runs on the loader queue.
    void change(const std::string& path, const std::string& bytes)
    {
        // The directory wants a relative name, so "/c.txt" is written as "c.txt", while the
        // filesystem is told the full path.
        root.write(path.substr(1), bytes);
        disk->notifyChanged(path);
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        // Change callbacks have run by the time this returns. When called from inside a load, it
        // runs the loader queue again from within the running task.
        loader.run();
    }

    // Loads on the calling thread if needed. Each call looks the block up again by path, so it
    // also shows what the system still remembers.
    ky::Ref<Resource> fetch(const std::string& path, ky::RefNoCount<ChangeWatcher> watcher = nullptr)
    {
        return system->getControlBlock(path)->fetchBlocking(nullptr, watcher);
    }

    // The count is captured by reference and must outlive the watcher. It goes up when the loader
    // queue runs, not at the moment of the change.
    ky::Ref<ChangeWatcher> counter(int& calls) { return new ChangeWatcher([&calls] { ++calls; }, loader); }

    TempDir root;
    ky::ThreadSafeTaskQueue loader;      // the loader pool, drained by the test thread
    ky::ThreadSafeTaskQueue deliveries;  // where fetch callbacks run
    ky::Ref<vorl::PosixFilesystem> disk;
    TextFormat text;
    OtherFormat other;
    std::unique_ptr<ResourceSystemImpl> system;
};

TEST_F(ResourceFixture, ExtensionPicksTheFormat)
{
    struct Case {
        const char* path;
        bool known;
    };
    // Only the end of the last path component counts: "/x.tar.txt" is a .txt, and the dot in
    // "/dir.other/" plays no part. A name that is nothing but ".txt" has no extension, and case
    // matters, so "/X.TXT" is unknown.
    const Case cases[] = {
        {"/qv/units/tank.txt", true},   {"/a/b.txt/name", false}, {"/a/.txt", false},
        {"/x.tar.txt", true},           {"/X.TXT", false},        {"/a/b/readme", false},
        {"/dir.other/x.txt", true},
    };
    for (const Case& c : cases) {
        root.write(std::string(c.path).substr(1), "body");
        EXPECT_EQ(system->findFormat(c.path) != nullptr, c.known) << c.path;
        // A new capture for each case, so a message logged for one path cannot satisfy the check
        // for another.
        LogCapture log;
        ky::Ref<Resource> r = fetch(c.path);
        EXPECT_EQ(textOf(r), c.known ? "body" : "<none>") << c.path;
        EXPECT_EQ(log.contains(std::string("unknown resource format: ") + c.path), !c.known) << c.path;
    }
}

TEST_F(ResourceFixture, RegistrationKeepsTheFirstFormatAndUnregisterRemovesIt)
{
    OtherFormat second;
    // The extension is taken, so this call changes nothing and lookups still find the fixture's
    // format.
    system->registerFormat(".txt", &second);
    EXPECT_EQ(system->findFormat("/a.txt"), &text);
    system->unregisterFormat(".txt", &second);  // the format argument is not consulted
    EXPECT_EQ(system->findFormat("/a.txt"), nullptr);
    // Removing an extension that was never registered is allowed and leaves the others in place.
    system->unregisterFormat(".none", nullptr);
    EXPECT_EQ(system->findFormat("/a.other"), &other);

    {
        vorl::ResourceFormatRegistration reg(*system, ".reg", std::make_unique<OtherFormat>());
        EXPECT_EQ(system->findFormat("/a.reg"), reg.format());
        // The registration moves along with its format, and the lookup finds the same object under
        // its new owner.
        vorl::ResourceFormatRegistration moved = std::move(reg);
        EXPECT_EQ(system->findFormat("/a.reg"), moved.format());
        // The temporary is emptied by the move, so its destruction at the end of this statement
        // must not remove ".reg2" again.
        moved = vorl::ResourceFormatRegistration(*system, ".reg2", std::make_unique<OtherFormat>());
        EXPECT_EQ(system->findFormat("/a.reg"), nullptr);  // released on reassignment
        EXPECT_NE(system->findFormat("/a.reg2"), nullptr);
    }
    EXPECT_EQ(system->findFormat("/a.reg2"), nullptr);
}

TEST_F(ResourceFixture, UnknownFormatFailsEveryFetchIncludingQueuedOnes)
{
    root.write("a/b/readme", "text");
    LogCapture log;
    int nulls = 0;
    auto block = system->getControlBlock("/a/b/readme");
    std::vector<ky::Ref<ResourceFetch>> fetches;
    for (int i = 0; i < 2; ++i)
        fetches.push_back(block->fetchAsync(nullptr, [&](ky::RefNoCount<Resource> r) { nulls += !r; }, deliveries,
                                            nullptr));
    loader.run();
    // The load has already failed, and the block answers from that without trying or logging
    // again.
    EXPECT_FALSE(block->fetchBlocking(nullptr, nullptr));
    deliveries.run();
    EXPECT_EQ(nulls, 2);
    int lines = 0;
    // Counted by hand because contains() could not tell one message from three.
    for (const std::string& l : log.lines)
        lines += l.find("unknown resource format: /a/b/readme") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST_F(ResourceFixture, AsyncFetchesShareOneLoadAndNeverCallBackInline)
{
    root.write("u.txt", "unit");
    auto block = system->getControlBlock("/u.txt");
    std::vector<Resource*> got;
    auto cb = [&](ky::RefNoCount<Resource> r) { got.push_back(r.get()); };
    std::vector<ky::Ref<ResourceFetch>> fetches;
    for (int i = 0; i < 3; ++i)
        fetches.push_back(block->fetchAsync(nullptr, cb, deliveries, nullptr));
    // Asking only queues work; nothing is read until the loader queue runs.
    EXPECT_EQ(text.loads, 0);
    loader.run();
    EXPECT_EQ(text.loads, 1);
    // The load is complete, yet the callbacks wait for their own queue.
    EXPECT_TRUE(got.empty());
    deliveries.run();
    ASSERT_EQ(got.size(), 3u);
    // Equal pointers show that the three callers got one shared object and not three equal copies.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[1], got[2]);
    EXPECT_EQ(textOf(got[0]), "unit");

    // Loaded already: still delivered later, on the queue.
    ky::Ref<ResourceFetch> late = block->fetchAsync(nullptr, cb, deliveries, nullptr);
    EXPECT_EQ(got.size(), 3u);
    deliveries.run();
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], got[0]);
    EXPECT_EQ(text.loads, 1);
}

TEST_F(ResourceFixture, ChangeDuringLoadLoadsAgainBeforeServing)
{
    root.write("c.txt", "first");
    text.during = [&](const std::string&) {
        // Limited to the first load, since otherwise each reload would change the file again. Load
        // 1 has read "first" when the file becomes "second"; the block sees it is out of date, and
        // load 2 reads "second".
        if (text.loads == 1)
            change("/c.txt", "second");  // runs the block's change callback mid-load
    };
    int calls = 0;
    auto block = system->getControlBlock("/c.txt");
    // The callback counts only a delivery of "second", so serving the outdated text would leave
    // calls at 0.
    ky::Ref<ResourceFetch> f = block->fetchAsync(
        nullptr, [&](ky::RefNoCount<Resource> r) { calls += textOf(r.get()) == "second"; }, deliveries, nullptr);
    loader.run();
    EXPECT_EQ(text.loads, 2);
    deliveries.run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(textOf(fetch("/c.txt")), "second");
}

TEST_F(ResourceFixture, ChangeAfterLoadTellsEachWatcherOnceAndReloadsLazily)
{
    root.write("w.txt", "old");
    int a = 0, b = 0;
    auto wa = counter(a), wb = counter(b);
    ky::Ref<Resource> held = fetch("/w.txt", wa);
    // getCurrent takes a watcher as well, so one is registered through each of the two calls.
    system->getControlBlock("/w.txt")->getCurrent(nullptr, wb);
    EXPECT_EQ(textOf(system->getControlBlock("/w.txt")->getCurrent(nullptr, nullptr)), "old");

    change("/w.txt", "new");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // The outdated resource is no longer offered, though a caller who already has it keeps it
    // intact.
    EXPECT_FALSE(system->getControlBlock("/w.txt")->getCurrent(nullptr, nullptr));
    EXPECT_EQ(text.loads, 1);  // nothing loads until asked
    EXPECT_EQ(textOf(held), "old");

    change("/w.txt", "newer");  // spent watchers hear nothing more
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(textOf(fetch("/w.txt")), "newer");
    // One load for "old" and one for "newer": the content "new" was replaced before it was asked
    // for and was never loaded.
    EXPECT_EQ(text.loads, 2);
}

TEST_F(ResourceFixture, MissingFileFailsUntilItAppears)
{
    EXPECT_FALSE(fetch("/late.txt"));
    // The file could not be opened, so the format was not called at all.
    EXPECT_EQ(text.loads, 0);
    change("/late.txt", "here");  // the watcher handed to open hears of it
    EXPECT_EQ(textOf(fetch("/late.txt")), "here");
}

TEST_F(ResourceFixture, FailingLoadsReleaseEveryoneAndStayFailedUntilAChange)
{
    struct Case {
        const char* path;
        const char* bytes;
        const char* logged;
    };
    // Three ways to fail: the format throws, the filesystem rejects the path, and the format
    // returns null. The relative path has no bytes because no file is written for it.
    const Case cases[] = {
        {"/bad.txt", "throw", "Error loading resource \"/bad.txt\": malformed content"},
        {"relative.txt", nullptr, "Error loading resource \"relative.txt\": "},  // the filesystem refuses it
        {"/empty.txt", "null", nullptr},
    };
    for (const Case& c : cases) {
        if (c.bytes)
            root.write(std::string(c.path).substr(1), c.bytes);
        LogCapture log;
        auto block = system->getControlBlock(c.path);
        int nulls = 0;
        ky::Ref<ResourceFetch> f =
            block->fetchAsync(nullptr, [&](ky::RefNoCount<Resource> r) { nulls += !r; }, deliveries, nullptr);
        loader.run();
        deliveries.run();
        EXPECT_EQ(nulls, 1) << c.path;
        // Noted before the second fetch, which must be answered from the remembered failure and
        // leave the number as it is.
        int loads = text.loads;
        EXPECT_FALSE(block->fetchBlocking(nullptr, nullptr)) << c.path;  // at once, no new attempt
        EXPECT_EQ(text.loads, loads) << c.path;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.path;
        }
    }
    // A change to the file clears the failure, so the next fetch tries again.
    change("/bad.txt", "fixed");
    EXPECT_EQ(textOf(fetch("/bad.txt")), "fixed");
}

TEST_F(ResourceFixture, ValidatorRejectsOtherTypesWithoutDroppingThem)
{
    root.write("m.other", "x");
    EXPECT_FALSE(system->fetchBlocking<TextResource>("/m.other", nullptr));
    ky::Ref<OtherResource> o = system->fetchBlocking<OtherResource>("/m.other", nullptr);
    EXPECT_TRUE(o);
    // Getting the same object back shows that the mismatched request above neither discarded nor
    // reloaded it.
    EXPECT_EQ(system->fetchBlocking<OtherResource>("/m.other", nullptr), o);

    OtherResource* typed = nullptr;
    bool called = false;
    bool gotNull = false;
    ky::Ref<ResourceFetch> f = system->fetchAsync<TextResource>(
        "/m.other",
        [&](ky::RefNoCount<TextResource> r) {
            called = true;
            gotNull = !r;
        },
        deliveries, nullptr);
    ky::Ref<ResourceFetch> g = system->fetchAsync<OtherResource>(
        "/m.other", [&](ky::RefNoCount<OtherResource> r) { typed = r.get(); }, deliveries, nullptr);
    // The loader queue is not needed, because the resource is loaded and both results are already
    // waiting for delivery.
    deliveries.run();
    // Checked apart from gotNull: a fetch of the wrong type must still call back, with null, and
    // not stay silent.
    EXPECT_TRUE(called);
    EXPECT_TRUE(gotNull);
    EXPECT_EQ(typed, o.get());
}

TEST_F(ResourceFixture, CancelBeforeDeliveryMeansNoCallback)
{
    root.write("k.txt", "k");
    int calls = 0;
    ky::Ref<ResourceFetch> f = system->getControlBlock("/k.txt")->fetchAsync(
        nullptr, [&](ky::RefNoCount<Resource>) { ++calls; }, deliveries, nullptr);
    // Cancelled while the load is still queued; draining both queues afterwards must not bring the
    // callback back.
    f->cancel();
    loader.run();
    deliveries.run();
    EXPECT_EQ(calls, 0);
    // Cancelled after completion but before delivery: still nothing.
    ky::Ref<ResourceFetch> g = system->getControlBlock("/k.txt")->fetchAsync(
        nullptr, [&](ky::RefNoCount<Resource>) { ++calls; }, deliveries, nullptr);
    g->cancel();
    deliveries.run();
    EXPECT_EQ(calls, 0);
}

TEST_F(ResourceFixture, CancelWaitsForARunningCallback)
{
    root.write("r.txt", "r");
    // Loaded beforehand, so the fetch below has only its delivery left to do.
    fetch("/r.txt");
    // A real thread is needed here: the callback has to be running while another thread cancels.
    vorl::ThreadPool pool(1, "ResTestDelivery");
    vorl::test::Gate started, proceed;
    std::atomic<bool> returned{false};
    ky::Ref<ResourceFetch> f = system->getControlBlock("/r.txt")->fetchAsync(
        nullptr,
        [&](ky::RefNoCount<Resource>) {
            started.open();
            proceed.wait();
            returned = true;
        },
        pool, nullptr);
    // From here on the callback is known to have begun and to be held at the second gate.
    started.wait();
    bool returnedWhenCancelReturned = false;
    std::thread canceller([&] {
        f->cancel();
        // Read straight after cancel() returns. Whether the callback ends before or during the
        // cancel, it must have finished by now, so the value has to be true.
        returnedWhenCancelReturned = returned;
    });
    proceed.open();
    // The join makes the plain bool written by the other thread ready to read.
    canceller.join();
    EXPECT_TRUE(returnedWhenCancelReturned);
}

TEST_F(ResourceFixture, BlockingFetchersOnManyThreadsShareOneLoad)
{
    root.write("s.txt", "shared");
    vorl::test::Gate inLoad, release;
    // Holds the load open until `release`, so that other threads can arrive while it is under way.
    text.during = [&](const std::string&) {
        inLoad.open();
        release.wait();
    };
    // Sized up front with one slot for each thread, so the threads write without a lock and the
    // vector never moves.
    std::vector<Resource*> seen(4, nullptr);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { seen[0] = fetch("/s.txt").get(); });
    inLoad.wait();  // the first thread is loading; the others find it so
    // The index is captured by value, since the loop variable changes while the threads run.
    // Whether a thread arrives during the load or after it, no second load may start.
    for (int i = 1; i < 4; ++i)
        threads.emplace_back([&, i] { seen[size_t(i)] = fetch("/s.txt").get(); });
    release.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(text.loads, 1);
    for (Resource* r : seen)
        EXPECT_EQ(r, seen[0]);
    EXPECT_EQ(textOf(seen[0]), "shared");
}

TEST_F(ResourceFixture, FormatsMayFetchOtherPathsButNotTheirOwn)
{
    root.write("outer.txt", "outer");
    root.write("inner.txt", "inner");
    std::string nested;
    LogCapture log;
    text.during = [&](const std::string& path) {
        // The hook also runs for the nested load of inner.txt, and this check keeps it from
        // fetching again there.
        if (path == "/outer.txt") {
            nested = textOf(fetch("/inner.txt"));
            // Asking for the path being loaded gives null at once and logs a message, where
            // waiting would never end.
            EXPECT_FALSE(fetch("/outer.txt"));  // would wait for itself
        }
    };
    // inner's own asynchronous load is queued behind outer's: outer's format
    // loads it on the loader thread itself and the queued task finds it done.
    int delivered = 0;
    auto fo = system->getControlBlock("/outer.txt")->fetchAsync(
        nullptr, [&](ky::RefNoCount<Resource> r) { delivered += textOf(r.get()) == "outer"; }, deliveries, nullptr);
    auto fi = system->getControlBlock("/inner.txt")->fetchAsync(
        nullptr, [&](ky::RefNoCount<Resource> r) { delivered += textOf(r.get()) == "inner"; }, deliveries, nullptr);
    loader.run();
    deliveries.run();
    EXPECT_EQ(nested, "inner");
    EXPECT_EQ(delivered, 2);
    // One load for each file; the refused request for outer.txt did not reach the format.
    EXPECT_EQ(text.loads, 2);
    EXPECT_TRUE(log.contains("resource requested while it is loading on the same thread: /outer.txt"));
}

TEST_F(ResourceFixture, ReleaseUnusedDropsOnlySoleOwnedLoadedBlocks)
{
    root.write("held.txt", "h");
    root.write("free.txt", "f");
    root.write("watched.txt", "w");
    // Three loaded blocks in different states: one whose resource is held outside, one with no
    // other user, and one with a registered watcher.
    ky::Ref<Resource> held = fetch("/held.txt");
    fetch("/free.txt");
    int calls = 0;
    auto w = counter(calls);
    fetch("/watched.txt", w);
    // Getting a block does not load it. With the reference dropped, this one is known to the
    // system but has nothing loaded.
    ky::Ref<vorl::ResourceControlBlock> never = system->getControlBlock("/never.txt");
    never = nullptr;
    int loads = text.loads;

    system->releaseUnused();
    // Blocks that stayed still hold their resource: fetching loads nothing.
    EXPECT_EQ(fetch("/held.txt"), held);
    EXPECT_EQ(textOf(fetch("/watched.txt")), "w");
    EXPECT_EQ(text.loads, loads);
    EXPECT_EQ(textOf(fetch("/free.txt")), "f");  // dropped: loaded afresh
    EXPECT_EQ(text.loads, loads + 1);

    // releaseAll forgets everything; a holder keeps its resource.
    system->releaseAll();
    EXPECT_EQ(textOf(held), "h");
    // The system has no memory of the path now, so it loads a second copy even though `held` still
    // has the first.
    EXPECT_EQ(textOf(fetch("/held.txt")), "h");
    // One load for free.txt after releaseUnused and one for held.txt after releaseAll.
    EXPECT_EQ(text.loads, loads + 2);
}

TEST_F(ResourceFixture, QueuedLoadOutlivingTheSystemLoadsNothing)
{
    root.write("q.txt", "q");
    bool called = false;
    // Starts as a non-null marker that is never followed, so a null delivered by the callback
    // differs from the starting value.
    Resource* got = reinterpret_cast<Resource*>(1);
    ky::Ref<ResourceFetch> f = system->getControlBlock("/q.txt")->fetchAsync(
        nullptr,
        [&](ky::RefNoCount<Resource> r) {
            called = true;
            got = r.get();
        },
        deliveries, nullptr);
    // The load is still queued when the system goes. Its task must notice that, skip the format
    // and deliver null, so that the requester is not left waiting.
    system.reset();
    loader.run();
    deliveries.run();
    EXPECT_TRUE(called);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(text.loads, 0);
}

}  // namespace
