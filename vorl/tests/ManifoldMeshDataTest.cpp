/*
 * Runs buildMeshes against a factory that records instead of creating GPU resources. The geometry
 * asks the factory for buffers, fills them through setData and passes the material parts to
 * createMesh; copies of all this end up in the factory's Recorded, where the tests read them. The
 * buffers hold plain pointers into that record, so the factory has to outlive any use of them.
 */
#include "vorl/geometry/ManifoldMeshData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GeometryTestUtil.h"

namespace {

using vorl::ManifoldGeometry;
using vorl::ManifoldMeshData;
using vorl::test::addTriangle;
using vorl::test::vertexAt;

// Keeps what the geometry hands to the renderer, so the test can read back the
// bytes and arguments a real factory would turn into GPU buffers.
struct Recorded {
    // One {format, count, usage, mem} entry per buffer created. These lists grow with each call,
    // while the byte vectors and the parts below keep just the latest contents.
    std::vector<std::vector<int32_t>> vertexBufferArgs, indexBufferArgs;
    std::vector<uint8_t> vertexBytes, indexBytes;
    std::vector<vorl::MeshMaterialGroup> parts;
};


class RecordingVertexBuffer : public vorl::VertexBuffer {
public:
    explicit RecordingVertexBuffer(std::vector<uint8_t>* into) : into(into) {}
    // Copies the n bytes, so the caller may reuse or free its memory afterwards. A second call
    // replaces the first.
    void setData(const void* data, int64_t n) override {
        into->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    }
    // Mapping yields null and updateRange drops its data, so setData is the one way for bytes to
    // reach the record.
    void* map() override { return nullptr; }
    void* mapRange(int64_t, int64_t) override { return nullptr; }
    void unmap() override {}
    bool isMapped() override { return false; }
    void updateRange(int64_t, int64_t, const void*) override {}

private:
    std::vector<uint8_t>* into;
};

class RecordingIndexBuffer : public vorl::IndexBuffer {
public:
    explicit RecordingIndexBuffer(std::vector<uint8_t>* into) : into(into) {}
    void setData(const void* data, int64_t n) override {
        into->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    }

private:
    // Not owned: points at indexBytes inside the factory.
    std::vector<uint8_t>* into;
};

class RecordingMesh : public vorl::Mesh {
public:
    ky::Ref<vorl::VertexBuffer> vertexBuffer() override { return nullptr; }
    ky::Ref<vorl::IndexBuffer> indexBuffer() override { return nullptr; }
    const std::vector<vorl::MeshMaterialGroup>* materialGroups() override { return nullptr; }
    const ky::AABB* boundingBox() override { return nullptr; }
    const vorl::BoundingSphere* boundingSphere() override { return nullptr; }
};

class RecordingFactory : public vorl::MeshFactory {
public:
    Recorded r;
    ky::Ref<vorl::VertexBuffer> createVertexBuffer(int32_t format, int32_t count, int32_t usage, int32_t mem) override {
        r.vertexBufferArgs.push_back({format, count, usage, mem});
        return ky::Ref<vorl::VertexBuffer>(new RecordingVertexBuffer(&r.vertexBytes));
    }
    ky::Ref<vorl::WrappedVertexBuffer> createWrappedVertexBuffer(int32_t) override { return nullptr; }
    ky::Ref<vorl::IndexBuffer> createIndexBuffer(int32_t format, int32_t count, int32_t usage, int32_t mem) override {
        r.indexBufferArgs.push_back({format, count, usage, mem});
        return ky::Ref<vorl::IndexBuffer>(new RecordingIndexBuffer(&r.indexBytes));
    }
    ky::Ref<vorl::Mesh> createMesh(vorl::VertexBuffer*, vorl::IndexBuffer*, const vorl::MeshMaterialGroup* groups,
                                   int32_t count) override {
        // The groups are copied because the pointer is the caller's and need not stay valid after
        // the call.
        r.parts.assign(groups, groups + count);
        return ky::Ref<vorl::Mesh>(new RecordingMesh);
    }
};

TEST(ManifoldMeshData, SharesBitIdenticalVerticesAndGroupsTrianglesByMaterial) {
    vorl::Material rock = vorl::MaterialData::create("rock");
    vorl::Material sand = vorl::MaterialData::create("sand");
    // Triangles 0 and 3 get different objects with equal content and must still land in one part,
    // so grouping by pointer alone would yield three parts.
    vorl::Material rockCopy = vorl::MaterialData::create("rock");  // equal, not interned
    ManifoldGeometry g(1);
    auto negZero = vertexAt({-0.0f, 0, 0});
    // Vertices 0 to 5 map to 0, 1, 2, 1, 3, 4: five unique ones. Triangle (3, 2, 4) therefore
    // becomes (1, 2, 3), and (4, 1, 2) becomes (3, 1, 2).
    g.vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0}), vertexAt({1, 0, 0}), negZero,
                  vertexAt({5, 5, 5})};
    addTriangle(g, 0, 1, 2);
    addTriangle(g, 3, 2, 4);
    addTriangle(g, 0, 2, 5);  // no material: left out
    g.triangles[0].material = rock;
    g.triangles[1].material = sand;
    addTriangle(g, 4, 1, 2);
    g.triangles[3].material = rockCopy;

    RecordingFactory factory;
    ManifoldMeshData data(&factory);
    EXPECT_EQ(data.bufferValue, 16u);
    g.buildMeshes(data);
    ASSERT_EQ(data.meshes.size(), 1u);
    // Vertex 3 repeats vertex 1; -0.0 differs from 0.0; vertex 5 is kept though
    // only a material-less triangle uses it.
    ASSERT_EQ(factory.r.vertexBufferArgs.size(), 1u);
    EXPECT_EQ(factory.r.vertexBufferArgs[0], (std::vector<int32_t>{11, 5, 0, 16}));
    EXPECT_EQ(factory.r.vertexBytes.size(), 5u * 68u);
    // Three triangles have a material, which makes 9 indices, or 18 bytes at 16 bits each. The
    // last argument repeats data.bufferValue.
    EXPECT_EQ(factory.r.indexBufferArgs[0], (std::vector<int32_t>{0, 9, 0, 16}));
    ASSERT_EQ(factory.r.indexBytes.size(), 18u);
    ASSERT_EQ(factory.r.parts.size(), 2u);
    std::vector<uint16_t> indices(9);
    std::memcpy(indices.data(), factory.r.indexBytes.data(), 18);
    int32_t covered = 0;
    for (const vorl::MeshMaterialGroup& part : factory.r.parts) {
        EXPECT_EQ(part.primitiveType, 2);
        // Parts must follow each other without gap or overlap, each starting where the previous
        // one ended. Their order is left open, so the runs are told apart by shader name.
        EXPECT_EQ(part.firstIndex, covered);
        covered += 3 * part.primitiveCount;
        std::vector<uint16_t> run(indices.begin() + part.firstIndex, indices.begin() + part.firstIndex + 3 * part.primitiveCount);
        if (part.material->shaderName() == "rock")
            EXPECT_EQ(run, (std::vector<uint16_t>{0, 1, 2, 3, 1, 2}));
        else
            EXPECT_EQ(run, (std::vector<uint16_t>{1, 2, 3}));
    }
    EXPECT_EQ(covered, 9);
    // The working containers are empty again after a build, which lets the same data serve the
    // next geometry, as below.
    EXPECT_TRUE(data.groups.empty() && data.uniqueVertices.empty() && data.remap.empty());

    // An empty geometry makes no mesh.
    ManifoldGeometry empty(1);
    empty.buildMeshes(data);
    EXPECT_EQ(data.meshes.size(), 1u);
}

TEST(ManifoldMeshData, IndexWidthFollowsTheUniqueVertexCount) {
    // The switch depends on the count, not on the largest index: 65536 vertices have a top index
    // of 65535, which would still fit 16 bits, yet 32 bits are expected. A 16-bit buffer thus
    // stops at index 65534.
    for (int32_t count : {65535, 65536}) {
        ManifoldGeometry g(1);
        for (int32_t i = 0; i < count; ++i)
            g.vertices.push_back(vertexAt({float(i), 0, 0}));
        addTriangle(g, 0, count - 1, 1);
        // Without a material the triangle would be left out and there would be no indices to look
        // at.
        g.triangles[0].material = vorl::MaterialData::create("rock");
        RecordingFactory factory;
        ManifoldMeshData data(&factory);
        g.buildMeshes(data);
        const int32_t kind = count > 65535 ? 1 : 0;
        EXPECT_EQ(factory.r.indexBufferArgs[0][0], kind) << count;
        ASSERT_EQ(factory.r.indexBytes.size(), size_t(kind ? 12 : 6));
        // The second index is the one to read, at byte 4 or byte 2. Starting from zero matters for
        // the narrow case, where the copy fills just two of the four bytes.
        uint32_t last = 0;
        if (kind)
            std::memcpy(&last, factory.r.indexBytes.data() + 4, 4);
        else
            std::memcpy(&last, factory.r.indexBytes.data() + 2, 2);
        EXPECT_EQ(last, uint32_t(count - 1));
    }
}

}  // namespace
