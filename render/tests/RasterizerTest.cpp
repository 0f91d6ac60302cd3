// The rasterizer's shared parts that need no driver: the memory tracker and
// its report, the description hash, and the shader parameter registry.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/ras/Rasterizer.h"

namespace vorl::ras {
namespace {

TEST(RasterizerMemoryTracker, TotalsByKeyReportedInKeyOrderWithTheirLabels)
{
    RasterizerMemoryTracker tracker;
    // Each total is filed under a key that packs a category and a resource kind. The report walks
    // the keys with the category first, so these rows come out by category id whatever the order
    // of the calls.
    tracker.add(memoryKey(MemoryRenderTarget, MemoryTexture2D), 100);
    tracker.add(memoryKey(12, MemoryVertexBuffer), 7);
    tracker.add(memoryKey(MemoryUncategorized, MemoryCompressedCubemap), 3);
    // Kind 77 has no label and prints as "Unknown", while category 12 below has a valid kind but
    // no name, so only the category half of its row falls back.
    tracker.add(memoryKey(MemoryTrash, 77), 1);
    tracker.add(memoryKey(MemoryDebug, MemoryTextureBuffer), 5);
    tracker.remove(memoryKey(MemoryDebug, MemoryTextureBuffer), 5);  // at 0: gone
    tracker.remove(memoryKey(MemoryPlanet, MemoryTexture2D), 5);     // unknown: ignored
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"Uncategorized : Compressed Cubemap", 3},
        {"Trash : Unknown", 1},
        {"Render Target : 2D Texture", 100},
        {"Unnamed Category : Vertex Buffer", 7},
    };
    EXPECT_EQ(tracker.report(), expected);
    tracker.add(memoryKey(MemoryDebug, MemoryTextureBuffer), 2);  // made again
    EXPECT_EQ(tracker.total(memoryKey(MemoryDebug, MemoryTextureBuffer)), 2);
    tracker.setCategoryName(12, "Twelve");
    // The name is looked up when the report is made, so bytes added before the naming show under
    // it too. Debug is back with 2 bytes but sorts after category 12, which keeps row 3.
    EXPECT_EQ(tracker.report()[3].first, "Twelve : Vertex Buffer");
    // Totals are 64-bit: a category past 2 GiB.
    tracker.add(memoryKey(MemoryVirtualTexture, MemoryTexture2D), int64_t(3) << 30);
    tracker.add(memoryKey(MemoryVirtualTexture, MemoryTexture2D), int64_t(3) << 30);
    // The two adds make 6442450944 bytes. A 32-bit sum would wrap to 2147483648.
    EXPECT_EQ(tracker.total(memoryKey(MemoryVirtualTexture, MemoryTexture2D)), int64_t(6) << 30);
}

TEST(RasterizerMemoryTracker, EveryCategoryHasItsName)
{
    RasterizerMemoryTracker tracker;
    // Indexed by category id. The null entry at 12 marks the id that has no built-in name and must
    // print the fallback.
    const char* names[] = {"Uncategorized", "Trash", "Virtual Texture", "Virtual Texture Atlas",
                           "Virtual Texture PageMap", "Shadow Map", "Render Target", "Depth Buffer",
                           "Character Bitmap", "PNG-sourced texture", "Batch Transform", "Batch Transform Index",
                           nullptr, "UI", "Lighting", "Particles", "Planet", "Debug"};
    for (int32_t id = 0; id < 18; ++id)
        tracker.add(memoryKey(id, MemoryIndexBuffer), 1);
    auto report = tracker.report();
    // Fatal on a mismatch, because the loop below indexes the report by category id and relies on
    // one row for each.
    ASSERT_EQ(report.size(), 18u);
    for (int32_t id = 0; id < 18; ++id)
        EXPECT_EQ(report[size_t(id)].first,
                  std::string(names[id] ? names[id] : "Unnamed Category") + " : Index Buffer");
}

TEST(DescriptionHash, WordsThenTrailingBytes)
{
    // The fold by hand: one word step, then single-byte steps.
    auto fnv = [](const uint8_t* p, size_t n) {
        uint64_t x = 0xCBF29CE484222325ull;
        // Xor comes before the multiply, as in FNV-1a; swapping the two gives other values.
        for (size_t i = 0; i < n; ++i)
            x = (x ^ p[i]) * 0x100000001B3ull;
        return x;
    };
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten bytes fold as 8 + 1 + 1. With h at 0 both shift terms vanish in the first step, so they
    // only matter from the second step on.
    uint64_t h = 0;
    h ^= fnv(bytes, 8) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    h ^= fnv(bytes + 8, 1) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    h ^= fnv(bytes + 9, 1) + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    EXPECT_EQ(descriptionHash(bytes, 10), h);
    EXPECT_EQ(descriptionHash(bytes, 0), 0u);
    // Records differing in one byte differ; zeroed pads make equal records equal.
    RasterizerStateDesc a, b;
    a.cullMode = b.cullMode = CullNone;
    // The hash reads the raw bytes of the record, padding included, so equal fields alone would
    // not be enough for equal hashes.
    EXPECT_EQ(descriptionHash(&a, sizeof a), descriptionHash(&b, sizeof b));
    b.depthBias = 1;
    EXPECT_NE(descriptionHash(&a, sizeof a), descriptionHash(&b, sizeof b));
}

TEST(ShaderParameterRegistry, DenseIndicesInFirstUseOrderFromAnyThread)
{
    ShaderParameterRegistry registry;
    EXPECT_EQ(registry.getIndex("A"), 0);
    EXPECT_EQ(registry.getIndex("B"), 1);
    EXPECT_EQ(registry.getIndex("A"), 0);
    std::vector<std::thread> threads;
    // All four threads ask for the same 200 names, so they compete to register each one. A name
    // entered twice would push the count past 2 + 200 = 202.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                registry.getIndex("P" + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(registry.count(), 202);
    std::vector<bool> seen(202);
    // Which name got which index depends on the thread timing, so only distinctness is checked:
    // 200 different flags set, with those of "A" and "B" left clear.
    for (int i = 0; i < 200; ++i)
        seen[size_t(registry.getIndex("P" + std::to_string(i)))] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

}  // namespace
}  // namespace vorl::ras
