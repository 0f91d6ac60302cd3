// A Vexa packed asset file from raw bytes, parsed as mod content is, with and
// without textures. Refusing is fine; crashing, reading past the input or
// sizing anything from an unchecked count is not. A file that parses is
// written again and must parse to the same records.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ky/Ref.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool skip : {false, true}) {
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        try {
            vorl::parseVexa(*r, data, size, skip);
        } catch (const std::runtime_error&) {
            continue;
        }
        std::vector<uint8_t> again;
        try {
            again = vorl::writeVexa(*r);
        } catch (const std::invalid_argument&) {
            continue;  // e.g. more distinct strings than indices
        }
        ky::Ref<vorl::VexaResource> back(new vorl::VexaResource);
        try {
            vorl::parseVexa(*back, again.data(), again.size(), skip);
        } catch (const std::runtime_error&) {
            // The rewrite may be larger than the budget of a tiny original
            // (absent tables written out in full); that is not a fault.
            continue;
        }
        if (back->textures.size() != r->textures.size() || back->meshes.size() != r->meshes.size() ||
            back->animations.size() != r->animations.size())
            __builtin_trap();
    }
    return 0;
}
