// The checks every mod file bundle (ModFileData, trelproto/ModFileData.h)
// passes before any of it is unpacked or mounted, and the reader of one
// entry's content.
//
// A bundle comes from a peer: a client's upload, a server's download, a replay.
// Nothing in it is trusted. Its counts and claimed sizes are bounded before
// anything is allocated for them, and its paths may only name mod content:
// files below "/qv/" (game content: specs, planets, assets) and "/ui/"
// (interface pages), plus each mod's "/modinfo.json". Everything else the
// programs read or run ("/server-script/", "/nomod/", the media root, ...) is
// out of a mod's reach, as are paths that would read differently after
// normalisation (backslashes, empty, "." or ".." components, control bytes).
//
// Any thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/StringRange.h"

struct ModFileData;
struct ModFileDataEntry;

namespace modutil {

struct ModBundleLimits {
    uint32_t maxPackages = 1024;     // mods in one bundle
    uint32_t maxFiles = 65536;       // entries over all packages, suppressions included
    uint64_t maxBytes = 256u << 20;  // bytes: unpacked content over all entries; the packed bytes too
    uint32_t maxPathBytes = 1024;    // one fileName
};

inline constexpr ModBundleLimits kModBundleLimits{};

// What a bundle adds on the wire to its content bytes, beyond each file's
// name: per file its other fields (name and content lengths, the flags, the
// size), per package its entry count, and once the message around the bundle.
// The envelope covers the schema a typed pipe sends with the first message of
// a type, the member name, the uploader's token, the channel header, and the
// other fields of a replay header.
inline constexpr uint64_t kBundleEntryFieldBytes = 32;
inline constexpr uint64_t kBundlePackageFieldBytes = 16;
inline constexpr uint64_t kBundleEnvelopeBytes = 1u << 20;

// The largest message that carries a bundle within `limits`: the content, every
// name at its longest, the fields and the envelope. The engine's message cap
// (net::kMaxMessageBytes) is this for kModBundleLimits, so every bundle these
// checks pass also crosses the pipes that carry it: a control channel, a
// replay file.
constexpr uint64_t maxBundleMessageBytes(const ModBundleLimits& limits)
{
    return limits.maxBytes + uint64_t(limits.maxFiles) * (limits.maxPathBytes + kBundleEntryFieldBytes) +
           uint64_t(limits.maxPackages) * kBundlePackageFieldBytes + kBundleEnvelopeBytes;
}

// Null when the bundle is within the limits, else why it is not (for a log
// line). Looks only at counts and sizes, never at the bytes.
const char* modBundleRefusal(const ModFileData& bundle, const ModBundleLimits& limits = kModBundleLimits);

// Null when a mod may place or hide a file at `path`, else why not.
const char* modPathRefusal(ky::StringRange path, const ModBundleLimits& limits = kModBundleLimits);

// The bytes an entry stands for: none for a suppression; fileBytes as they are
// when uncompressed; else the LZ4 block decompressed into fileSize bytes.
// False, with `out` empty, when the block is corrupt, holds fewer bytes than
// fileSize or fileSize exceeds the byte limit; the caller logs it.
bool readModFileContent(const ModFileDataEntry& entry, std::vector<uint8_t>& out,
                        const ModBundleLimits& limits = kModBundleLimits);

// The text with control bytes shown as "?", for log lines that quote a peer.
std::string printableForLog(ky::StringRange text);

}  // namespace modutil
