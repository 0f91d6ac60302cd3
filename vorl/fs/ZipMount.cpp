// MemoryFilesystemImpl::mountZip: every file of a zip archive becomes a
// memory entry. Archives come from mods and downloads, so each size is
// checked before and while it is inflated.
#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/Log.h"
#include "ky/Path.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"

namespace vorl {

namespace {

constexpr size_t kScratchBytes = 64 * 1024;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr zip_uint64_t kReserveLimitBytes = 16 << 20;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool isDirectoryEntry(zip_t* archive, zip_uint64_t index, const char* name)
{
    std::string_view n(name);
    if (!n.empty() && n.back() == '/')
        return true;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    return opsys == ZIP_OPSYS_DOS && (attributes & kDosDirectoryAttribute) != 0;
}

// Inflates one entry into `out`, which holds exactly `declared` bytes on
// success. False when the data is corrupt (libzip checks the CRC at the end)
// or inflates to more or fewer bytes than the directory declared.
bool extract(zip_t* archive, zip_uint64_t index, zip_uint64_t declared, std::string& out, char* scratch)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return false;
    out.clear();
    // Grown as bytes arrive: a declared size alone is no reason to allocate.
    out.reserve(size_t(std::min<zip_uint64_t>(declared, kReserveLimitBytes)));
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), scratch, kScratchBytes);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (zip_uint64_t(n) > declared - out.size())
            return false;
        out.append(scratch, size_t(n));
    }
    return out.size() == declared;
}

}  // namespace

bool MemoryFilesystemImpl::mountZip(ky::StringRange zipPath, ky::StringRange mountDirectory)
{
    try {
        std::unique_ptr<File> file = open(zipPath, nullptr);
        if (!file)
            return false;
        int64_t size = file->size();
        if (size <= 0)
            return false;
        if (size > kMaxZipMountBytes) {
            KY_LOG(Error) << "mountZip: " << zipPath << " is larger than the mount limit of " << kMaxZipMountBytes
                          << " bytes";
            return false;
        }
        std::string archiveBytes(size_t(size), '\0');
        int64_t got = 0;
        while (got < size) {
            int64_t n = file->read(archiveBytes.data() + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        file.reset();
        if (got != size)
            return false;

        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            return false;
        }
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
        if (!archive) {
            zip_source_free(source);
            KY_LOG(Error) << "mountZip: " << zipPath << " is not a readable zip archive: "
                          << zip_error_strerror(&error);
            zip_error_fini(&error);
            return false;
        }
        zip_error_fini(&error);

        zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        if (count < 0)
            return false;
        // The whole claim is checked before anything is inflated, so a bomb
        // mounts nothing.
        int64_t claimed = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
                continue;
            if (st.size > zip_uint64_t(kMaxZipMountBytes - claimed)) {
                KY_LOG(Error) << "mountZip: " << zipPath << " claims more than the mount limit of "
                              << kMaxZipMountBytes << " bytes";
                return false;
            }
            claimed += int64_t(st.size);
        }

        std::unique_ptr<char[]> scratch(new char[kScratchBytes]);
        std::string bytes;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_uint64_t index = zip_uint64_t(i);
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
                !(st.valid & ZIP_STAT_SIZE))
                continue;
            if (isDirectoryEntry(archive.get(), index, st.name))
                continue;
            if (!extract(archive.get(), index, st.size, bytes, scratch.get())) {
                KY_LOG(Warn) << "mountZip: skipping damaged entry " << st.name << " of " << zipPath;
                continue;
            }
            mountMemoryFile(ky::joinPath(mountDirectory, st.name, 0), bytes.data(), bytes.size());
        }
        return true;
    } catch (const std::exception& e) {
        // A bad entry path or a file/directory conflict: what was placed stays.
        KY_LOG(Error) << "mountZip: " << zipPath << ": " << e.what();
        return false;
    }
}

}  // namespace vorl
