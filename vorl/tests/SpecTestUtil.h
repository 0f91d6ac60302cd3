// The fixture of the spec and navigation spec tests: real JSON (and Vexa) files in a fresh temp
// directory, mounted at "/", read through a real spec library and resource
// system, with every log line captured.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ky/LogSink.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace spec_test {

class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    bool contains(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string& l : lines)
            s += l;
        return s;
    }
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
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    void write(const std::string& relative, const std::vector<uint8_t>& bytes) const
    {
        write(relative, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path root;
};

struct SpecFixture : ::testing::Test {
    // With `watchFiles` the temp root is monitored, which logs each write.
    explicit SpecFixture(bool watchFiles = false)
    {
        disk = vorl::createNativeFilesystem(watchFiles);
        disk->mount(root.path(), "/", watchFiles);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);
        log.lines.clear();  // the mount's line
    }
    ~SpecFixture() override
    {
        pool.run();
        lib.reset();
        resources.reset();
        pool.run();
    }
    // Rewrites a file and lets the filesystem report it; the change callbacks
    // and what they post run on the pool, here on the test thread.
    void change(const std::string& path, const std::string& text)
    {
        write(path, text);
        disk->notifyChanged(path);
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
        pool.run();
    }
    // `path` is virtual ("/qv/..."); written under the temp root.
    void write(const std::string& path, const std::string& text) { root.write(path.substr(1), text); }
    void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        root.write(path.substr(1), bytes);
    }

    LogCapture log;
    TempDir root;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    vorl::VexaResourceFormat vexaFormat{true};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
};

}  // namespace spec_test
