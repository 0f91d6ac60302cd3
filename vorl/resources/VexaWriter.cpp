/*
 * Builds the whole file image in one growing byte vector. run() first sizes the eight record
 * tables from the list lengths and reserves them, zeroed, behind the header. It then walks the
 * lists, filling each fixed entry in place while names, data and sub-tables are appended at the
 * end. Strings gather along the way, so their table and count are written last. Order matters
 * throughout: whatever would itself append bytes has to run before a sub-table starts, because a
 * sub-table must be contiguous.
 */
#include "vorl/resources/VexaWriter.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

namespace {

constexpr uint16_t kNone = 0xFFFF;

// Narrows a count to the format's 16 bits. A full table of 65535 entries ends at index 65534, so
// no valid index collides with kNone.
uint16_t count16(size_t n)
{
    if (n > 0xFFFF)
        throw std::invalid_argument("Vexa: more than 65535 entries in one table");
    return uint16_t(n);
}

class Writer {
public:
    explicit Writer(const VexaResource& r) : r(r) {}

    std::vector<uint8_t> run();

private:
    // Overwrites bytes that already exist, so `at + sizeof value` must lie within the vector. The
    // position is an offset, not a pointer, because computing `value` may call str() or blob() and
    // reallocate `out`; data() is taken only afterwards. memcpy allows unaligned positions.
    template <class T>
    void put(std::vector<uint8_t>& v, uint64_t at, T value)
    {
        std::memcpy(v.data() + at, &value, sizeof value);
    }
    template <class T>
    void append(T value)
    {
        size_t at = out.size();
        out.resize(at + sizeof value);
        std::memcpy(out.data() + at, &value, sizeof value);
    }
    template <size_t N>
    void appendFloats(const std::array<float, N>& v)
    {
        for (float f : v)
            append(f);
    }

    // Bytes at the end of the file; their offset, or -1 when there are none.
    int64_t blob(const void* data, size_t size)
    {
        if (size == 0)
            return -1;
        int64_t at = int64_t(out.size());
        out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return at;
    }

    // Gives each distinct string an index in order of first use: "a", "b", "a" yield 0, 1, 0. A
    // new string's bytes go to the end of the file at once, so a call can move that end.
    uint16_t str(const std::string& s)
    {
        if (s.empty())
            return kNone;
        auto it = strings.find(s);
        if (it != strings.end())
            return it->second;
        // 0xFFFF means no string, so one index fewer is usable.
        if (stringList.size() >= kNone)
            throw std::invalid_argument("Vexa: more than 65535 distinct strings");
        auto index = uint16_t(stringList.size());
        strings.emplace(s, index);
        stringList.push_back({uint32_t(s.size()), blob(s.data(), s.size())});
        return index;
    }

    // Matches by address, not content, so an equal record in another resource is refused. The
    // search is linear. The cast cannot truncate, since run() checks the table sizes before the
    // first call.
    template <class T, class List>
    uint16_t indexOf(const T* p, const List& list, const char* what)
    {
        if (!p)
            return kNone;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == p)
                return uint16_t(i);
        throw std::invalid_argument(std::string("Vexa: reference to a ") + what + " of another resource");
    }

    // Starts a sub-table of `count` entries: returns its offset (-1 for none).
    int64_t subTable(size_t count) { return count ? int64_t(out.size()) : -1; }

    const VexaResource& r;
    std::vector<uint8_t> out;
    std::unordered_map<std::string, uint16_t> strings;
    // Held back until the end of run(), which writes these as the string table; the position in
    // stringList is the index that str() returned.
    struct StringEntry {
        uint32_t length;
        int64_t offset;
    };
    std::vector<StringEntry> stringList;
};

std::vector<uint8_t> Writer::run()
{
    // Slot 0 stands for the strings, whose number is unknown until every record has been visited;
    // the loops over this array start at 1.
    const size_t counts[9] = {0,
                              r.textures.size(),
                              r.vertexBuffers.size(),
                              r.indexBuffers.size(),
                              r.materials.size(),
                              r.meshes.size(),
                              r.skeletons.size(),
                              r.models.size(),
                              r.animations.size()};
    const uint64_t entryBytes[9] = {16, 24, 24, 24, 32, 16, 16, 80, 32};
    int64_t tableAt[9];
    uint64_t at = kVexaHeaderBytes;
    // Tables lie back to back. With one texture and one mesh, textures start at 104, meshes at 104
    // + 24 = 128, and appended data at 128 + 16 = 144.
    for (int t = 1; t < 9; ++t) {
        count16(counts[t]);
        tableAt[t] = counts[t] ? int64_t(at) : -1;
        at += counts[t] * entryBytes[t];
    }
    // Zero filling also settles the entry bytes that no put() touches, such as bytes 1 to 3 of a
    // buffer entry.
    out.assign(at, 0);
    std::memcpy(out.data(), "QVVEXA01", 8);

    for (size_t i = 0; i < r.textures.size(); ++i) {
        const VexaTexture& t = *r.textures[i];
        // The limits are the field widths: 16 bits for each side, 8 for the format, and 7 for the
        // level count, which shares its byte with the sRGB flag.
        if (t.data.width < 0 || t.data.width > 0xFFFF || t.data.height < 0 || t.data.height > 0xFFFF ||
            t.data.mipCount < 0 || t.data.mipCount > 127 || t.data.format < 0 || t.data.format > 0xFF)
            throw std::invalid_argument("Vexa: texture description out of range");
        uint64_t e = uint64_t(tableAt[1]) + i * 24;
        put(out, e, str(t.name));
        put(out, e + 2, uint8_t(t.data.format));
        // The top bit marks sRGB: 10 levels give 0x0A, or 0x8A with the flag set.
        put(out, e + 3, uint8_t(t.data.mipCount | (t.data.srgb ? 0x80 : 0)));
        put(out, e + 4, uint16_t(t.data.width));
        put(out, e + 6, uint16_t(t.data.height));
        put(out, e + 8, uint64_t(t.data.data.size()));
        put(out, e + 16, blob(t.data.data.data(), t.data.data.size()));
    }
    // Vertex and index buffers share one 24-byte entry layout, so only the list and the table slot
    // differ.
    auto buffers = [&](const auto& list, int table) {
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& b = *list[i];
            uint64_t e = uint64_t(tableAt[table]) + i * 24;
            put(out, e, uint8_t(b.format));
            put(out, e + 4, b.count);
            put(out, e + 8, uint64_t(b.data.size()));
            put(out, e + 16, blob(b.data.data(), b.data.size()));
        }
    };
    buffers(r.vertexBuffers, 2);
    buffers(r.indexBuffers, 3);

    for (size_t i = 0; i < r.materials.size(); ++i) {
        const VexaMaterial& m = *r.materials[i];
        uint64_t e = uint64_t(tableAt[4]) + i * 32;
        put(out, e, str(m.shaderName));
        put(out, e + 2, count16(m.vectors.size()));
        put(out, e + 4, count16(m.textures.size()));
        put(out, e + 6, count16(m.matrices.size()));
        // Names first: a string appended inside a sub-table would split it.
        std::vector<uint16_t> names;
        for (const auto& v : m.vectors)
            names.push_back(str(v.name));
        for (const auto& t : m.textures)
            names.push_back(str(t.name));
        for (const auto& x : m.matrices)
            names.push_back(str(x.name));
        // Runs on through all three loops, so they must visit the lists in the order in which the
        // names were collected.
        size_t n = 0;
        put(out, e + 8, subTable(m.vectors.size()));
        for (const auto& v : m.vectors) {
            append(names[n++]);
            append(uint16_t(0));
            appendFloats(v.value);
        }
        put(out, e + 16, subTable(m.textures.size()));
        for (const auto& t : m.textures) {
            append(names[n++]);
            append(indexOf(t.texture, r.textures, "texture"));
        }
        put(out, e + 24, subTable(m.matrices.size()));
        for (const auto& x : m.matrices) {
            append(names[n++]);
            append(uint16_t(0));
            appendFloats(x.value);
        }
    }

    for (size_t i = 0; i < r.meshes.size(); ++i) {
        const VexaMesh& m = *r.meshes[i];
        uint64_t e = uint64_t(tableAt[5]) + i * 16;
        put(out, e, indexOf(m.vertexBuffer, r.vertexBuffers, "vertex buffer"));
        put(out, e + 2, indexOf(m.indexBuffer, r.indexBuffers, "index buffer"));
        put(out, e + 4, count16(m.groups.size()));
        std::vector<uint16_t> names;
        for (const auto& g : m.groups)
            names.push_back(str(g.name));
        put(out, e + 8, subTable(m.groups.size()));
        for (size_t k = 0; k < m.groups.size(); ++k) {
            const VexaMeshGroup& g = m.groups[k];
            append(names[k]);
            append(indexOf(g.material, r.materials, "material"));
            append(g.firstIndex);
            append(g.primitiveCount);
            append(uint8_t(g.primitiveType));
            // Padding brings the group entry to 16 bytes: 2 + 2 + 4 + 4 + 1 + 1 + 2.
            append(uint8_t(0));
            append(uint16_t(0));
        }
    }

    for (size_t i = 0; i < r.skeletons.size(); ++i) {
        const AnimSkeleton& s = *r.skeletons[i];
        uint64_t e = uint64_t(tableAt[6]) + i * 16;
        put(out, e, count16(s.bones.size()));
        std::vector<uint16_t> names;
        for (const auto& b : s.bones)
            names.push_back(str(b.name));
        put(out, e + 8, subTable(s.bones.size()));
        for (size_t k = 0; k < s.bones.size(); ++k) {
            const AnimBone& b = s.bones[k];
            append(names[k]);
            // A root's -1 is stored as the bytes FF FF. The whole bone entry takes 2 + 2 + 12 + 16
            // + 36 + 64 = 132 bytes.
            append(int16_t(b.parent));
            appendFloats(b.translation);
            appendFloats(b.rotation);
            appendFloats(b.matrix3);
            appendFloats(b.matrix4);
        }
    }

    for (size_t i = 0; i < r.models.size(); ++i) {
        const VexaModel& m = *r.models[i];
        uint64_t e = uint64_t(tableAt[7]) + i * 80;
        put(out, e, str(m.name));
        put(out, e + 2, indexOf(m.skeleton, r.skeletons, "skeleton"));
        put(out, e + 4, count16(m.bindings.size()));
        for (size_t k = 0; k < 16; ++k)
            put(out, e + 8 + 4 * k, m.transform[k]);
        std::vector<uint16_t> names;
        // Bone maps are appended here, ahead of the binding table, and their offsets kept for it;
        // writing one between two bindings would break the table's fixed 80-byte stride.
        std::vector<int64_t> maps;
        for (const auto& b : m.bindings) {
            names.push_back(str(b.name));
            std::vector<uint16_t> map;
            for (int32_t v : b.boneMap) {
                if (v < 0 || v > 0xFFFF)
                    throw std::invalid_argument("Vexa: bone map entry out of range");
                map.push_back(uint16_t(v));
            }
            maps.push_back(blob(map.data(), map.size() * 2));
        }
        put(out, e + 72, subTable(m.bindings.size()));
        for (size_t k = 0; k < m.bindings.size(); ++k) {
            const VexaMeshBinding& b = m.bindings[k];
            append(names[k]);
            append(indexOf(b.mesh, r.meshes, "mesh"));
            append(count16(b.boneMap.size()));
            append(uint16_t(0));
            appendFloats(b.transform);
            append(maps[k]);
        }
    }

    for (size_t i = 0; i < r.animations.size(); ++i) {
        const Animation& a = *r.animations[i];
        uint64_t e = uint64_t(tableAt[8]) + i * 32;
        // 20 bones over 30 frames need exactly 600 transforms. A negative frame count turns into a
        // huge unsigned one, so it passes only when there are no bones and no transforms.
        if (a.transforms.size() != a.boneNames.size() * uint64_t(uint32_t(a.frameCount)))
            throw std::invalid_argument("Vexa: animation transforms are not bones × frames");
        put(out, e, str(a.name));
        put(out, e + 2, count16(a.boneNames.size()));
        put(out, e + 4, uint32_t(a.frameCount));
        put(out, e + 8, uint32_t(a.rateNumerator));
        put(out, e + 12, uint32_t(a.rateDenominator));
        std::vector<uint16_t> names;
        for (const auto& n : a.boneNames)
            names.push_back(str(n));
        // The index list has to be complete before it is copied out, and the transforms start only
        // after it.
        put(out, e + 16, blob(names.data(), names.size() * 2));
        put(out, e + 24, subTable(a.transforms.size()));
        for (const AnimTransform& t : a.transforms) {
            appendFloats(t.translation);
            appendFloats(t.rotation);
        }
    }

    // No str() call may follow this point, or its string would be missing from the count and the
    // table.
    put(out, 8, count16(stringList.size()));
    for (int t = 1; t < 9; ++t)
        put(out, 8 + 2 * uint64_t(t), uint16_t(counts[t]));
    put(out, 32, subTable(stringList.size()));
    for (const StringEntry& s : stringList) {
        append(s.length);
        append(uint32_t(0));
        append(s.offset);
    }
    // An empty table keeps offset -1. The last slot, at 32 + 64 = 96, ends exactly at the 104-byte
    // header size.
    for (int t = 1; t < 9; ++t)
        put(out, 32 + 8 * uint64_t(t), tableAt[t]);
    // A member is not moved implicitly on return, so the move avoids copying the whole file. It
    // leaves the writer without its buffer, hence one run per Writer.
    return std::move(out);
}

}  // namespace

std::vector<uint8_t> writeVexa(const VexaResource& resource)
{
    return Writer(resource).run();
}

}  // namespace vorl
