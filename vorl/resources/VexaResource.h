// vorl::VexaResource: the parsed contents of one Vexa packed asset file
// (".vexa"), and vorl::VexaResourceFormat, its resource format.
//
// The format reads the whole file, parses it (vorl::parseVexa) and hands out
// the resource; a file that fails to parse throws the parser's error and no
// part of it is handed out. Consumers read the lists directly.
//
// Threads: loads run on whichever thread the resource system loads on; a
// finished resource is read concurrently without locks. clear() must not run
// while another thread reads the lists.
#pragma once

#include <memory>
#include <vector>

#include "ky/Ref.h"
#include "vorl/resources/Resource.h"
#include "vorl/resources/ResourceFormat.h"
#include "vorl/resources/VexaRecords.h"

namespace vorl {

class VexaResource : public Resource {
public:
    VexaResource();

    // Releases every record and reference; the eight lists end empty. Records
    // other than skeletons and animations die with it.
    void clear();

    std::vector<std::unique_ptr<VexaTexture>> textures;
    std::vector<std::unique_ptr<VexaVertexBuffer>> vertexBuffers;
    std::vector<std::unique_ptr<VexaIndexBuffer>> indexBuffers;
    std::vector<std::unique_ptr<VexaMaterial>> materials;
    std::vector<std::unique_ptr<VexaMesh>> meshes;
    std::vector<ky::Ref<AnimSkeleton>> skeletons;
    std::vector<std::unique_ptr<VexaModel>> models;
    std::vector<ky::Ref<Animation>> animations;

protected:
    ~VexaResource() override;
};

class VexaResourceFormat : public ResourceFormat {
public:
    // With `skipTextures` no texture records are read (the server without a
    // renderer has no use for pixels).
    explicit VexaResourceFormat(bool skipTextures) : skipTextures(skipTextures) {}

    // Reads the file to its end (a file shorter than its reported size is
    // parsed as what it yielded) and parses it; throws on malformed content.
    ky::Ref<Resource> load(File& file, ky::StringRange path, ChangeWatcher* watcher,
                           ky::Ref<Filesystem>* filesystem) override;

private:
    bool skipTextures;
};

}  // namespace vorl
