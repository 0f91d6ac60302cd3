/*
 * Reads the binary Vexa format into the records of a resource. The header gives a count and an
 * offset for each of nine tables; the string table is checked first, and the others are read so
 * that a table comes after those it refers to. While reading, lists of plain pointers map file
 * indices to the records made, and later tables resolve their references through them. Offsets are
 * checked against the file size before they are followed, and records and their contents are
 * charged to an output budget before they are allocated. A violation throws std::runtime_error.
 */
#include "vorl/resources/VexaParser.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

// Stands for no reference where a 16-bit index is expected. It can't clash with a real index: a
// count is 16 bits too, so the highest index is 65534.
constexpr uint16_t kNone = 0xFFFF;
constexpr int64_t kAbsent = -1;

// The order is that of the header's count and offset arrays, which run indexes with these values.
// Meshes is 5, so its count is at byte 18 and its offset at byte 72. Reordering the names would
// read the wrong tables.
enum Table { Strings, Textures, VertexBuffers, IndexBuffers, Materials, Meshes, Skeletons, Models, Animations };

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Holds the input and the state of one parse. The bytes are borrowed and must stay in place until
// run returns.
class Parser {
public:
    Parser(const uint8_t* data, uint64_t size) : d(data), n(size)
    {
        // The budget grows with the input size. The division tests beforehand whether the product
        // and sum would overflow, and in that case the budget is the largest uint64_t.
        budget = size > (UINT64_MAX - kVexaOutputSlack) / kVexaOutputFactor ? UINT64_MAX
                                                                           : size * kVexaOutputFactor + kVexaOutputSlack;
    }

    template <class T>
    T load(uint64_t at) const
    {
        T v;
        // Copied and not cast, since an offset in the file need not be aligned for T. The value is
        // taken in the machine's byte order.
        std::memcpy(&v, d + at, sizeof v);
        return v;
    }
    // Neither this nor the readers below check the position: the caller must have passed the range
    // through inRange or table first.
    uint8_t u8(uint64_t at) const { return d[at]; }
    uint16_t u16(uint64_t at) const { return load<uint16_t>(at); }
    uint32_t u32(uint64_t at) const { return load<uint32_t>(at); }
    uint64_t u64(uint64_t at) const { return load<uint64_t>(at); }
    int64_t i64(uint64_t at) const { return load<int64_t>(at); }
    template <size_t N>
    std::array<float, N> floats(uint64_t at) const
    {
        std::array<float, N> v;
        std::memcpy(v.data(), d + at, N * sizeof(float));
        return v;
    }

    // offset ≥ 0 and offset + length ≤ size, without overflow.
    bool inRange(int64_t offset, uint64_t length) const
    {
        // The offset is compared first, so the subtraction can't wrap. In a file of 100 bytes,
        // offset 90 allows a length of 10 but not 11.
        return offset >= 0 && uint64_t(offset) <= n && length <= n - uint64_t(offset);
    }

    // Counts what the parse makes against the output budget.
    void charge(uint64_t bytes)
    {
        // Compared before subtracting, because an unsigned budget would wrap to a huge one.
        if (bytes > budget)
            fail("Asset expands beyond its size limit");
        budget -= bytes;
    }

    // The entries of a table or sub-table: the file offset of the first, or
    // kAbsent when the offset is -1 (count default entries).
    int64_t table(int64_t offset, uint64_t count, uint64_t entryBytes)
    {
        if (offset == kAbsent)
            return kAbsent;
        // The product fits in 64 bits even at its largest, the animation transforms: 65535 bones
        // by 4294967295 frames by 28 bytes is about 7.9e15.
        if (!inRange(offset, count * entryBytes))
            fail("Offset out of bounds");
        return offset;
    }

    // Stricter than table: an absent offset is accepted only together with a length of 0.
    const uint8_t* dataRange(int64_t offset, uint64_t length)
    {
        if (offset == kAbsent) {
            if (length == 0)
                return nullptr;
            fail("Unexpected null pointer");
        }
        if (!inRange(offset, length))
            fail("Offset out of bounds");
        return d + offset;
    }

    // Checks the range and charges the length before it allocates, so a huge stated length fails
    // without taking memory.
    std::vector<uint8_t> copyData(int64_t offset, uint64_t length)
    {
        const uint8_t* p = dataRange(offset, length);
        charge(length);
        return p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>();
    }

    // Returns a copy of an entry of the string table. It relies on run having set and checked the
    // table, so the entry itself needs no range check here; an absent table has a count of 0,
    // which refuses every index but kNone.
    std::string string(uint16_t index)
    {
        if (index == kNone)
            return {};
        if (index >= stringCount)
            fail("invalid string index");
        // An entry has 16 bytes, with the length at 0 and the offset at 8. For a table at 200,
        // index 3 is read from 248 and its offset from 256.
        uint64_t at = uint64_t(stringTable) + uint64_t(index) * 16;
        uint32_t length = u32(at);
        int64_t offset = i64(at + 8);
        if (offset == kAbsent) {
            if (length == 0)
                return {};
            fail("Unexpected null pointer");
        }
        if (!inRange(offset, length))
            fail("Offset out of bounds");
        // Charged at every use, so one long string named by many records counts once for each
        // copy.
        charge(length + sizeof(std::string));
        return std::string(reinterpret_cast<const char*>(d + offset), length);
    }

    // count uint16 values; null (count zeros) when absent.
    const uint8_t* u16Array(int64_t offset, uint64_t count)
    {
        // Absence is allowed with any count here, so callers must test the pointer before they
        // read.
        if (offset == kAbsent)
            return nullptr;
        if (!inRange(offset, count * 2))
            fail("Offset out of bounds");
        return d + offset;
    }

    void run(VexaResource& r, bool skipTextures);

private:
    // Resolves a file index to a record. kNone gives null, and so does an index into a table whose
    // records were not made; an index past the table's count throws the given message.
    template <class T>
    T* slot(const std::vector<T*>& index, uint16_t i, const char* message)
    {
        if (i == kNone)
            return nullptr;
        if (i >= index.size())
            fail(message);
        return index[i];
    }

    const uint8_t* d;
    uint64_t n;
    // What the parse may still produce, in bytes; charge only ever lowers it.
    uint64_t budget;
    uint16_t stringCount = 0;
    int64_t stringTable = kAbsent;
};

// Reads the tables in dependency order and appends the records to r, which owns them. The lists of
// plain pointers are needed only during the parse.
void Parser::run(VexaResource& r, bool skipTextures)
{
    // The loop below reads up to byte 104 without checks of its own, the last offset being at 96,
    // so it depends on this test.
    if (n < kVexaHeaderBytes)
        fail("Offset out of bounds");
    uint16_t count[9];
    int64_t offset[9];
    for (int t = 0; t < 9; ++t) {
        count[t] = u16(8 + 2 * uint64_t(t));
        offset[t] = i64(32 + 8 * uint64_t(t));
    }

    stringCount = count[Strings];
    stringTable = offset[Strings];
    // Unlike the other tables, an absent string table must have a count of 0, since string would
    // otherwise compute positions from the offset -1.
    if (stringTable == kAbsent) {
        if (stringCount != 0)
            fail("Unexpected null pointer");
    } else if (!inRange(stringTable, uint64_t(stringCount) * 16)) {
        fail("Offset out of bounds");
    }

    // Records of a table whose offset is -1 are not made: its index slots
    // stay empty, so references to them refer to nothing.
    std::vector<VexaTexture*> textures;
    // When textures are skipped their table is not even checked, and the list stays empty. The
    // material loop has to skip its texture parameters under the same flag, or slot would refuse
    // their indices.
    if (!skipTextures) {
        textures.assign(count[Textures], nullptr);
        int64_t base = table(offset[Textures], count[Textures], 24);
        for (uint64_t i = 0; base != kAbsent && i < count[Textures]; ++i) {
            uint64_t at = uint64_t(base) + i * 24;
            charge(sizeof(VexaTexture));
            auto rec = std::make_unique<VexaTexture>();
            rec->name = string(u16(at));
            // One byte holds two values: the top bit marks sRGB and the other seven are the level
            // count. 0x8A means sRGB with 10 levels.
            uint8_t levels = u8(at + 3);
            rec->data.format = u8(at + 2);
            rec->data.mipCount = levels & 0x7F;
            rec->data.srgb = (levels & 0x80) != 0;
            rec->data.width = u16(at + 4);
            rec->data.height = u16(at + 6);
            rec->data.data = copyData(i64(at + 16), u64(at + 8));
            // Moving the unique_ptr into the resource doesn't move the record, so this pointer
            // stays good.
            textures[i] = rec.get();
            r.textures.push_back(std::move(rec));
        }
    }

    // Sized by the stated count even if the table is absent, so that an index within the count
    // gives null and one beyond it is an error.
    std::vector<VexaVertexBuffer*> vertexBuffers(count[VertexBuffers], nullptr);
    int64_t base = table(offset[VertexBuffers], count[VertexBuffers], 24);
    for (uint64_t i = 0; base != kAbsent && i < count[VertexBuffers]; ++i) {
        uint64_t at = uint64_t(base) + i * 24;
        charge(sizeof(VexaVertexBuffer));
        auto rec = std::make_unique<VexaVertexBuffer>();
        rec->format = u8(at);
        // The count is not compared with the data length here; VexaMemo uploads no more than the
        // data holds.
        rec->count = u32(at + 4);
        rec->data = copyData(i64(at + 16), u64(at + 8));
        vertexBuffers[i] = rec.get();
        r.vertexBuffers.push_back(std::move(rec));
    }

    std::vector<VexaIndexBuffer*> indexBuffers(count[IndexBuffers], nullptr);
    base = table(offset[IndexBuffers], count[IndexBuffers], 24);
    for (uint64_t i = 0; base != kAbsent && i < count[IndexBuffers]; ++i) {
        uint64_t at = uint64_t(base) + i * 24;
        charge(sizeof(VexaIndexBuffer));
        auto rec = std::make_unique<VexaIndexBuffer>();
        rec->format = u8(at);
        rec->count = u32(at + 4);
        rec->data = copyData(i64(at + 16), u64(at + 8));
        indexBuffers[i] = rec.get();
        r.indexBuffers.push_back(std::move(rec));
    }

    std::vector<VexaMaterial*> materials(count[Materials], nullptr);
    base = table(offset[Materials], count[Materials], 32);
    for (uint64_t i = 0; base != kAbsent && i < count[Materials]; ++i) {
        uint64_t at = uint64_t(base) + i * 32;
        charge(sizeof(VexaMaterial));
        auto rec = std::make_unique<VexaMaterial>();
        rec->shaderName = string(u16(at));

        uint16_t vectorCount = u16(at + 2);
        int64_t sub = table(i64(at + 8), vectorCount, 20);
        charge(uint64_t(vectorCount) * sizeof(VexaVectorParameter));
        // Sized before the sub-table is read: when that is absent, the material keeps this many
        // default parameters, whereas an absent main table makes no records.
        rec->vectors.resize(vectorCount);
        for (uint64_t k = 0; sub != kAbsent && k < vectorCount; ++k) {
            uint64_t p = uint64_t(sub) + k * 20;
            rec->vectors[k].name = string(u16(p));
            rec->vectors[k].value = floats<4>(p + 4);
        }

        // A skipped sub-table is neither checked nor charged, and the material ends up without
        // texture parameters.
        if (!skipTextures) {
            uint16_t textureCount = u16(at + 4);
            sub = table(i64(at + 16), textureCount, 4);
            charge(uint64_t(textureCount) * sizeof(VexaTextureParameter));
            rec->textures.resize(textureCount);
            for (uint64_t k = 0; sub != kAbsent && k < textureCount; ++k) {
                uint64_t p = uint64_t(sub) + k * 4;
                rec->textures[k].name = string(u16(p));
                rec->textures[k].texture = slot(textures, u16(p + 2), "invalid texture index");
            }
        }

        uint16_t matrixCount = u16(at + 6);
        sub = table(i64(at + 24), matrixCount, 68);
        charge(uint64_t(matrixCount) * sizeof(VexaMatrixParameter));
        rec->matrices.resize(matrixCount);
        for (uint64_t k = 0; sub != kAbsent && k < matrixCount; ++k) {
            uint64_t p = uint64_t(sub) + k * 68;
            rec->matrices[k].name = string(u16(p));
            rec->matrices[k].value = floats<16>(p + 4);
        }
        materials[i] = rec.get();
        r.materials.push_back(std::move(rec));
    }

    std::vector<VexaMesh*> meshes(count[Meshes], nullptr);
    base = table(offset[Meshes], count[Meshes], 16);
    for (uint64_t i = 0; base != kAbsent && i < count[Meshes]; ++i) {
        uint64_t at = uint64_t(base) + i * 16;
        charge(sizeof(VexaMesh));
        auto rec = std::make_unique<VexaMesh>();
        // Resolved before the vertex buffer, so with both indices invalid the message names the
        // index buffer.
        rec->indexBuffer = slot(indexBuffers, u16(at + 2), "invalid index buffer index");
        rec->vertexBuffer = slot(vertexBuffers, u16(at), "invalid vertex buffer index");
        uint16_t groupCount = u16(at + 4);
        int64_t sub = table(i64(at + 8), groupCount, 16);
        charge(uint64_t(groupCount) * sizeof(VexaMeshGroup));
        rec->groups.resize(groupCount);
        for (uint64_t k = 0; sub != kAbsent && k < groupCount; ++k) {
            uint64_t p = uint64_t(sub) + k * 16;
            VexaMeshGroup& g = rec->groups[k];
            g.name = string(u16(p));
            g.material = slot(materials, u16(p + 2), "invalid material index");
            g.firstIndex = u32(p + 4);
            g.primitiveCount = u32(p + 8);
            g.primitiveType = u8(p + 12);
        }
        meshes[i] = rec.get();
        r.meshes.push_back(std::move(rec));
    }

    std::vector<AnimSkeleton*> skeletons(count[Skeletons], nullptr);
    base = table(offset[Skeletons], count[Skeletons], 16);
    for (uint64_t i = 0; base != kAbsent && i < count[Skeletons]; ++i) {
        uint64_t at = uint64_t(base) + i * 16;
        uint16_t boneCount = u16(at);
        int64_t sub = table(i64(at + 8), boneCount, 132);
        // The bones are charged together with the skeleton, before resize allocates them.
        charge(sizeof(AnimSkeleton) + uint64_t(boneCount) * sizeof(AnimBone));
        ky::Ref<AnimSkeleton> skeleton(new AnimSkeleton);
        skeleton->bones.resize(boneCount);
        for (uint64_t k = 0; sub != kAbsent && k < boneCount; ++k) {
            uint64_t p = uint64_t(sub) + k * 132;
            AnimBone& b = skeleton->bones[k];
            b.name = string(u16(p));
            // Converted through int16_t to keep the sign: the stored 0xFFFF becomes -1, not 65535.
            b.parent = int16_t(u16(p + 2));
            // An entry of 132 bytes has 4 for name and parent, then 12, 16, 36 and 64 for the four
            // float arrays, hence the starts at 4, 16, 32 and 68.
            b.translation = floats<3>(p + 4);
            b.rotation = floats<4>(p + 16);
            b.matrix3 = floats<9>(p + 32);
            b.matrix4 = floats<16>(p + 68);
        }
        skeletons[i] = skeleton.get();
        r.skeletons.push_back(std::move(skeleton));
    }

    // No other table refers to models, so they need no list of pointers.
    base = table(offset[Models], count[Models], 80);
    for (uint64_t i = 0; base != kAbsent && i < count[Models]; ++i) {
        uint64_t at = uint64_t(base) + i * 80;
        charge(sizeof(VexaModel));
        auto rec = std::make_unique<VexaModel>();
        rec->skeleton = slot(skeletons, u16(at + 2), "invalid skeleton index");
        rec->name = string(u16(at));
        rec->transform = floats<16>(at + 8);
        uint16_t bindingCount = u16(at + 4);
        // The 64-byte transform starts at 8, which puts the offset of the bindings at 72. A
        // binding has the same shape, with its bone map's offset at 72.
        int64_t sub = table(i64(at + 72), bindingCount, 80);
        charge(uint64_t(bindingCount) * sizeof(VexaMeshBinding));
        rec->bindings.resize(bindingCount);
        for (uint64_t k = 0; sub != kAbsent && k < bindingCount; ++k) {
            uint64_t p = uint64_t(sub) + k * 80;
            VexaMeshBinding& b = rec->bindings[k];
            b.name = string(u16(p));
            b.mesh = slot(meshes, u16(p + 2), "invalid mesh index");
            b.transform = floats<16>(p + 8);
            uint16_t mapCount = u16(p + 4);
            const uint8_t* map = u16Array(i64(p + 72), mapCount);
            // Charged at 4 bytes an entry, the size after widening, and not the 2 bytes it takes
            // in the file.
            charge(uint64_t(mapCount) * sizeof(int32_t));
            b.boneMap.resize(mapCount);
            // An absent map leaves the entries at zero, so those bones map to 0.
            for (uint64_t m = 0; map && m < mapCount; ++m) {
                uint16_t v;
                std::memcpy(&v, map + m * 2, 2);
                b.boneMap[m] = int32_t(v);
            }
        }
        r.models.push_back(std::move(rec));
    }

    base = table(offset[Animations], count[Animations], 32);
    for (uint64_t i = 0; base != kAbsent && i < count[Animations]; ++i) {
        uint64_t at = uint64_t(base) + i * 32;
        uint16_t boneCount = u16(at + 2);
        const uint8_t* names = u16Array(i64(at + 16), boneCount);
        charge(uint64_t(boneCount) * sizeof(std::string));
        std::vector<std::string> boneNames(boneCount);
        for (uint64_t k = 0; names && k < boneCount; ++k) {
            uint16_t v;
            std::memcpy(&v, names + k * 2, 2);
            boneNames[k] = string(v);
        }
        uint32_t frames = u32(at + 4);
        uint32_t numerator = u32(at + 8);
        uint32_t denominator = u32(at + 12);
        std::string name = string(u16(at));
        // Checked before anything is sized from it: bones × frames × 28
        // reaches petabytes, and a missing table must not be default-filled
        // at that size either.
        uint64_t transformCount = uint64_t(boneCount) * frames;
        int64_t sub = table(i64(at + 24), transformCount, 28);
        // For an absent transform table the call above returns without looking at the count, so
        // this charge alone limits the resize below.
        charge(sizeof(Animation) + transformCount * sizeof(AnimTransform));
        ky::Ref<Animation> anim(new Animation);
        anim->name = std::move(name);
        anim->boneNames = std::move(boneNames);
        anim->frameCount = int32_t(frames);
        anim->rateNumerator = int32_t(numerator);
        anim->rateDenominator = int32_t(denominator);
        anim->transforms.resize(transformCount);
        for (uint64_t k = 0; sub != kAbsent && k < transformCount; ++k) {
            // Each transform has 28 bytes: three floats of translation, then four of rotation from
            // byte 12. 2 bones over 30 frames take 60 entries, or 1680 bytes.
            uint64_t p = uint64_t(sub) + k * 28;
            anim->transforms[k].translation = floats<3>(p);
            anim->transforms[k].rotation = floats<4>(p + 12);
        }
        r.animations.push_back(std::move(anim));
    }
}

}  // namespace

// Adds the parsed records to the resource. They hold copies, so the input may be freed afterwards.
// If the parse throws, the resource keeps the records added up to then, and the caller should
// discard it.
void parseVexa(VexaResource& resource, const uint8_t* data, uint64_t size, bool skipTextures)
{
    Parser(data, size).run(resource, skipTextures);
}

}  // namespace vorl
