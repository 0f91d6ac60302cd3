// Fixtures of the unit spec tests: spec files written into a fresh temp
// directory mounted at "/", read through a real spec library and resource
// system (Vexa models included), and a capture of the lines logged.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ky/LogSink.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace spectest {

class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
    }
    // Lines holding `text`.
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.clear();
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        std::random_device rd;
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("qvspecs-" + std::to_string(rd()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate)) {
                root = candidate;
                break;
            }
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string path() const { return root.string(); }
    void write(const std::string& relative, const std::string& bytes) const
    {
        auto p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    void write(const std::string& relative, const std::vector<uint8_t>& bytes) const
    {
        write(relative, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path root;
};

// Files are written under dir and read as "/qv/..." when written as "qv/...".
struct SpecFixture {
    TempDir dir;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk{vorl::createNativeFilesystem(false)};  // no inotify notices in the log captures
    vorl::VexaResourceFormat vexa{true};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;

    SpecFixture()
    {
        disk->mount(dir.path(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexa);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);
    }
    ~SpecFixture()
    {
        lib.reset();
        pool.run();
        resources.reset();
        pool.run();
    }
    void write(const std::string& relative, const std::string& text) const { dir.write(relative, text); }
    // Rewrites a file and tells the library, as a mod mount does; what the
    // change posts runs on the pool, here on the test thread.
    void change(const std::string& relative, const std::string& text)
    {
        dir.write(relative, text);
        lib->notifyPathChanged("/" + relative);
        pool.run();
    }
};

}  // namespace spectest
