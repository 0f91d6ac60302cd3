/*
 * Checks the way from a virtual path to a shared texture: files in a temporary directory are
 * mounted, loaded through registered formats and handed out by a TexturePool, or by a VexaMemo
 * that turns the records of a packed asset into render objects. Most checks compare object
 * identity and creation counts, because the point is that one path or record gives one object.
 * Background work sits in a task queue until a test runs it, so reloads happen at known moments.
 * Recording factories show what reached the renderer, and the captured log shows what was
 * reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "RenderTestUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/File.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/TextureResource.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/threads/ThreadPool.h"

namespace vorl {
namespace {

std::string png(int w, int h)
{
    return test::encodePng({w, h, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(w, h), {}, {}});
}

// A packed asset with `count` RGBA textures of 2×2, named t0, t1, ...
std::string vexaWithTextures(int count)
{
    ky::Ref<VexaResource> r(new VexaResource);
    for (int i = 0; i < count; ++i) {
        auto t = std::make_unique<VexaTexture>();
        t->name = "t" + std::to_string(i);
        t->data.format = TF_A8R8G8B8;
        // Widths differ on purpose: t0 is 2 wide, t1 is 3, so a test can tell from the width which
        // texture it was given.
        t->data.width = 2 + i;
        t->data.height = 2;
        t->data.mipCount = 1;
        // The size is worked out from the format and dimensions, so those must be set first; for
        // t0 it is 2 × 2 × 4 = 16 bytes.
        t->data.data.assign(size_t(t->data.dataSize(1)), uint8_t(i));
        r->textures.push_back(std::move(t));
    }
    std::vector<uint8_t> bytes = writeVexa(*r);
    return std::string(bytes.begin(), bytes.end());
}

// Shared set-up for the pool tests. The loader is a plain queue with no thread of its own: what is
// enqueued there waits until a test calls run().
struct PoolFixture : ::testing::Test {
    PoolFixture()
    {
        disk = new PosixFilesystem();
        disk->mount(root.path(), "/", true);
        settings = std::make_unique<SettingsCache>(disk, loader, false);
        resources = std::make_unique<ResourceSystemImpl>(disk, loader);
        pngs = std::make_unique<PngFormat>(&factory, settings.get());
        resources->registerFormat(".png", pngs.get());
        // Both spellings lead to the packed-asset format, so an upper-case file does find a loader
        // and any refusal comes from a later step.
        resources->registerFormat(".vexa", &vexa);
        resources->registerFormat(".VEXA", &vexa);
    }
    ~PoolFixture() override
    {
        // Queued tasks may still use the resource system or the settings, so they run before
        // either goes. The second run takes what the teardown itself may have queued, while the
        // disk and the formats still exist.
        loader.run();
        resources.reset();
        settings.reset();
        loader.run();
    }

    // Rewrites a file and lets the change take effect. The path must start with a slash, which is
    // cut off to get the name below the temporary root. The notification comes after the write, so
    // that a reload sees the new bytes.
    void change(const std::string& path, const std::string& bytes)
    {
        root.write(path.substr(1), bytes);
        disk->notifyChanged(path);
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        loader.run();
    }

    // Counts log lines containing the text, not occurrences, since the fixture was built.
    // Comparing with 1 shows both that a failure was reported and that it was not reported again.
    int errors(const std::string& text)
    {
        int n = 0;
        for (const std::string& l : log.lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

    // Members are destroyed from the bottom up, so the order matters: the directory outlives the
    // filesystem mounted on it, and the queue and the factory outlive what was built on them.
    test::TempDir root;
    test::LogCapture log;
    ky::ThreadSafeTaskQueue loader;
    ky::Ref<PosixFilesystem> disk;
    test::RecordingTextureFactory factory;
    std::unique_ptr<SettingsCache> settings;
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<PngFormat> pngs;
    VexaResourceFormat vexa{false};
};

TEST_F(PoolFixture, LoadsOncePerPathAndRemembersFailures)
{
    root.write("qv/a.png", png(4, 4));
    TexturePool pool(*resources, loader, &factory);
    ky::Ref<Texture> a = pool.getTexture("/qv/a.png");
    ASSERT_TRUE(a);
    // The pool hands back the same object, and the creation count of 1 shows that no second
    // texture was made and thrown away.
    EXPECT_EQ(pool.getTexture("/qv/a.png").get(), a.get());
    EXPECT_EQ(factory.createdCount(), 1);

    EXPECT_FALSE(pool.getTexture("/qv/missing.png"));
    // The second request is answered from the remembered failure, which is why one message is
    // logged for two calls.
    EXPECT_FALSE(pool.getTexture("/qv/missing.png"));
    EXPECT_EQ(errors("Failed to load texture resource /qv/missing.png"), 1);
}

TEST_F(PoolFixture, PackedAssetsGiveTheirFirstTexture)
{
    root.write("qv/two.vexa", vexaWithTextures(2));
    root.write("qv/none.vexa", vexaWithTextures(0));
    root.write("qv/UP.VEXA", vexaWithTextures(1));
    root.write("qv/textures/.vexa", vexaWithTextures(1));
    TexturePool pool(*resources, loader, &factory);

    ky::Ref<Texture> t = pool.getTexture("/qv/two.vexa");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width(), 2);  // t0, not t1
    // The cached resource keeps no pixels.
    ky::Ref<VexaResource> r = resources->fetchBlocking<VexaResource>("/qv/two.vexa", nullptr);
    // Fetching the path again from the same resource system shows the state in which the pool left
    // the packed asset after making its texture.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->textures.empty());

    // The file itself parses without error; having no first texture to give is a failure of its
    // own, with its own message.
    EXPECT_FALSE(pool.getTexture("/qv/none.vexa"));
    EXPECT_EQ(errors("TexturePool::fetchTextureBlocking: Failed loading /qv/none.vexa - Vexa file does not "
                     "contain textures."),
              1);
    // Upper case and a bare ".vexa" name take the texture-resource route,
    // where a packed asset is not a texture resource.
    EXPECT_FALSE(pool.getTexture("/qv/UP.VEXA"));
    EXPECT_EQ(errors("Failed to load texture resource /qv/UP.VEXA"), 1);
    EXPECT_FALSE(pool.getTexture("/qv/textures/.vexa"));
    EXPECT_EQ(errors("Failed to load texture resource /qv/textures/.vexa"), 1);
}

TEST_F(PoolFixture, ChangedFilesReloadInTheBackground)
{
    root.write("qv/a.png", png(4, 4));
    root.write("qv/p.vexa", vexaWithTextures(1));
    TexturePool pool(*resources, loader, &factory);
    ky::Ref<Texture> old = pool.getTexture("/qv/a.png");
    ky::Ref<Texture> oldVexa = pool.getTexture("/qv/p.vexa");
    ASSERT_TRUE(old && oldVexa);

    change("/qv/a.png", png(8, 2));
    // change() has already run the queue once; this further run covers tasks that the first ones
    // may have queued.
    loader.run();
    ky::Ref<Texture> fresh = pool.getTexture("/qv/a.png");
    ASSERT_TRUE(fresh);
    // A reload puts a new object in the pool and leaves the old one as it was. Code that keeps a
    // reference goes on with the 4-wide texture until it asks the pool again.
    EXPECT_NE(fresh.get(), old.get());
    EXPECT_EQ(fresh->width(), 8);
    EXPECT_EQ(old->width(), 4);  // still a valid texture for its holder

    change("/qv/p.vexa", vexaWithTextures(3));
    loader.run();
    // The first texture is 2 wide in both versions, so only identity can show the reload. Holding
    // oldVexa keeps its address from being reused, which would make the comparison meaningless.
    EXPECT_NE(pool.getTexture("/qv/p.vexa").get(), oldVexa.get());

    // A reload that fails keeps the texture served.
    change("/qv/a.png", "broken");
    loader.run();
    EXPECT_EQ(pool.getTexture("/qv/a.png").get(), fresh.get());

    // A failed path recovers when its file appears and changes.
    EXPECT_FALSE(pool.getTexture("/qv/late.png"));
    // A remembered failure is not final: the change notice for the path makes the pool try again.
    change("/qv/late.png", png(2, 2));
    loader.run();
    EXPECT_TRUE(pool.getTexture("/qv/late.png"));
}

// Holds the first load of one path until a task on the one-thread loader
// pool has asked the pool for another texture: a pool that kept its lock
// across the load would never let that task finish.
struct WaitingFormat : ResourceFormat {
    ky::Ref<Resource> load(File& file, ky::StringRange path, ChangeWatcher* watcher,
                           ky::Ref<Filesystem>* fs) override
    {
        // `during` is tested because calling an empty std::function throws. Other paths skip it,
        // so the nested request for other.png does not block in turn.
        if (path == ky::StringRange("/qv/slow.png") && during)
            during();
        return inner->load(file, path, watcher, fs);
    }
    // Not owned, and it must be set before the first load, which passes straight through to it.
    ResourceFormat* inner = nullptr;
    std::function<void()> during;
};

TEST_F(PoolFixture, ALoaderTaskMayAskWhileAnotherPathLoads)
{
    root.write("qv/slow.png", png(4, 4));
    root.write("qv/other.png", png(2, 2));
    // Declared before the system and the pool that are built on it, and so destroyed after them.
    ThreadPool oneThread(1, "QVLoaderPool");
    NullTextureFactory null;
    PngFormat plain(&null, nullptr);
    WaitingFormat waiting;
    waiting.inner = &plain;
    ResourceSystemImpl system(disk, oneThread);
    system.registerFormat(".png", &waiting);
    TexturePool pool(system, oneThread, &null);

    std::atomic<bool> otherLoaded{false};
    // Set once the pool exists, since it captures it, and before the first request. The slow load
    // has to run on the thread that asked: the single worker must be free to take the task this
    // callback waits for.
    waiting.during = [&] {
        std::promise<void> done;
        oneThread.enqueue([&] {
            // Stored before the promise is fulfilled, so the result is in place when the waiting
            // load goes on.
            otherLoaded = bool(pool.getTexture("/qv/other.png"));
            done.set_value();
        });
        done.get_future().wait();
    };
    EXPECT_TRUE(pool.getTexture("/qv/slow.png"));
    EXPECT_TRUE(otherLoaded.load());
}

TEST_F(PoolFixture, ManyThreadsOnePathOneLoad)
{
    root.write("qv/a.png", png(16, 16));
    TexturePool pool(*resources, loader, &factory);
    std::vector<std::thread> threads;
    // Each thread writes its own slot, so no lock is needed, and the joins make the results
    // visible here. The pointers are just compared, never followed.
    std::vector<Texture*> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[size_t(i)] = pool.getTexture("/qv/a.png").get(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(factory.createdCount(), 1);
    for (Texture* t : got)
        EXPECT_EQ(t, got[0]);
}

// Counts the make calls and keeps what buffers receive.
struct CountingMemo : VexaMemo {
    using VexaMemo::VexaMemo;
    ky::Ref<Texture> makeTexture(const VexaTexture& r) override
    {
        // Counted before the base class does the work, so an attempt that yields no texture counts
        // as well. A request answered from the memo does not come through here.
        ++textureMakes;
        return VexaMemo::makeTexture(r);
    }
    Material makeMaterial(const VexaMaterial& r) override
    {
        ++materialMakes;
        return VexaMemo::makeMaterial(r);
    }
    ky::Ref<Mesh> makeMesh(const VexaMesh& r) override
    {
        ++meshMakes;
        return VexaMemo::makeMesh(r);
    }
    int textureMakes = 0, materialMakes = 0, meshMakes = 0;
};

// Remembers the size of the last upload, with -1 meaning that none took place. The other methods
// are stubs that do nothing.
struct RecordingVertexBuffer : VertexBuffer {
    void setData(const void*, int64_t n) override { bytes = n; }
    void* map() override { return nullptr; }
    void* mapRange(int64_t, int64_t) override { return nullptr; }
    void unmap() override {}
    bool isMapped() override { return false; }
    void updateRange(int64_t, int64_t, const void*) override {}
    int64_t bytes = -1;
};

// Hands out recording buffers and keeps the vertex count last asked for, so a test can compare the
// size of a buffer with the data uploaded to it.
struct RecordingMeshFactory : NullMeshFactory {
    ky::Ref<VertexBuffer> createVertexBuffer(int32_t, int32_t count, int32_t, int32_t) override
    {
        lastCount = count;
        return ky::Ref<VertexBuffer>(new RecordingVertexBuffer);
    }
    int32_t lastCount = -1;
};

TEST_F(PoolFixture, MemoMakesEachRecordOnce)
{
    root.write("qv/other.vexa", vexaWithTextures(2));
    root.write("qv/pic.png", png(4, 4));
    ky::Ref<VexaResource> r(new VexaResource);
    auto addTexture = [&](std::string name, int32_t format, int32_t levels, size_t bytes) {
        auto t = std::make_unique<VexaTexture>();
        t->name = std::move(name);
        t->data.format = format;
        t->data.width = 8;
        t->data.height = 8;
        t->data.mipCount = levels;
        t->data.data.assign(bytes, 1);
        r->textures.push_back(std::move(t));
        // The raw pointer stays valid while the list grows, because the list moves the owning
        // pointers and not the records.
        return r->textures.back().get();
    };
    // That is 256 + 64 = 320 bytes, while all four levels would need 256 + 64 + 16 + 4 = 340.
    VexaTexture* own = addTexture("own", TF_A8R8G8B8, 4, 8 * 8 * 4 + 4 * 4 * 4);  // two of four levels
    // A record without pixels whose name is a path refers to another file, and the memo fetches it
    // by that name.
    VexaTexture* viaVexa = addTexture("/qv/other.vexa", TF_Invalid, 0, 0);
    VexaTexture* viaPng = addTexture("/qv/pic.png", TF_Invalid, 0, 0);
    VexaTexture* bareDot = addTexture("/qv/.vexa", TF_Invalid, 0, 0);
    VexaTexture* badFormat = addTexture("bad", 77, 1, 256);

    VexaMaterial material;
    material.shaderName = "unit";
    material.vectors = {{"a", {1, 2, 3, 4}}, {"b", {0, 0, 0, 1}}};
    material.textures = {{"Diffuse", own}, {"None", nullptr}};
    material.matrices = {{"m", {}}};

    // Position3 takes 12 bytes per vertex. The short buffer declares 120 bytes but has 50, and all
    // 50 are uploaded; the long one declares 24 and has 100, and 24 are uploaded. The smaller
    // figure wins both times. Format 99 has no stride, so no buffer is made.
    VexaVertexBuffer shortData{Position3, 10, std::vector<uint8_t>(50)};
    VexaVertexBuffer longData{Position3, 2, std::vector<uint8_t>(100)};
    VexaVertexBuffer badStride{99, 2, std::vector<uint8_t>(100)};
    VexaMesh mesh{&shortData, nullptr, {{"g", &material, 0, 1, 2}}};

    RecordingMeshFactory meshes;
    // Without a pool the memo makes textures itself and fetches referenced files through the
    // resource system.
    CountingMemo memo(&factory, &meshes, nullptr, resources.get(), "/qv/unit.vexa");
    ky::Ref<Texture> t = memo.getTexture(own);
    EXPECT_EQ(memo.getTexture(own).get(), t.get());
    EXPECT_EQ(memo.textureMakes, 1);
    auto* rec = static_cast<test::RecordingTexture*>(t.get());
    EXPECT_EQ(rec->levels.size(), 2u);  // only the levels the data holds
    EXPECT_EQ(rec->memoryCategory, kMemoryCategoryDefault);
    EXPECT_TRUE(log.contains("/qv/unit.vexa: texture own holds 2 of its 4 levels"));

    ky::Ref<Texture> fromVexa = memo.getTexture(viaVexa);
    ASSERT_TRUE(fromVexa);
    EXPECT_EQ(fromVexa->width(), 2);  // the other file's first texture
    // The resource system gives back its cached resource for a path, so the memo must have
    // returned that very texture.
    ky::Ref<TextureResource> pic = resources->fetchBlocking<TextureResource>("/qv/pic.png", nullptr);
    EXPECT_EQ(memo.getTexture(viaPng).get(), pic->texture.get());
    EXPECT_FALSE(memo.getTexture(bareDot));
    EXPECT_FALSE(memo.getTexture(badFormat));

    Material m = memo.getMaterial(&material);
    EXPECT_TRUE(m.isFrozen());
    EXPECT_EQ(memo.getMaterial(&material).get(), m.get());
    EXPECT_EQ(memo.materialMakes, 1);
    EXPECT_EQ(m->parameters().vectors.size(), 2u);
    EXPECT_EQ(m->parameters().textures.at("Diffuse").get(), t.get());
    // A parameter without a texture is kept as an entry, unlike the matrix below, which is dropped
    // with a message.
    EXPECT_EQ(m->parameters().textures.count("None"), 1u);
    EXPECT_TRUE(m->parameters().matrices.empty());
    EXPECT_TRUE(log.contains("/qv/unit.vexa: matrix parameters unimplemented"));

    ky::Ref<VertexBuffer> vb = memo.getVertexBuffer(&shortData);
    EXPECT_EQ(static_cast<RecordingVertexBuffer*>(vb.get())->bytes, 50);  // only its data
    EXPECT_EQ(meshes.lastCount, 10);
    EXPECT_EQ(static_cast<RecordingVertexBuffer*>(memo.getVertexBuffer(&longData).get())->bytes, 24);
    EXPECT_FALSE(memo.getVertexBuffer(&badStride));

    ky::Ref<Mesh> built = memo.getMesh(&mesh);
    EXPECT_EQ(memo.getMesh(&mesh).get(), built.get());
    EXPECT_EQ(memo.meshMakes, 1);
    // The mesh is built through the same memo, so it shares the vertex buffer asked for earlier.
    EXPECT_EQ(built->vertexBuffer().get(), vb.get());
    ASSERT_EQ(built->materialGroups()->size(), 1u);
    EXPECT_EQ((*built->materialGroups())[0].material.get(), m.get());

    // With a pool the memo asks the pool by name and never makes textures.
    TexturePool pool(*resources, loader, &factory);
    CountingMemo pooled(&factory, &meshes, &pool, resources.get());
    EXPECT_EQ(pooled.getTexture(viaPng).get(), pool.getTexture("/qv/pic.png").get());
    EXPECT_EQ(pooled.textureMakes, 0);
}

TEST(VexaExtensionTest, LastComponentAfterLeadingDots)
{
    // Slash, backslash and colon all end a directory part, and leading dots are passed over before
    // an extension is looked for. "..x.vexa" leaves "x.vexa", which has one; ".vexa" leaves
    // "vexa", which has none. Case matters.
    struct Case {
        const char* path;
        bool vexa;
    } cases[] = {{"/qv/a.vexa", true},        {"/qv/a.VEXA", false},    {"/qv/textures/.vexa", false},
                 {"/qv/..x.vexa", true},      {"c:a.vexa", true},       {"\\qv\\b.vexa", true},
                 {"/qv/a.vexa/b.png", false}, {"/qv/a.png.vexa", true}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(hasVexaExtension(c.path), c.vexa) << c.path;
}

}  // namespace
}  // namespace vorl

namespace vorl {
namespace {

// The headless server's set-up: the null renderer's factories behind the PNG
// and packed-asset formats, the pool and a memo making meshes.
TEST_F(PoolFixture, HeadlessContentLoadsThroughTheNullRenderer)
{
    ren::NullRenderer renderer;
    PngFormat headlessPng(renderer.getTextureFactory(), settings.get());
    VexaResourceFormat headlessVexa(false);
    ResourceSystemImpl system(disk, loader);
    system.registerFormat(".png", &headlessPng);
    system.registerFormat(".vexa", &headlessVexa);
    TexturePool pool(system, loader, renderer.getTextureFactory());

    root.write("qv/skin.png", png(64, 32));
    ky::Ref<VexaResource> asset(new VexaResource);
    auto t = std::make_unique<VexaTexture>();
    t->name = "/qv/skin.png";
    asset->textures.push_back(std::move(t));
    auto vb = std::make_unique<VexaVertexBuffer>();
    vb->format = Position3Normal3TexCoord2;
    vb->count = 3;
    // Three vertices of 12 + 12 + 8 = 32 bytes; the index data below is three indices of 2 bytes.
    vb->data.assign(96, 0);
    asset->vertexBuffers.push_back(std::move(vb));
    auto ib = std::make_unique<VexaIndexBuffer>();
    ib->format = IF_UInt16;
    ib->count = 3;
    ib->data.assign(6, 0);
    asset->indexBuffers.push_back(std::move(ib));
    auto mat = std::make_unique<VexaMaterial>();
    mat->shaderName = "unit";
    // Records refer to each other by raw pointer, so the texture is taken from the asset's list;
    // `t` is null after the move.
    mat->textures = {{"Diffuse", asset->textures[0].get()}};
    asset->materials.push_back(std::move(mat));
    auto mesh = std::make_unique<VexaMesh>();
    mesh->vertexBuffer = asset->vertexBuffers[0].get();
    mesh->indexBuffer = asset->indexBuffers[0].get();
    mesh->groups = {{"hull", asset->materials[0].get(), 0, 1, 2}};
    asset->meshes.push_back(std::move(mesh));
    std::vector<uint8_t> bytes = writeVexa(*asset);
    root.write("qv/unit.vexa", std::string(bytes.begin(), bytes.end()));

    ky::Ref<VexaResource> loaded = system.fetchBlocking<VexaResource>("/qv/unit.vexa", nullptr);
    ASSERT_TRUE(loaded);
    VexaMemo memo(renderer.getTextureFactory(), renderer.getMeshFactory(), &pool, &system, "/qv/unit.vexa");
    ky::Ref<Mesh> m = memo.getMesh(loaded->meshes[0].get());
    ASSERT_TRUE(m);
    const Material& material = (*m->materialGroups())[0].material;
    ASSERT_TRUE(material.isFrozen());
    ky::Ref<Texture> skin = material->parameters().textures.at("Diffuse");
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->width(), 64);
    // The memo took the texture from the pool, so the material and a direct request share one
    // object.
    EXPECT_EQ(skin.get(), pool.getTexture("/qv/skin.png").get());
    // The fixture's destructor runs the queue too late for this test: the system, pool and
    // renderer here are gone by then, and tasks left over might still use them.
    loader.run();
}

}  // namespace
}  // namespace vorl
