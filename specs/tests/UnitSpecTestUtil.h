// Fixtures of the unit spec tests: spec files written into a fresh temp
// directory mounted at "/", read through a real spec library and resource
// system (Vexa models included), and a capture of the lines logged (the temp
// directory is the engine spec tests', the capture the one the sim tests
// share).
#pragma once

#include <memory>
#include <string>

#include "ky/ThreadSafeTaskQueue.h"
#include "specs/tests/LogCapture.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/tests/SpecTestUtil.h"

namespace spectest {

using spec_test::TempDir;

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
