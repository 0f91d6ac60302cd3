/*
 * Holds the packed-asset parser and writer to each other and to prepared fixture files. Valid data
 * goes through parse, dump and writeVexa and must come back unchanged; damaged data is made by
 * overwriting single fields of a good file and must be refused with an exact message. The patches
 * use raw byte positions, so a change of the file layout has to be repeated in these tests.
 * Further tests cover limits on the parsed size, loading through the resource system, files that
 * end early and assets described in JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "FsTestUtil.h"
#include "RenderTestUtil.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/File.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/VexaJson.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace vorl {
namespace {

using Bytes = std::vector<uint8_t>;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector,
// which shows up as a failure in the test that uses it.
Bytes fixture(const char* name)
{
    std::ifstream in(qvtest::testData() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Throws on malformed input, so a returned resource has been parsed completely.
ky::Ref<VexaResource> parse(const Bytes& b, bool skipTextures = false)
{
    ky::Ref<VexaResource> r(new VexaResource);
    parseVexa(*r, b.data(), b.size(), skipTextures);
    return r;
}

// Turns the outcome into text that a table of cases can compare. Only std::runtime_error is
// caught: another exception type, such as std::bad_alloc from an oversized request, goes on and
// fails the test.
std::string parseError(const Bytes& b, bool skipTextures = false)
{
    try {
        parse(b, skipTextures);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "ok";
}

template <class T>
T get(const Bytes& b, uint64_t at)
{
    // Copied with memcpy because a field may lie at an address that is not aligned for T. There is
    // no bounds check: at + sizeof(T) must lie within the buffer.
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <class T>
void set(Bytes& b, uint64_t at, T v)
{
    std::memcpy(b.data() + at, &v, sizeof v);
}
uint64_t tableOffset(const Bytes& b, int table)
{
    // The header keeps one 64-bit offset per table from byte 32 on, so Textures is at 40 and
    // Animations at 96. Nine of them end the header at byte 104. An absent table has offset -1.
    return uint64_t(get<int64_t>(b, 32 + 8 * uint64_t(table)));
}
// The order is that of the offsets in the header, because tableOffset multiplies by these values.
enum { Strings, Textures, VertexBuffers, IndexBuffers, Materials, Meshes, Skeletons, Models, Animations };

// Every field of every record, with references as indices.
std::string dump(const VexaResource& r)
{
    // Two resources with equal contents give the same text wherever their records lie in memory,
    // which is what the round-trip tests compare. A field added to a record has to be added here
    // too, or its loss in the writer goes unnoticed.
    std::string s;
    // std::to_string prints floats with six decimals, so smaller differences do not show in a
    // comparison.
    auto add = [&](const auto&... parts) { ((s += std::to_string(parts) + ","), ...); };
    auto name = [&](const std::string& n) { s += "'" + n + "',"; };
    // Writes the position of a record in its list. A null pointer gives -1, and so does a pointer
    // to a record of another resource.
    auto index = [&](const auto* p, const auto& list) {
        int i = -1;
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k].get() == p)
                i = int(k);
        add(i);
    };
    auto floats = [&](const auto& a) {
        for (float f : a)
            add(f);
    };
    for (const auto& t : r.textures) {
        name(t->name);
        add(t->data.format, t->data.width, t->data.height, t->data.mipCount, int(t->data.srgb));
        // Raw bytes go in as they are, zeros included, since std::string keeps its own length.
        s += std::string(t->data.data.begin(), t->data.data.end()) + "|";
    }
    for (const auto& b : r.vertexBuffers) {
        add(b->format, b->count);
        s += std::string(b->data.begin(), b->data.end()) + "|";
    }
    for (const auto& b : r.indexBuffers) {
        add(b->format, b->count);
        s += std::string(b->data.begin(), b->data.end()) + "|";
    }
    for (const auto& m : r.materials) {
        name(m->shaderName);
        for (const auto& v : m->vectors)
            name(v.name), floats(v.value);
        for (const auto& t : m->textures)
            name(t.name), index(t.texture, r.textures);
        for (const auto& x : m->matrices)
            name(x.name), floats(x.value);
        s += ";";
    }
    for (const auto& m : r.meshes) {
        index(m->vertexBuffer, r.vertexBuffers);
        index(m->indexBuffer, r.indexBuffers);
        for (const auto& g : m->groups)
            name(g.name), index(g.material, r.materials), add(g.firstIndex, g.primitiveCount, g.primitiveType);
        s += ";";
    }
    for (const auto& k : r.skeletons) {
        for (const auto& b : k->bones)
            name(b.name), add(b.parent), floats(b.translation), floats(b.rotation), floats(b.matrix3),
                floats(b.matrix4);
        s += ";";
    }
    for (const auto& m : r.models) {
        name(m->name);
        floats(m->transform);
        index(m->skeleton, r.skeletons);
        for (const auto& b : m->bindings) {
            name(b.name), index(b.mesh, r.meshes), floats(b.transform);
            for (int32_t v : b.boneMap)
                add(v);
        }
        s += ";";
    }
    for (const auto& a : r.animations) {
        name(a->name);
        for (const auto& n : a->boneNames)
            name(n);
        add(a->frameCount, a->rateNumerator, a->rateDenominator);
        for (const auto& t : a->transforms)
            floats(t.translation), floats(t.rotation);
        s += ";";
    }
    return s;
}

TEST(VexaTest, ReadsTheIndependentlyPackedFixture)
{
    // The expected values below are those stored in the fixture, which was not made by writeVexa,
    // so an error shared by the writer and the parser can't hide here.
    ky::Ref<VexaResource> r = parse(fixture("all_kinds.vexa"));
    ASSERT_EQ(r->textures.size(), 1u);
    const VexaTexture& t = *r->textures[0];
    EXPECT_EQ(t.name, "tex");
    EXPECT_EQ(t.data.format, TF_A8R8G8B8);
    EXPECT_EQ(t.data.mipCount, 1);
    EXPECT_TRUE(t.data.srgb);
    EXPECT_EQ(t.data.width, 2);
    EXPECT_EQ(t.data.data.size(), 16u);
    EXPECT_EQ(t.data.data[15], 15);

    ASSERT_EQ(r->vertexBuffers.size(), 1u);
    EXPECT_EQ(r->vertexBuffers[0]->count, 3u);
    // Three vertices of 12 bytes, and below three indices of 2 bytes.
    EXPECT_EQ(r->vertexBuffers[0]->data.size(), 36u);
    EXPECT_EQ(r->indexBuffers[0]->data.size(), 6u);

    const VexaMaterial& m = *r->materials[0];
    EXPECT_EQ(m.shaderName, "unlit");
    ASSERT_EQ(m.vectors.size(), 1u);
    EXPECT_EQ(m.vectors[0].name, "color");
    EXPECT_EQ(m.vectors[0].value[1], 0.5f);
    ASSERT_EQ(m.textures.size(), 1u);
    EXPECT_EQ(m.textures[0].name, "Diffuse");
    // References are resolved to records of the same resource, so identity is compared and not
    // just contents.
    EXPECT_EQ(m.textures[0].texture, &t);

    const VexaMesh& mesh = *r->meshes[0];
    EXPECT_EQ(mesh.vertexBuffer, r->vertexBuffers[0].get());
    EXPECT_EQ(mesh.indexBuffer, r->indexBuffers[0].get());
    ASSERT_EQ(mesh.groups.size(), 1u);
    EXPECT_EQ(mesh.groups[0].name, "hull");
    EXPECT_EQ(mesh.groups[0].material, &m);
    EXPECT_EQ(mesh.groups[0].primitiveCount, 1u);
    EXPECT_EQ(mesh.groups[0].primitiveType, 2u);

    const AnimSkeleton& s = *r->skeletons[0];
    ASSERT_EQ(s.bones.size(), 2u);
    EXPECT_EQ(s.bones[0].parent, -1);  // 0xFFFF in the file
    EXPECT_EQ(s.bones[1].parent, 0);
    EXPECT_EQ(s.bones[0].translation[2], 3);
    EXPECT_EQ(s.bones[0].rotation[3], 1);
    EXPECT_EQ(s.bones[0].matrix3[8], 8);
    EXPECT_EQ(s.bones[0].matrix4[15], 15);
    EXPECT_EQ(s.findBone("arm"), 1);
    // Bone names are matched with case, and -1 means not found.
    EXPECT_EQ(s.findBone("ARM"), -1);

    const VexaModel& model = *r->models[0];
    EXPECT_EQ(model.name, "tank");
    EXPECT_EQ(model.skeleton, &s);
    ASSERT_EQ(model.bindings.size(), 1u);
    EXPECT_EQ(model.bindings[0].mesh, &mesh);
    EXPECT_EQ(model.bindings[0].boneMap, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(model.bindings[0].transform[0], 2.0f);

    const Animation& a = *r->animations[0];
    EXPECT_EQ(a.name, "walk");
    EXPECT_EQ(a.boneNames, (std::vector<std::string>{"arm", "root"}));
    EXPECT_EQ(a.frameCount, 3);
    EXPECT_EQ(a.rateNumerator, 30);
    // Three frames of two bones; the entries of a frame lie together.
    ASSERT_EQ(a.transforms.size(), 6u);
    // Frame 2, bone 1 is entry 2 × 2 + 1.
    EXPECT_EQ(a.transforms[5].translation[0], 2);
    EXPECT_EQ(a.transforms[5].translation[1], 1);

    ky::Ref<VexaResource> empty = parse(fixture("empty.vexa"));
    EXPECT_EQ(dump(*empty), "");
}

TEST(VexaTest, WriterRoundTripsEveryRecordKind)
{
    ky::Ref<VexaResource> fromPython = parse(fixture("all_kinds.vexa"));
    Bytes written = writeVexa(*fromPython);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "QVVEXA01");
    ky::Ref<VexaResource> again = parse(written);
    // The texts are compared and not the bytes, because the writer may lay out a file differently
    // from the tool that packed the fixture.
    EXPECT_EQ(dump(*again), dump(*fromPython));

    // A resource built in code, with absent references, empty names, a
    // matrix parameter and a second of each kind.
    ky::Ref<VexaResource> r(new VexaResource);
    // The first texture is a reference by name without pixels. The second is DXT5 with two levels:
    // 8×4 takes 2 blocks and 4×2 takes 1, which is 3 × 16 = 48 bytes.
    for (int i = 0; i < 2; ++i) {
        auto t = std::make_unique<VexaTexture>();
        t->name = i ? "" : "/qv/other.vexa";
        t->data.format = i ? TF_DXT5 : TF_Invalid;
        t->data.width = 8;
        t->data.height = 4;
        t->data.mipCount = i ? 2 : 0;
        t->data.data.assign(i ? 48 : 0, uint8_t(i + 7));
        r->textures.push_back(std::move(t));
    }
    auto vb = std::make_unique<VexaVertexBuffer>();
    vb->format = 8;
    vb->count = 1;
    // One vertex of format 8, whose stride is 40.
    vb->data.assign(40, 3);
    r->vertexBuffers.push_back(std::move(vb));
    auto mat = std::make_unique<VexaMaterial>();
    mat->shaderName = "pbr";
    mat->textures = {{"a", r->textures[1].get()}, {"b", nullptr}};
    mat->matrices = {{"m", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}};
    r->materials.push_back(std::move(mat));
    auto mesh = std::make_unique<VexaMesh>();
    mesh->vertexBuffer = r->vertexBuffers[0].get();
    mesh->groups = {{"g0", r->materials[0].get(), 3, 4, 1}, {"", nullptr, 0, 0, 0}};
    r->meshes.push_back(std::move(mesh));
    // A mesh with nothing set: both buffer references must come back as null, and not as index 0.
    r->meshes.push_back(std::make_unique<VexaMesh>());
    ky::Ref<AnimSkeleton> skel(new AnimSkeleton);
    skel->bones.resize(3);
    skel->bones[2].name = "tip";
    skel->bones[2].parent = 1;
    // The list shares ownership of the skeleton, so the raw pointer stored in the model below
    // stays valid as long as the resource keeps it.
    r->skeletons.push_back(skel);
    auto model = std::make_unique<VexaModel>();
    model->name = "m";
    model->skeleton = skel.get();
    // 65535 marks an absent reference in index fields, but in a bone map it is an ordinary value
    // and must survive.
    model->bindings = {{"b", r->meshes[1].get(), {}, {0, 65535, 2}}, {"", nullptr, {}, {}}};
    r->models.push_back(std::move(model));
    r->models.push_back(std::make_unique<VexaModel>());
    ky::Ref<Animation> anim(new Animation);
    anim->name = "idle";
    // Empty and repeated names must keep their places, since a bone's transforms are found by its
    // position.
    anim->boneNames = {"tip", "", "tip"};
    anim->frameCount = 2;
    anim->rateNumerator = 24;
    anim->rateDenominator = 1001;
    // Two frames of three bones; entry 4, changed below, is frame 1, bone 1.
    anim->transforms.resize(6);
    anim->transforms[4].rotation = {0, 0, 0, -1};
    r->animations.push_back(anim);
    r->animations.push_back(ky::Ref<Animation>(new Animation));

    ky::Ref<VexaResource> back = parse(writeVexa(*r));
    EXPECT_EQ(dump(*back), dump(*r));
    EXPECT_EQ(back->models[0]->bindings[0].boneMap[1], 65535);  // widened without sign

    // Without textures: no texture records and no texture parameters.
    ky::Ref<VexaResource> skipped = parse(writeVexa(*r), true);
    EXPECT_TRUE(skipped->textures.empty());
    EXPECT_TRUE(skipped->materials[0]->textures.empty());
    EXPECT_EQ(skipped->materials[0]->matrices.size(), 1u);

    // References to records of another resource are refused.
    r->materials[0]->textures[0].texture = fromPython->textures[0].get();
    EXPECT_THROW(writeVexa(*r), std::invalid_argument);
}

TEST(VexaTest, EveryBoundAndIndexIsChecked)
{
    // The offsets below are read once from the intact file. They hold for the cases because each
    // patch works on a copy and changes fields in place.
    const Bytes base = fixture("all_kinds.vexa");
    ASSERT_EQ(parseError(base), "ok");
    const uint64_t mat = tableOffset(base, Materials);
    const uint64_t mesh = tableOffset(base, Meshes);
    const uint64_t model = tableOffset(base, Models);
    const uint64_t anim = tableOffset(base, Animations);
    const uint64_t tex = tableOffset(base, Textures);
    // A material record holds the offset of its texture parameters at byte 16. In such a parameter
    // the name index comes first and the texture index at byte 2.
    const uint64_t texParams = uint64_t(get<int64_t>(base, mat + 16));

    // A patch damages one copy of the file. The message must match exactly, which shows that the
    // intended check fired and not an earlier one; "ok" marks unusual values that are allowed.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        const char* error;
        bool skipTextures = false;
    } cases[] = {
        {"103 bytes", [](Bytes& b) { b.resize(103); }, "Offset out of bounds"},
        {"strings absent but counted", [](Bytes& b) { set<int64_t>(b, 32, -1); }, "Unexpected null pointer"},
        {"string table past the end", [](Bytes& b) { set<int64_t>(b, 32, int64_t(b.size()) - 8); },
         "Offset out of bounds"},
        {"negative table offset", [](Bytes& b) { set<int64_t>(b, 40, -2); }, "Offset out of bounds"},
        {"name index == string count", [&](Bytes& b) { set<uint16_t>(b, mat, 10); }, "invalid string index"},
        {"name index 0xFFFF", [&](Bytes& b) { set<uint16_t>(b, mat, 0xFFFF); }, "ok"},
        {"string bytes absent", [&](Bytes& b) { set<int64_t>(b, tableOffset(b, Strings) + 8, -1); },
         "Unexpected null pointer"},
        {"string bytes past the end", [&](Bytes& b) { set<uint32_t>(b, tableOffset(b, Strings), 0xFFFFFFFF); },
         "Offset out of bounds"},
        {"texture data size 2^64 - 1", [&](Bytes& b) { set<uint64_t>(b, tex + 8, ~uint64_t(0)); },
         "Offset out of bounds"},
        {"texture data absent but sized", [&](Bytes& b) { set<int64_t>(b, tex + 16, -1); },
         "Unexpected null pointer"},
        {"texture table past the end, skipped", [&](Bytes& b) { set<int64_t>(b, 40, int64_t(b.size())); }, "ok",
         true},
        {"texture parameter index 1", [&](Bytes& b) { set<uint16_t>(b, texParams + 2, 1); },
         "invalid texture index"},
        {"texture parameter index 0xFFFF", [&](Bytes& b) { set<uint16_t>(b, texParams + 2, 0xFFFF); }, "ok"},
        {"vertex buffer index == count", [&](Bytes& b) { set<uint16_t>(b, mesh, 1); },
         "invalid vertex buffer index"},
        {"index buffer index == count", [&](Bytes& b) { set<uint16_t>(b, mesh + 2, 1); },
         "invalid index buffer index"},
        {"both buffers absent",
         [&](Bytes& b) {
             // 0xFFFF means no reference, so it is accepted where 1, the first index past a list
             // of one, is not.
             set<uint16_t>(b, mesh, 0xFFFF);
             set<uint16_t>(b, mesh + 2, 0xFFFF);
         },
         "ok"},
        {"group material index 1", [&](Bytes& b) { set<uint16_t>(b, uint64_t(get<int64_t>(b, mesh + 8)) + 2, 1); },
         "invalid material index"},
        {"skeleton index checked before the name",
         [&](Bytes& b) {
             // Both fields are wrong, so the message tells which one is looked at first.
             set<uint16_t>(b, model + 2, 1);
             set<uint16_t>(b, model, 500);
         },
         "invalid skeleton index"},
        {"binding mesh index 1", [&](Bytes& b) { set<uint16_t>(b, uint64_t(get<int64_t>(b, model + 72)) + 2, 1); },
         "invalid mesh index"},
        {"bone map past the end",
         [&](Bytes& b) { set<int64_t>(b, uint64_t(get<int64_t>(b, model + 72)) + 72, int64_t(b.size()) - 2); },
         "Offset out of bounds"},
        // 30000 bones × 2^32 - 1 frames × 28 bytes: refused before anything is sized.
        {"petabyte animation",
         [&](Bytes& b) {
             set<uint16_t>(b, anim + 2, 30000);
             // The bone names are made absent so that reading 30000 of them can't fail first; the
             // transforms are then the part that does not fit.
             set<int64_t>(b, anim + 16, -1);
             set<uint32_t>(b, anim + 4, 0xFFFFFFFF);
         },
         "Offset out of bounds"},
        {"petabyte animation, table absent",
         [&](Bytes& b) {
             set<uint16_t>(b, anim + 2, 30000);
             set<int64_t>(b, anim + 16, -1);
             set<uint32_t>(b, anim + 4, 0xFFFFFFFF);
             // With the transforms absent as well, there is no range in the file left to check.
             // The limit on the size of the result has to stop the allocation.
             set<int64_t>(b, anim + 24, -1);
         },
         "Asset expands beyond its size limit"},
        {"bone names past the end", [&](Bytes& b) { set<int64_t>(b, anim + 16, int64_t(b.size()) - 3); },
         "Offset out of bounds"},
    };
    for (const Case& c : cases) {
        // A fresh copy, so that no case sees the damage of the one before.
        Bytes b = base;
        c.patch(b);
        EXPECT_EQ(parseError(b, c.skipTextures), c.error) << c.what;
    }
}

TEST(VexaTest, AbsentTablesAndSubTables)
{
    Bytes b = fixture("empty.vexa");
    // Counts with absent tables: no records, empty index slots.
    set<uint16_t>(b, 10, 2);  // textures
    // The header promises two textures, but with no table there is nothing to read; this is not an
    // error.
    ky::Ref<VexaResource> r = parse(b);
    EXPECT_TRUE(r->textures.empty());

    // Absent sub-tables give default entries: a default bone is a root.
    ky::Ref<VexaResource> src(new VexaResource);
    ky::Ref<AnimSkeleton> skel(new AnimSkeleton);
    skel->bones.resize(1);
    skel->bones[0].name = "only";
    src->skeletons.push_back(skel);
    Bytes w = writeVexa(*src);
    uint64_t s = tableOffset(w, Skeletons);
    // The bone count goes from 1 to 3 and the bone table is marked absent. The parser has to make
    // three default bones and read nothing, so even the name "only" is gone.
    set<uint16_t>(w, s, 3);
    set<int64_t>(w, s + 8, -1);
    ky::Ref<VexaResource> d = parse(w);
    ASSERT_EQ(d->skeletons[0]->bones.size(), 3u);
    EXPECT_EQ(d->skeletons[0]->bones[2].parent, -1);
    EXPECT_EQ(d->skeletons[0]->bones[2].name, "");
}

TEST(VexaTest, SharedRangesCannotMultiplyTheOutput)
{
    // One long string named 60000 times by one small table.
    ky::Ref<VexaResource> src(new VexaResource);
    ky::Ref<Animation> anim(new Animation);
    // In memory this is 60000 × 2000 = 120 million bytes. In the file the string is stored once,
    // and 60000 two-byte indices add about 120000 bytes.
    anim->boneNames.assign(60000, std::string(2000, 'x'));
    src->animations.push_back(anim);
    Bytes w = writeVexa(*src);
    EXPECT_LT(w.size(), 200000u);
    EXPECT_EQ(parseError(w), "Asset expands beyond its size limit");

    // The same pixel range behind many texture entries.
    ky::Ref<VexaResource> tex(new VexaResource);
    auto t = std::make_unique<VexaTexture>();
    t->data.format = TF_A8R8G8B8;
    t->data.width = t->data.height = 512;
    t->data.mipCount = 1;
    // 512 × 512 × 4 bytes is 1 MiB, which the parser accepts as long as one entry uses it.
    t->data.data.assign(512 * 512 * 4, 1);
    tex->textures.push_back(std::move(t));
    for (int i = 0; i < 2; ++i)
        tex->textures.push_back(std::make_unique<VexaTexture>());
    Bytes p = writeVexa(*tex);
    ASSERT_EQ(parseError(p), "ok");
    // Point 2000 entries at the first one's pixels: rebuild the table.
    uint64_t table = tableOffset(p, Textures);
    // One texture record is 24 bytes, the pixel offset included, so every copy of it points at the
    // same pixels. Together 2000 copies ask for about 2000 MiB.
    Bytes entry(p.begin() + int64_t(table), p.begin() + int64_t(table) + 24);
    Bytes big = p;
    // Taken before anything is appended: the old end of the file is where the new table starts.
    int64_t newTable = int64_t(big.size());
    for (int i = 0; i < 2000; ++i)
        big.insert(big.end(), entry.begin(), entry.end());
    // The count lies at byte 10 and the table offset at byte 40. Both have to change for the
    // parser to see the new table; the old one stays behind unused.
    set<uint16_t>(big, 10, 2000);
    set<int64_t>(big, 40, newTable);
    EXPECT_EQ(parseError(big), "Asset expands beyond its size limit");
}

TEST(VexaTest, FormatReadsWhatTheFileYieldsAndHandsOutNothingPartial)
{
    test::TempDir root;
    test::LogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<PosixFilesystem> disk(new PosixFilesystem());
    disk->mount(root.path(), "/", false);
    Bytes good = fixture("all_kinds.vexa");
    root.write("qv/a.vexa", std::string(good.begin(), good.end()));
    Bytes bad = good;
    // The file has one skeleton, so index 7 is invalid. Models come late in the list of tables, so
    // other records have probably been read when the error is met.
    set<uint16_t>(bad, tableOffset(bad, Models) + 2, 7);
    root.write("qv/bad.vexa", std::string(bad.begin(), bad.end()));

    // The argument says whether textures are skipped. The formats are registered by address and so
    // must outlive the two resource systems below.
    VexaResourceFormat withTextures(false), without(true);
    {
        ResourceSystemImpl resources(disk, pool);
        resources.registerFormat(".vexa", &withTextures);
        ky::Ref<VexaResource> r = resources.fetchBlocking<VexaResource>("/qv/a.vexa", nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->textures.size(), 1u);
        // The parser's exception ends inside the resource system: the caller gets null and the
        // message goes to the log.
        EXPECT_FALSE(resources.fetchBlocking<VexaResource>("/qv/bad.vexa", nullptr));
        EXPECT_TRUE(log.contains("invalid skeleton index"));

        // clear empties every list; a skeleton held elsewhere lives on.
        ky::Ref<AnimSkeleton> skel = r->skeletons[0];
        r->clear();
        EXPECT_EQ(dump(*r), "");
        EXPECT_EQ(skel->bones.size(), 2u);
        // Just the local reference is left, so clear has released the one held by the resource.
        EXPECT_EQ(skel->useCount(), 1);
    }
    {
        // A new system reads the file again, this time through the format that skips textures; the
        // same bytes now give meshes but no textures.
        ResourceSystemImpl resources(disk, pool);
        resources.registerFormat(".vexa", &without);
        ky::Ref<VexaResource> r = resources.fetchBlocking<VexaResource>("/qv/a.vexa", nullptr);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->textures.empty());
        EXPECT_EQ(r->meshes.size(), 1u);
    }
    pool.run();
}

// A file that yields fewer bytes than its reported size.
class ShortFile : public File {
public:
    // The claimed size is independent of the bytes held, which lets a test promise more than
    // read() delivers.
    ShortFile(Bytes bytes, int64_t claimed) : bytes(std::move(bytes)), claimed(claimed) {}
    int64_t read(void* out, int64_t n) override
    {
        // Gives at most what is left, and 0 at the end, as a file does that was cut short after
        // its size was taken.
        int64_t k = std::min<int64_t>(n, int64_t(bytes.size()) - pos);
        std::memcpy(out, bytes.data() + pos, size_t(k));
        pos += k;
        return k;
    }
    int64_t size() override { return claimed; }
    int64_t tell() override { return pos; }
    // Seeking is refused, so a loader has to get by with reading from front to back.
    int64_t seek(int64_t, int) override { return -1; }
    int64_t modificationTime() override { return 0; }
    std::string name() override { return "short"; }

private:
    Bytes bytes;
    int64_t claimed;
    int64_t pos = 0;
};

TEST(VexaTest, ShortFileParsesAsWhatItYielded)
{
    Bytes good = fixture("empty.vexa");
    VexaResourceFormat format(false);
    // Claiming 200 does no harm when the bytes that arrive form a complete asset: parsing goes by
    // the number of bytes read.
    ShortFile exact(good, 200);
    EXPECT_TRUE(format.load(exact, "/qv/s.vexa", nullptr, nullptr));
    // The claimed 104 bytes would just cover the header, but 100 arrive, so the last table offset
    // is cut in half and the load must throw.
    ShortFile cut(Bytes(good.begin(), good.begin() + 100), 104);
    EXPECT_THROW(format.load(cut, "/qv/s.vexa", nullptr, nullptr), std::runtime_error);
}

TEST(VexaJsonTest, DescribesEveryRecordKind)
{
    test::TempDir root;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<PosixFilesystem> disk(new PosixFilesystem());
    disk->mount(root.path(), "/", false);
    root.write("art/skin.png",
               test::encodePng({8, 8, PNG_COLOR_TYPE_RGBA, 8, false, test::gradient(8, 8), {}, {}}));
    // The settings file beside the image picks the format for images with alpha, which is why the
    // texture is expected as DXT5 below.
    root.write("art/skin.png.settings", "texture-format-alpha: dxt5\n");
    // References are positions in the lists of the same document, and "png" is looked up in the
    // directory passed to vexaFromJson. The second texture has only a name and so stays a
    // reference to another file.
    ky::Json spec = ky::Json::parse(R"({
        "textures": [{"name": "skin", "png": "skin.png"}, {"name": "/qv/base.vexa"}],
        "vertexBuffers": [{"format": 0, "floats": [0, 0, 0, 1, 0, 0, 0, 1, 0]}],
        "indexBuffers": [{"format": 0, "indices": [0, 1, 2]}],
        "materials": [{"shader": "unit", "vectors": {"color": [1, 0, 0, 1]}, "textures": {"Diffuse": 0}}],
        "meshes": [{"vertexBuffer": 0, "indexBuffer": 0,
                    "groups": [{"name": "hull", "material": 0, "count": 1, "type": 2}]}],
        "skeletons": [{"bones": [{"name": "root"}, {"name": "arm", "parent": 0}]}],
        "models": [{"name": "tank", "skeleton": 0, "bindings": [{"name": "body", "mesh": 0, "boneMap": [0, 1]}]}],
        "animations": [{"name": "walk", "bones": ["arm"], "frames": 2, "rate": [30, 1],
                        "transforms": [[0, 0, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 0, 1]]}]})");
    ky::Ref<VexaResource> r;
    {
        // The settings are needed only while the description is read; the resource is used after
        // they are gone.
        SettingsCache settings(disk, pool, false);
        r = vexaFromJson(spec, *disk, &settings, "/art");
    }
    pool.run();
    ASSERT_EQ(r->textures.size(), 2u);
    EXPECT_EQ(r->textures[0]->data.format, TF_DXT5);
    EXPECT_EQ(r->textures[0]->data.mipCount, 3);
    EXPECT_EQ(r->textures[1]->data.format, TF_Invalid);
    // Nine floats at three per vertex make three vertices, so the count is derived and not given
    // in the description.
    EXPECT_EQ(r->vertexBuffers[0]->count, 3u);
    EXPECT_EQ(r->indexBuffers[0]->data.size(), 6u);
    EXPECT_EQ(r->materials[0]->textures[0].texture, r->textures[0].get());
    EXPECT_EQ(r->meshes[0]->groups[0].material, r->materials[0].get());
    // A bone without "parent" becomes a root. Defaulting to 0 would hang it on the first bone.
    EXPECT_EQ(r->skeletons[0]->bones[0].parent, -1);
    EXPECT_EQ(r->skeletons[0]->bones[1].parent, 0);
    EXPECT_EQ(r->models[0]->bindings[0].mesh, r->meshes[0].get());
    EXPECT_EQ(r->animations[0]->transforms[1].translation[0], 1);
    // What was built from JSON also has to survive the binary form, so the description can't
    // produce records that the writer or the parser refuses.
    ky::Ref<VexaResource> back = parse(writeVexa(*r));
    EXPECT_EQ(dump(*back), dump(*r));

    // In order: an index into a list that does not exist, an image that is not there, no
    // transforms where 1 bone × 2 frames needs two, a vector of two values instead of four, and an
    // array at the top. All of them must end in the same exception type.
    const char* bad[] = {R"({"meshes": [{"vertexBuffer": 0}]})", R"({"textures": [{"png": "missing.png"}]})",
                         R"({"animations": [{"bones": ["a"], "frames": 2, "transforms": []}]})",
                         R"({"materials": [{"vectors": {"v": [1, 2]}}]})", R"([1])"};
    for (const char* text : bad)
        EXPECT_THROW(vexaFromJson(ky::Json::parse(text), *disk, nullptr, "/art"), std::invalid_argument) << text;
}

}  // namespace
}  // namespace vorl
