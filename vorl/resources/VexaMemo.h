// vorl::VexaMemo: turns the records of a Vexa resource into renderer objects
// and remembers each, so that every texture, buffer, material and mesh record
// becomes exactly one object per memo however often it is asked for. Spec
// loaders and the texture pool build one on the stack for one job; the make
// operations are virtual so that a subclass can change how objects are made,
// and the getters call them only on a miss.
//
// Records come from mod content, so the memo refuses what a renderer could
// not take: a texture whose format is not in the table, buffers whose format
// has no stride or whose count does not fit 32 signed bits, and levels beyond
// a texture's data (only whole levels are uploaded). Matrix parameters are
// not supported by materials: they are logged with the asset path and left
// out, and the material is made without them.
//
// Threads: one at a time; no lock. The keys are record addresses: the
// records must outlive every call that passes them in.
#pragma once

#include <string>
#include <unordered_map>

#include "ky/Ref.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/Material.h"
#include "vorl/resources/VexaRecords.h"

namespace vorl {

class MeshFactory;
class ResourceSystem;
class TextureFactory;
class TexturePool;

class VexaMemo {
public:
    // All borrowed, any may be null. `assetPath` names the asset in logs.
    VexaMemo(TextureFactory* textureFactory, MeshFactory* meshFactory, TexturePool* texturePool,
             ResourceSystem* resourceSystem, std::string assetPath = {});
    virtual ~VexaMemo();
    VexaMemo(const VexaMemo&) = delete;
    VexaMemo& operator=(const VexaMemo&) = delete;

    virtual ky::Ref<Texture> makeTexture(const VexaTexture& record);
    virtual ky::Ref<VertexBuffer> makeVertexBuffer(const VexaVertexBuffer& record);
    virtual ky::Ref<IndexBuffer> makeIndexBuffer(const VexaIndexBuffer& record);
    // Not frozen; getMaterial freezes it.
    virtual Material makeMaterial(const VexaMaterial& record);
    virtual ky::Ref<Mesh> makeMesh(const VexaMesh& record);

    // Null records give nothing. With a texture pool, textures are the pool's
    // for the record's name used as a path, and makeTexture is never called.
    ky::Ref<Texture> getTexture(const VexaTexture* record);
    ky::Ref<VertexBuffer> getVertexBuffer(const VexaVertexBuffer* record);
    ky::Ref<IndexBuffer> getIndexBuffer(const VexaIndexBuffer* record);
    Material getMaterial(const VexaMaterial* record);  // frozen
    ky::Ref<Mesh> getMesh(const VexaMesh* record);

protected:
    TextureFactory* textureFactory;
    MeshFactory* meshFactory;
    TexturePool* texturePool;
    ResourceSystem* resourceSystem;
    std::string assetPath;

private:
    std::unordered_map<const VexaTexture*, ky::Ref<Texture>> textures;
    std::unordered_map<const VexaVertexBuffer*, ky::Ref<VertexBuffer>> vertexBuffers;
    std::unordered_map<const VexaIndexBuffer*, ky::Ref<IndexBuffer>> indexBuffers;
    std::unordered_map<const VexaMaterial*, Material> materials;
    std::unordered_map<const VexaMesh*, ky::Ref<Mesh>> meshes;
};

// Whether a path names a Vexa file: the extension of its last component
// (after the last '/', '\' or ':', leading dots skipped, from the last '.')
// is exactly ".vexa". "textures/.vexa" has no extension.
bool hasVexaExtension(ky::StringRange path);

}  // namespace vorl
