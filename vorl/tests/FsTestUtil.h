// Fixtures shared by the filesystem tests: fresh temp directories, files
// written in one call, zip archives built with libzip, and a log capture.
#pragma once

#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vorl/tests/LogCapture.h"

namespace vorl::test {

// A fresh directory removed (with its contents) when the fixture dies.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            auto candidate = base / ("qvfs-" + std::to_string(rd()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate)) {
                root = candidate;
                break;
            }
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        // Permissions first, so a test that locked a directory cannot leak it.
        for (auto& e : std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return root.string(); }
    std::string path(const std::string& relative) const { return (root / relative).string(); }

    // Writes the file, making its directories.
    void write(const std::string& relative, const std::string& bytes) const
    {
        auto p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    std::filesystem::path root;
};

// A zip archive in memory: (name, bytes) pairs; names ending in "/" become
// directory entries.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : files) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* src = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    std::string result;
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    result.resize(size_t(size));
    zip_source_read(out, result.data(), zip_uint64_t(size));
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return result;
}


}  // namespace vorl::test
