// ModFileData: the packed mod files of a game, as a client uploads them, a
// server hands them to its clients and replays store them. One package per
// mod, the first package winning where two hold the same path. An empty
// bundle is the single byte 00.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/WireType.h"

struct ModFileDataEntry {
    std::string fileName;            // absolute virtual path ("/modinfo.json")
    std::vector<uint8_t> fileBytes;  // the content, or one raw LZ4 block when isCompressed; empty when isSuppress
    bool isSuppress = false;         // the file hides one of the same name below it
    uint32_t fileSize = 0;           // bytes before compression
    bool isCompressed = false;       // fileBytes is an LZ4 block (no frame) of fileSize bytes
};

struct ModFileDataPackage {
    std::vector<ModFileDataEntry> entries;
};

struct ModFileData {
    std::vector<ModFileDataPackage> packages;
};

template <class V> void visitFields(ModFileDataEntry& m, V&& v)
{
    v("fileName", m.fileName);
    v("fileBytes", m.fileBytes);
    v("isSuppress", m.isSuppress);
    v("fileSize", m.fileSize, trelproto::ScalarKind::UInt32);
    v("isCompressed", m.isCompressed);
}
template <class V> void visitFields(ModFileDataPackage& m, V&& v) { v("entries", m.entries); }
template <class V> void visitFields(ModFileData& m, V&& v) { v("packages", m.packages); }

template <> struct trelproto::CodecTraits<ModFileDataEntry> : trelproto::RecordCodec<ModFileDataEntry> {};
extern template struct trelproto::RecordCodec<ModFileDataEntry>;
template <> struct trelproto::CodecTraits<ModFileDataPackage> : trelproto::RecordCodec<ModFileDataPackage> {};
extern template struct trelproto::RecordCodec<ModFileDataPackage>;
template <> struct trelproto::CodecTraits<ModFileData> : trelproto::RecordCodec<ModFileData> {};
extern template struct trelproto::RecordCodec<ModFileData>;

inline bool operator==(const ModFileDataEntry& a, const ModFileDataEntry& b) { return trelproto::recordEquals(a, b); }
inline bool operator==(const ModFileDataPackage& a, const ModFileDataPackage& b)
{
    return trelproto::recordEquals(a, b);
}
inline bool operator==(const ModFileData& a, const ModFileData& b) { return trelproto::recordEquals(a, b); }

namespace trelproto {
inline const WireType* modFileDataWireType() { return wireTypeOf<ModFileData>(); }
} // namespace trelproto
