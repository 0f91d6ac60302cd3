/*
 * Makes renderer objects from Vexa records and keeps them by record address. A getter looks in its
 * map first and calls the matching make method on a miss; the make methods for meshes and
 * materials go back through the getters for their parts, so a material shared by two meshes is
 * made once. Failures are remembered too: a null result stays in the map, so the same record is
 * neither tried nor logged again by this memo.
 */
#include "vorl/resources/VexaMemo.h"

#include <climits>

#include "ky/Log.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/ResourceSystem.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/TextureResource.h"
#include "vorl/resources/VexaResource.h"

namespace vorl {

// Narrows the path step by step: first to its last component, then past leading dots, then to the
// last dot. So "tank.vexa.png" fails on ".png", and "pack.vexa/skin" has no dot left to find.
bool hasVexaExtension(ky::StringRange path)
{
    const char* name = path.begin();
    for (const char* p = path.begin(); p != path.end(); ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            name = p + 1;
    // Dots at the start belong to the name: "..tank.vexa" is examined as "tank.vexa".
    while (name != path.end() && *name == '.')
        ++name;
    const char* dot = nullptr;
    for (const char* p = name; p != path.end(); ++p)
        if (*p == '.')
            dot = p;
    return dot && ky::StringRange(dot, path.end()) == ky::StringRange(".vexa");
}

VexaMemo::VexaMemo(TextureFactory* textureFactory, MeshFactory* meshFactory, TexturePool* texturePool,
                   ResourceSystem* resourceSystem, std::string assetPath)
    : textureFactory(textureFactory), meshFactory(meshFactory), texturePool(texturePool),
      resourceSystem(resourceSystem), assetPath(std::move(assetPath))
{
}

VexaMemo::~VexaMemo() = default;

// Makes a texture from the record's own data, or follows its name to another asset when the record
// has no format.
ky::Ref<Texture> VexaMemo::makeTexture(const VexaTexture& record)
{
    if (!textureFactory)
        return nullptr;
    const TextureData& d = record.data;
    // Without a resource system the name can't be followed, so such a record goes on to the format
    // check below.
    if (d.format == TF_Invalid && resourceSystem) {
        ky::StringRange path(record.name);
        if (hasVexaExtension(path)) {
            ky::Ref<VexaResource> other = resourceSystem->fetchBlocking<VexaResource>(path, nullptr);
            // Goes through the getter and not straight to makeTexture, so that a chain of
            // references that returns to a record still being made meets its empty entry and
            // stops.
            if (other && !other->textures.empty())
                return getTexture(other->textures[0].get());
            return nullptr;
        }
        ky::Ref<TextureResource> resource = resourceSystem->fetchBlocking<TextureResource>(path, nullptr);
        return resource ? resource->texture : nullptr;
    }
    if (!isValidTextureFormat(d.format)) {
        KY_LOG(Error) << assetPath << ": texture " << record.name << " has no valid format (" << d.format << ")";
        return nullptr;
    }
    // The texture is created with its full level count even when the data is short. The shortfall
    // is logged below, and the texture is still returned.
    ky::Ref<Texture> texture = textureFactory->createTexture2D(d.format, d.width, d.height, d.mipCount,
                                                               kTextureUsageContent, d.srgb, kMemoryCategoryDefault);
    if (texture) {
        int32_t uploaded = uploadTextureLevels(*texture, d, d.data.data(), int64_t(d.data.size()));
        if (uploaded < d.mipCount)
            KY_LOG(Error) << assetPath << ": texture " << record.name << " holds " << uploaded << " of its "
                          << d.mipCount << " levels";
    }
    return texture;
}

namespace {

// Whole elements of the record's data, at most `count` of them, in bytes.
int64_t uploadBytes(int64_t elementBytes, uint32_t count, size_t dataBytes)
{
    // Takes the smaller of what the count asks for and what the data holds: 3 elements of 12 bytes
    // against 40 bytes of data give 36. The 64-bit product can't overflow with a 32-bit count and
    // a small element size.
    int64_t want = elementBytes * int64_t(count);
    return want < int64_t(dataBytes) ? want : int64_t(dataBytes);
}

}  // namespace

ky::Ref<VertexBuffer> VexaMemo::makeVertexBuffer(const VexaVertexBuffer& record)
{
    if (!meshFactory)
        return nullptr;
    int32_t stride = vertexFormatStride(record.format);
    // A stride of 0 marks a format that has no known layout. A count above INT32_MAX would turn
    // negative in the conversion below.
    if (stride == 0 || record.count > uint32_t(INT32_MAX)) {
        KY_LOG(Error) << assetPath << ": vertex buffer with format " << record.format << " and " << record.count
                      << " vertices skipped";
        return nullptr;
    }
    ky::Ref<VertexBuffer> buffer = meshFactory->createVertexBuffer(record.format, int32_t(record.count), 0, 0);
    int64_t bytes = uploadBytes(stride, record.count, record.data.size());
    // A record without data still gets its buffer; only the upload is left out.
    if (buffer && bytes > 0)
        buffer->setData(record.data.data(), bytes);
    return buffer;
}

ky::Ref<IndexBuffer> VexaMemo::makeIndexBuffer(const VexaIndexBuffer& record)
{
    if (!meshFactory)
        return nullptr;
    int32_t size = indexFormatSize(record.format);
    // The same limits as for vertex buffers, with the index size in place of the stride.
    if (size == 0 || record.count > uint32_t(INT32_MAX)) {
        KY_LOG(Error) << assetPath << ": index buffer with format " << record.format << " and " << record.count
                      << " indices skipped";
        return nullptr;
    }
    ky::Ref<IndexBuffer> buffer = meshFactory->createIndexBuffer(record.format, int32_t(record.count), 0, 0);
    int64_t bytes = uploadBytes(size, record.count, record.data.size());
    if (buffer && bytes > 0)
        buffer->setData(record.data.data(), bytes);
    return buffer;
}

// Returns the material still open to changes, so an override can call this one and then add
// parameters before getMaterial freezes the result.
Material VexaMemo::makeMaterial(const VexaMaterial& record)
{
    Material material = MaterialData::create(record.shaderName);
    for (const VexaVectorParameter& v : record.vectors)
        material->setVector(v.name, v.value);
    for (const VexaTextureParameter& t : record.textures)
        material->setTexture(t.name, getTexture(t.texture));
    if (!record.matrices.empty())
        KY_LOG(Error) << assetPath << ": matrix parameters unimplemented; material " << record.shaderName
                      << " made without its " << record.matrices.size() << " matrix parameters";
    return material;
}

ky::Ref<Mesh> VexaMemo::makeMesh(const VexaMesh& record)
{
    if (!meshFactory)
        return nullptr;
    std::vector<MeshMaterialGroup> groups;
    groups.reserve(record.groups.size());
    // A group without a material record gets an empty Material from the getter.
    for (const VexaMeshGroup& g : record.groups)
        groups.push_back({g.name, getMaterial(g.material), int32_t(g.firstIndex), int32_t(g.primitiveCount),
                          int32_t(g.primitiveType)});
    // These references keep the buffers alive across createMesh, which is handed plain pointers.
    ky::Ref<IndexBuffer> ib = getIndexBuffer(record.indexBuffer);
    ky::Ref<VertexBuffer> vb = getVertexBuffer(record.vertexBuffer);
    return meshFactory->createMesh(vb.get(), ib.get(), groups.empty() ? nullptr : groups.data(),
                                   int32_t(groups.size()));
}

ky::Ref<Texture> VexaMemo::getTexture(const VexaTexture* record)
{
    if (!record)
        return nullptr;
    auto it = textures.find(record);
    if (it != textures.end())
        return it->second;
    // Entered empty first: a record that leads back to itself gets nothing.
    textures.emplace(record, nullptr);
    // A pool is asked by name alone, so the record's own pixel data is not used in that case.
    ky::Ref<Texture> texture = texturePool ? texturePool->getTexture(record->name) : makeTexture(*record);
    // Stored by key because the call above may have added other records to the map.
    textures[record] = texture;
    return texture;
}

ky::Ref<VertexBuffer> VexaMemo::getVertexBuffer(const VexaVertexBuffer* record)
{
    if (!record)
        return nullptr;
    auto it = vertexBuffers.find(record);
    if (it != vertexBuffers.end())
        return it->second;
    // A buffer record refers to no other record, so no empty entry is needed before the make call.
    ky::Ref<VertexBuffer> buffer = makeVertexBuffer(*record);
    vertexBuffers.emplace(record, buffer);
    return buffer;
}

ky::Ref<IndexBuffer> VexaMemo::getIndexBuffer(const VexaIndexBuffer* record)
{
    if (!record)
        return nullptr;
    auto it = indexBuffers.find(record);
    if (it != indexBuffers.end())
        return it->second;
    ky::Ref<IndexBuffer> buffer = makeIndexBuffer(*record);
    indexBuffers.emplace(record, buffer);
    return buffer;
}

Material VexaMemo::getMaterial(const VexaMaterial* record)
{
    if (!record)
        return Material();
    auto it = materials.find(record);
    if (it != materials.end())
        return it->second;
    Material material = makeMaterial(*record);
    // Frozen before it is stored, since later requests for the record are answered with this same
    // material.
    material.freeze();
    materials.emplace(record, material);
    return material;
}

ky::Ref<Mesh> VexaMemo::getMesh(const VexaMesh* record)
{
    if (!record)
        return nullptr;
    auto it = meshes.find(record);
    if (it != meshes.end())
        return it->second;
    // Makes or finds the mesh's materials, textures and buffers in the other maps on the way.
    ky::Ref<Mesh> mesh = makeMesh(*record);
    meshes.emplace(record, mesh);
    return mesh;
}

}  // namespace vorl
