/*
 * Reads a Vexa file into one buffer and parses it into a fresh resource, whose lists can then be
 * emptied together.
 */
#include "vorl/resources/VexaResource.h"

#include <vector>

#include "vorl/fs/File.h"
#include "vorl/resources/VexaParser.h"

namespace vorl {

int32_t AnimSkeleton::findBone(const std::string& name) const
{
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name)
            return int32_t(i);
    return -1;
}

VexaResource::VexaResource() = default;

VexaResource::~VexaResource()
{
    clear();
}

void VexaResource::clear()
{
    textures.clear();
    vertexBuffers.clear();
    indexBuffers.clear();
    materials.clear();
    meshes.clear();
    skeletons.clear();
    models.clear();
    animations.clear();
}

ky::Ref<Resource> VexaResourceFormat::load(File& file, ky::StringRange, ChangeWatcher*, ky::Ref<Filesystem>*)
{
    int64_t size = file.size();
    // A negative reported size counts as zero, which gives the parser an empty range.
    std::vector<uint8_t> buffer(size_t(size > 0 ? size : 0));
    int64_t got = 0;
    while (got < int64_t(buffer.size())) {
        // A read may yield less than asked: 100 bytes can arrive as 60, then 40. Only the `got`
        // bytes reach the parser, not the zeros behind them.
        int64_t n = file.read(buffer.data() + got, int64_t(buffer.size()) - got);
        if (n <= 0)
            break;
        got += n;
    }
    // A resource nobody else has seen: a failed parse frees it here, with
    // every record it had appended.
    ky::Ref<VexaResource> resource(new VexaResource);
    parseVexa(*resource, buffer.data(), uint64_t(got), skipTextures);
    return resource;
}

}  // namespace vorl
