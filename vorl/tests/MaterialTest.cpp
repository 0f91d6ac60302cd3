/*
 * Follows material handles through their life: created unfrozen, edited, frozen into a shared
 * object and bound to shader slots. Freezing looks for a frozen object with equal content and
 * adopts it, so frozen handles can be compared by pointer. Editing a frozen or shared object has
 * to leave the other holders untouched, and thus goes to a copy. The table of frozen objects and
 * the short list of recent sources are shared by the whole process, which is why leftovers of one
 * test can be met by the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "vorl/render/NullResources.h"
#include "vorl/render/ParameterLayout.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/resources/Material.h"

namespace vorl {
namespace {

// Each test uses shader names of its own: frozen materials are process-wide.
Material make(const std::string& shader, float x)
{
    // Materials made with the same arguments have equal content but separate data objects, which
    // is what the freezing tests need.
    Material m = MaterialData::create(shader);
    m.setVector("color", {x, 0, 0, 1});
    return m;
}

TEST(MaterialTest, EqualMaterialsFreezeToOneObject)
{
    Material a = make("freeze_equal", 1);
    Material b = make("freeze_equal", 1);
    Material c = make("freeze_equal", 2);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a == b);  // unfrozen: by content
    MaterialData* aData = a.get();
    a.freeze();
    EXPECT_EQ(a.get(), aData);  // the only holder: frozen in place
    // b gives up its own data and takes the object a has already frozen; c differs in one float
    // and keeps an object of its own.
    b.freeze();
    c.freeze();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_FALSE(a == c);  // both frozen: identity
    EXPECT_FALSE(a == Material());
    // An empty handle equals nothing, not even another empty one, so == cannot serve as a test for
    // emptiness.
    EXPECT_FALSE(Material() == Material());
}

TEST(MaterialTest, SharedDataFreezesACopy)
{
    Material a = make("freeze_shared", 1);
    Material other = a;
    // Freezing in place would freeze the data under other as well, so a moves to a frozen copy and
    // other keeps the editable original.
    a.freeze();
    EXPECT_TRUE(a.isFrozen());
    EXPECT_FALSE(other.isFrozen());
    EXPECT_NE(a.get(), other.get());
    // The copy is remembered for the source: freezing it again is a hit.
    EXPECT_TRUE(material_registry::inRecent(other.get()));
    other.freeze();
    EXPECT_EQ(other.get(), a.get());
}

TEST(MaterialTest, CopyOnWrite)
{
    Material frozen = make("cow", 1);
    frozen.freeze();
    MaterialData* data = frozen.get();

    // Changes that change nothing keep the frozen data.
    frozen.setVector("absent", {0, 0, 0, 0});
    frozen.setVector("color", {1, 0, -0.0f, 1});  // -0.0 == +0.0 as floats
    frozen.setShader("cow");
    frozen.setTexture("none", nullptr);
    EXPECT_EQ(frozen.get(), data);

    Material edited = frozen;
    // The frozen data has a second holder, so the edit lands in a new unfrozen object, and the old
    // one still reads 1 for its first component.
    edited.setVector("color", {2, 0, 0, 1});
    EXPECT_NE(edited.get(), data);
    EXPECT_FALSE(edited.isFrozen());
    EXPECT_EQ(frozen.get(), data);
    EXPECT_EQ(data->parameters().vectors.at("color")[0], 1);

    // A NaN component always differs.
    Material nan = frozen;
    nan.setVector("color", {std::nanf(""), 0, 0, 1});
    EXPECT_NE(nan.get(), data);

    // A fresh material only this handle holds is edited in place.
    Material fresh = MaterialData::create("cow_fresh");
    MaterialData* freshData = fresh.get();
    // In a fresh material a zero vector is stored as an entry of its own, whereas setting an
    // absent one to zero on the frozen material above counted as no change.
    fresh.setVector("zero", {0, 0, 0, 0});
    EXPECT_EQ(fresh.get(), freshData);
    EXPECT_EQ(fresh->parameters().vectors.count("zero"), 1u);
}

TEST(MaterialTest, HashAndEqualityAreBitwise)
{
    Material m = MaterialData::create("unit");
    m.setVector("color", {1, 0.5f, 0, -0.0f});
    // Worked by hand from the FNV rule over the name and value bytes.
    EXPECT_EQ(m->hash(), 0x180fde01d6252ea3ull);

    Material plusZero = MaterialData::create("unit");
    plusZero.setVector("color", {1, 0.5f, 0, 0.0f});
    // equals and hash look at the bits, so 0.0 and -0.0 differ here although setVector treats them
    // as the same value. The two rules must not be merged.
    EXPECT_FALSE(m.get()->equals(*plusZero.get()));
    EXPECT_NE(m->hash(), plusZero->hash());

    float nan = std::numeric_limits<float>::quiet_NaN();
    Material n1 = MaterialData::create("unit");
    n1.setVector("color", {nan, 0, 0, 0});
    Material n2 = MaterialData::create("unit");
    n2.setVector("color", {nan, 0, 0, 0});
    // The same NaN bits compare equal. With float comparison a material holding a NaN would not
    // even equal a copy of itself.
    EXPECT_TRUE(n1.get()->equals(*n2.get()));
    EXPECT_EQ(n1->hash(), n2->hash());
    EXPECT_NE(MaterialData::create("")->hash(), 0u);
}

TEST(MaterialTest, RecentMapKeepsTheLast32Sources)
{
    std::vector<Material> sources, holders;
    // 33 sources are one more than the list holds, so the first drops out. They also push out
    // whatever earlier tests left, which makes the count exact.
    for (int i = 0; i < 33; ++i) {
        sources.push_back(make("recent_" + std::to_string(i), 1));
        holders.push_back(sources.back());  // shared, so freezing makes a copy
        holders.back().freeze();
    }
    EXPECT_EQ(material_registry::recentCount(), 32u);
    EXPECT_FALSE(material_registry::inRecent(sources[0].get()));
    EXPECT_TRUE(material_registry::inRecent(sources[1].get()));
    EXPECT_TRUE(material_registry::inRecent(sources[32].get()));

    // Source 0 is no longer in the recent list, so its frozen twin has to be found by content. The
    // hit puts it back in the list, and source 1, by then the oldest, makes room.
    Material again = sources[0];
    again.freeze();
    EXPECT_EQ(again.get(), holders[0].get());  // found through the frozen set
    EXPECT_TRUE(material_registry::inRecent(sources[0].get()));
    EXPECT_FALSE(material_registry::inRecent(sources[1].get()));
}

TEST(MaterialTest, BoundParameterSlots)
{
    NullTextureFactory textures;
    ky::Ref<Texture> t = textures.createTexture2D(TF_A8R8G8B8, 4, 4, 1, 7, false, 0);
    ParameterLayout layout;

    Material first = MaterialData::createWithTexture("bound", "c", t);
    first.setVector("b", {2, 0, 0, 0});
    // Set after b but given slot 0: new names are numbered in name order, vectors before textures,
    // so a, b and c get 0, 1 and 2.
    first.setVector("a", {1, 0, 0, 0});
    ky::Ref<BoundParameterBlock> block = first.getBoundParameters(&layout);
    // Asking for bound parameters freezes the material as a side effect; a later edit then goes to
    // a copy.
    EXPECT_TRUE(first.isFrozen());
    ASSERT_EQ(block->vectors.size(), 2u);
    EXPECT_EQ(block->vectors[0].slot, 0);  // a
    EXPECT_EQ(block->vectors[0].value[0], 1);
    EXPECT_EQ(block->vectors[1].slot, 1);  // b
    ASSERT_EQ(block->textures.size(), 1u);
    EXPECT_EQ(block->textures[0].slot, 2);
    EXPECT_EQ(block->textures[0].texture.get(), t.get());

    Material second = MaterialData::createWithTexture("bound", "c", nullptr);
    second.setVector("d", {0, 0, 0, 1});
    ky::Ref<BoundParameterBlock> block2 = second.getBoundParameters(&layout);
    // The layout remembers names across materials: c keeps slot 2 even with a null texture, and
    // the new name d gets the next free slot, 3.
    EXPECT_EQ(block2->textures[0].slot, 2);
    EXPECT_EQ(block2->textures[0].texture.get(), nullptr);
    EXPECT_EQ(block2->vectors[0].slot, 3);

    // Cached per layout.
    EXPECT_EQ(first.getBoundParameters(&layout).get(), block.get());
    ParameterLayout other;
    ky::Ref<BoundParameterBlock> block3 = first.getBoundParameters(&other);
    EXPECT_NE(block3.get(), block.get());
    // A material caches the block of one layout at a time. Binding to the other layout replaced
    // it, so the test's own reference is the last.
    EXPECT_EQ(block->useCount(), 1);  // the material dropped it
    EXPECT_EQ(block3->textures[0].slot, 2);  // after the vectors a and b

    BoundParameterBlock* empty = BoundParameterBlock::defaultBlock();
    // An empty material and a null layout both yield the shared default block rather than a null
    // reference, so callers can read the result without a check.
    EXPECT_EQ(Material().getBoundParameters(&layout).get(), empty);
    EXPECT_EQ(first.getBoundParameters(nullptr).get(), empty);
    EXPECT_TRUE(empty->vectors.empty() && empty->textures.empty());
    EXPECT_TRUE(ky::Ref<BoundParameterBlock>(new BoundParameterBlock(first->parameters(), nullptr))->vectors.empty());
}

// Threads freeze and drop equal materials at the same time, so that frozen
// data dies while others look for it. Run under ThreadSanitizer too.
TEST(MaterialTest, ConcurrentFreezeAndRelease)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Three different contents spread over four threads make the threads collide on
                // the same frozen objects.
                Material a = make("concurrent", float(i % 3));
                // Every other round keeps a second handle, which forces a copy; in the rest a is
                // the only holder of its data. Adding t makes neighbouring threads take opposite
                // paths in the same round.
                Material keep = (i + t) % 2 ? a : Material();
                a.freeze();
                Material b = make("concurrent", float(i % 3));
                b.freeze();
                // Two objects with equal content are tolerated while the threads race; wrong
                // content is not. Strict identity is checked after the join.
                if (a.get() != b.get() && !(a.get()->equals(*b.get())))
                    mismatches++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    Material x = make("concurrent", 1);
    Material y = make("concurrent", 1);
    x.freeze();
    y.freeze();
    EXPECT_EQ(x.get(), y.get());
}

}  // namespace
}  // namespace vorl
