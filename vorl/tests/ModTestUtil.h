// Entries and packages for the mod tests, built the way a client packs them.
#pragma once

#include <lz4.h>

#include <string>
#include <vector>

#include "trelproto/records/ModFileData.h"

namespace vorl::test {

// Stores the content as it is, so fileSize equals the number of bytes carried.
inline ModFileDataEntry rawEntry(const std::string& path, const std::string& content)
{
    ModFileDataEntry e;
    e.fileName = path;
    e.fileBytes.assign(content.begin(), content.end());
    e.fileSize = uint32_t(content.size());
    return e;
}

// Packs the content as a single LZ4 block. fileSize holds the uncompressed length, which a reader
// needs because a raw block doesn't record it.
inline ModFileDataEntry lz4Entry(const std::string& path, const std::string& content)
{
    ModFileDataEntry e;
    e.fileName = path;
    // LZ4_compressBound gives the worst-case size, so compression can't run out of room. Only the
    // n bytes actually written are kept.
    std::vector<char> block(size_t(LZ4_compressBound(int(content.size()))));
    int n = LZ4_compress_default(content.data(), block.data(), int(content.size()), int(block.size()));
    e.fileBytes.assign(block.begin(), block.begin() + n);
    e.fileSize = uint32_t(content.size());
    e.isCompressed = true;
    return e;
}

// Carries a name and a flag but no bytes: the entry hides a file and supplies none.
inline ModFileDataEntry suppressEntry(const std::string& path)
{
    ModFileDataEntry e;
    e.fileName = path;
    e.isSuppress = true;
    return e;
}

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes.
inline std::string modInfoText(const std::string& identifier, const std::string& context = "server")
{
    return "{\"identifier\": \"" + identifier + "\", \"context\": \"" + context
           + "\", \"display_name\": \"" + identifier + " mod\", \"author\": \"a\", \"version\": \"1\","
             " \"signature\": \"s\", \"description\": \"d\", \"dependencies\": [\"base\"]}";
}

// A server mod: its description, then its files.
inline ModFileDataPackage modPackage(const std::string& identifier, std::vector<ModFileDataEntry> files)
{
    ModFileDataPackage p;
    // Tests replace entries[0] to break the description, so it has to stay first.
    p.entries.push_back(rawEntry("/modinfo.json", modInfoText(identifier)));
    for (auto& f : files)
        p.entries.push_back(std::move(f));
    return p;
}

}  // namespace vorl::test
