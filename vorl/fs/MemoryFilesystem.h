// vorl::MemoryFilesystem: a vorl::Filesystem that lays files held in memory
// (mods, downloads, server scripts, zip archives) over another filesystem.
// A path with a memory entry is served from memory; a suppression hides the
// file of the same path underneath. Reach it through asMemoryFilesystem: null
// means memory files are not available.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorl/fs/Filesystem.h"

namespace vorl {

class MemoryFilesystem : public Filesystem {
public:
    // Copies `size` bytes (data may be null only when size is 0) to `path`,
    // replacing any earlier file there; its parent directories appear as
    // needed. Throws std::runtime_error for an empty path, a path ending in
    // "/", one under "/nomod/", or a file/directory conflict. Watchers of the
    // path are told of the change.
    virtual void mountMemoryFile(ky::StringRange path, const void* data, size_t size) = 0;
    // Places every file of the zip archive at zipPath (read through this
    // filesystem) below mountDirectory. False, with nothing placed, when the
    // archive cannot be read or claims more than the mount limit; never throws.
    virtual bool mountZip(ky::StringRange zipPath, ky::StringRange mountDirectory) = 0;
    // Hides the file of this path underneath.
    virtual void suppressFile(ky::StringRange path) = 0;
    // Drops the memory file or suppression placed at `path` (as given to
    // mountMemoryFile or suppressFile), and the memory directories that leaves
    // empty; other memory entries stay. Watchers of the path are told. False
    // when the path held no memory file. Files already open keep their bytes.
    virtual bool unmountMemoryFile(ky::StringRange path) = 0;
    // What memory alone holds at `path` (nothing underneath is consulted): a
    // file's bytes, shared with the entry, or a suppression. For callers that
    // lay files over others' and must put them back when they leave (mods).
    struct Placement {
        std::shared_ptr<const std::string> bytes;  // null for a suppression
        bool suppressed = false;
    };
    virtual std::optional<Placement> memoryPlacement(ky::StringRange path) = 0;
    // Drops every memory entry; files already open keep their bytes.
    virtual void unmountAllMemoryFiles() = 0;
    virtual bool hasMemoryFiles() = 0;
    virtual Filesystem* underlyingFilesystem() = 0;

protected:
    ~MemoryFilesystem() override = default;
};

}  // namespace vorl
