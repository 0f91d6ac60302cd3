#include "vorl/resources/ModBundle.h"

#include <lz4.h>

#include "trelproto/records/ModFileData.h"

namespace modutil {

namespace {

bool startsWithNoCase(ky::StringRange text, ky::StringRange prefix) { return text.startsWithNoCase(prefix); }

bool equalsNoCase(ky::StringRange a, ky::StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

// What an entry will occupy once unpacked; wire values, so 64-bit.
uint64_t unpackedSize(const ModFileDataEntry& e)
{
    if (e.isSuppress)
        return 0;
    return e.isCompressed ? uint64_t(e.fileSize) : uint64_t(e.fileBytes.size());
}

}  // namespace

const char* modBundleRefusal(const ModFileData& bundle, const ModBundleLimits& limits)
{
    if (bundle.packages.size() > limits.maxPackages)
        return "too many packages";
    uint64_t files = 0;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
    for (const ModFileDataPackage& p : bundle.packages) {
        files += p.entries.size();
        if (files > limits.maxFiles)
            return "too many files";
        for (const ModFileDataEntry& e : p.entries) {
            // Each term is below 2^32 (fileSize) or the size of an allocation
            // already made; the running sums stop at the limit long before
            // 64 bits could wrap.
            unpacked += unpackedSize(e);
            packed += e.fileBytes.size();
            if (unpacked > limits.maxBytes || packed > limits.maxBytes)
                return "content larger than the bundle limit";
            if (e.fileName.size() > limits.maxPathBytes)
                return "file name too long";
        }
    }
    return nullptr;
}

const char* modPathRefusal(ky::StringRange path, const ModBundleLimits& limits)
{
    if (path.empty() || path[0] != '/')
        return "not an absolute virtual path";
    if (path.size() > limits.maxPathBytes)
        return "path too long";
    for (char c : path) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || c == '\\')
            return "path holds a control byte or a backslash";
    }
    // Components between slashes: none empty (which also refuses a trailing
    // "/"), none "." or "..".
    const char* start = path.begin() + 1;
    for (const char* p = start;; ++p) {
        if (p == path.end() || *p == '/') {
            ky::StringRange part(start, p);
            if (part.empty() || part == ky::StringRange(".") || part == ky::StringRange(".."))
                return "path has an empty, \".\" or \"..\" component";
            if (p == path.end())
                break;
            start = p + 1;
        }
    }
    if (equalsNoCase(path, "/modinfo.json") || startsWithNoCase(path, "/qv/") || startsWithNoCase(path, "/ui/"))
        return nullptr;
    return "path outside the mod content roots /qv/ and /ui/";
}

bool readModFileContent(const ModFileDataEntry& entry, std::vector<uint8_t>& out, const ModBundleLimits& limits)
{
    out.clear();
    if (entry.isSuppress)
        return true;
    if (!entry.isCompressed) {
        out = entry.fileBytes;
        return true;
    }
    // Both bounds before the allocation: fileSize is the peer's claim.
    if (entry.fileSize > limits.maxBytes || entry.fileSize > uint32_t(INT32_MAX)
        || entry.fileBytes.size() > uint64_t(LZ4_MAX_INPUT_SIZE))
        return false;
    // A block is never empty, even for empty content.
    if (entry.fileBytes.empty())
        return false;
    out.assign(entry.fileSize, 0);
    char none = 0;  // a valid destination for empty content
    char* dst = out.empty() ? &none : reinterpret_cast<char*>(out.data());
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(entry.fileBytes.data()), dst, int(entry.fileBytes.size()),
                                int(entry.fileSize));
    // A block that holds fewer bytes than the entry claims is as corrupt as
    // one LZ4 cannot read: mounted, it would read as zero-padded content.
    if (n != int(entry.fileSize)) {
        out.clear();
        return false;
    }
    return true;
}

std::string printableForLog(ky::StringRange text)
{
    std::string out(text.begin(), text.end());
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f)
            c = '?';
    }
    return out;
}

}  // namespace modutil
