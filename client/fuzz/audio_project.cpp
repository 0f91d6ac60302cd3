// The sound project's reader: any document, its sounds read as the bytes
// after the document's first 64 (so that the decoders see them too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/audio/AudioProject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t split = size < 64 ? size : 64;
    const std::string text(reinterpret_cast<const char*>(data), split);
    const std::string sound(reinterpret_cast<const char*>(data) + split, size - split);
    vorl::audio::AudioProject project;
    std::string error;
    vorl::audio::parseAudioProject(
        text,
        [&sound](const std::string&, std::string& bytes) {
            bytes = sound;
            return true;
        },
        project, error);
    return 0;
}
