// A mod file bundle read from raw bytes as the server reads an upload: the
// sender's in-band schema, then one ModFileData; then loaded as the server's
// collection, mounted over an empty disk and unmounted. Refusing the input is
// fine; crashing, throwing out of the loader, allocating without bound, or an
// unmount that leaves memory files behind is not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireTypeIO.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "vorl/fs/posix/PosixFilesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace trelproto;
    ModFileData bundle;
    try {
        Reader in(data, size);
        SymbolDecodeTable symbols;
        const WireType* schema = readWireType(in, symbols);
        const DecoderImpl* decoder = schema ? decoderFor<ModFileData>(schema) : nullptr;
        if (!decoder)
            return 0;
        decoder->decode(&bundle, in, symbols);
    } catch (const net::MessageError&) {
        return 0;
    } catch (const trelproto::ProtocolError&) {
        return 0;
    }

    // The real limits allow a quarter of a gigabyte: keep each run small.
    modutil::ModBundleLimits quick;
    quick.maxBytes = 4u << 20;
    if (modutil::modBundleRefusal(bundle, quick))
        return 0;
    auto loaded = modutil::loadRemoteModCollection(bundle, "server");
    if (!loaded)
        return 0;

    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    auto mounted = loaded->mountToFilesystem(mem);
    char buffer[4096];
    for (const ModFileDataPackage& p : mounted->getPackages()) {
        for (const ModFileDataEntry& e : p.entries) {
            if (modutil::modPathRefusal(e.fileName))
                __builtin_trap();  // loading must have left it out
            try {
                if (auto file = mem->open(e.fileName, nullptr))
                    while (file->read(buffer, sizeof buffer) > 0) {
                    }
            } catch (const std::runtime_error&) {
                // Not placed (a file/directory clash) and nothing mounted below.
            }
        }
    }
    mounted->unmount();
    if (mem->hasMemoryFiles())
        __builtin_trap();
    return 0;
}
