// vexa_pack: packs a JSON asset description and the PNG files it names into
// one Vexa file.
//
//   vexa_pack unit.json unit.vexa
//
// PNG paths are relative to the JSON file's directory, and each PNG is
// imported by its own ".settings" (format, size limit, mip levels) as the
// engine imports PNG textures. The description's layout is in
// vorl/resources/VexaJson.h.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/posix/PosixFilesystem.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/VexaJson.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: vexa_pack <description.json> <output.vexa>\n";
        return 2;
    }
    try {
        std::filesystem::path spec = std::filesystem::absolute(argv[1]);
        std::ifstream in(spec, std::ios::binary);
        if (!in) {
            std::cerr << "vexa_pack: cannot read " << spec.string() << "\n";
            return 1;
        }
        std::string text((std::istreambuf_iterator<char>(in)), {});
        ky::Json json = ky::Json::parse(text);

        ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
        disk->mount(spec.parent_path().string(), "/", false);
        ky::ThreadSafeTaskQueue pool;
        std::vector<uint8_t> bytes;
        {
            vorl::SettingsCache settings(disk, pool, false);
            ky::Ref<vorl::VexaResource> asset = vorl::vexaFromJson(json, *disk, &settings, "/");
            bytes = vorl::writeVexa(*asset);
        }
        pool.run();

        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::cerr << "vexa_pack: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "vexa_pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
