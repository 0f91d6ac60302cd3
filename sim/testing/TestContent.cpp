#include "sim/testing/TestContent.h"

#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/resources/SpecLib.h"

SimTestContent::SimTestContent()
{
    // Over a native filesystem with nothing mounted: every file is ours.
    files = ky::Ref<vorl::MemoryFilesystem>(new vorl::MemoryFilesystemImpl(vorl::createNativeFilesystem(false)));
    resources = std::make_unique<vorl::ResourceSystemImpl>(files.get(), pool_);
    vexa = std::make_unique<vorl::VexaResourceFormat>(true);
    resources->registerFormat(".vexa", vexa.get());
    lib = std::make_unique<vorl::SpecLib>(files.get(), resources.get(), nullptr, nullptr, nullptr, pool_, nullptr);

    write("/qv/specs/nav.json", "{}");
    write(kMoverSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land", "UNITTYPE_Tank"]})");
    write(kStructureSpec, R"({"unit_types": ["UNITTYPE_Structure"]})");
    write(kExtraSpec, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"]})");
    write("/qv/units/unit_list.json",
          std::string(R"({"units": [")") + kMoverSpec + R"(", ")" + kStructureSpec + R"("]})");
    write("/qv/units/unit_list.json.extra",
          std::string(R"({"units": [")") + kMoverSpec + R"(", ")" + kExtraSpec + R"("]})");
}

SimTestContent::~SimTestContent()
{
    lib.reset();
    pool_.run();
    resources.reset();
    pool_.run();
    vexa.reset();
}

void SimTestContent::writeSkeletonModel(const std::string& path, const std::vector<vorl::AnimBone>& bones)
{
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
    skeleton->bones = bones;
    model->skeletons.push_back(skeleton);
    std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    write(path, std::string(bytes.begin(), bytes.end()));
}

void SimTestContent::write(const std::string& path, const std::string& text)
{
    files->mountMemoryFile(path, text.data(), text.size());
}
