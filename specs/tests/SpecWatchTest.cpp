/*
 * Checks that a change to a file which a spec only refers to still reaches the watcher given when
 * the spec was loaded. Files are written, the top spec is loaded with a counting watcher, then
 * just the referenced file is changed. The count must be exactly 1 as soon as change() returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "FeatureModel.h"
#include "vorl/tests/SpecTestUtil.h"
#include "specs/AmmoSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/fs/ChangeWatcher.h"

namespace {

struct SpecWatchTest : spec_test::SpecFixture {
    SpecWatchTest() : SpecFixture(true) {}
    // The callback keeps a reference to calls, so the counter must outlive the watcher's last
    // call; the tests declare it first.
    ky::Ref<vorl::ChangeWatcher> counter(std::atomic<int>& calls)
    {
        return new vorl::ChangeWatcher([&calls] { ++calls; }, pool);
    }
};

// The watcher a spec is loaded with reaches every file its parse reads:
// the model of a feature, the stage and stamp files it names.
TEST_F(SpecWatchTest, SubSpecsAndModelsCarryTheSpecsWatcher)
{
    spec_test::TestMesh mesh;
    mesh.vertices = spec_test::triangleVertices(mesh.vertexFormat, 0);
    mesh.indices = {0, 1, 2};
    mesh.groups = {{0, 0, 1}};
    write("/qv/features/rock.vexa", spec_test::featureModelFile({mesh}));
    write("/qv/features/rock.json", R"({"model": {"filename": "/qv/features/rock.vexa"}})");
    std::atomic<int> featureCalls{0};
    ky::Ref<vorl::ChangeWatcher> featureWatcher = counter(featureCalls);
    ASSERT_TRUE(loadSpec<FeatureSpec>(*lib, "/qv/features/rock.json", featureWatcher));
    // rock.json itself is untouched, so the call can come only through the model file.
    change("/qv/features/rock.vexa", "changed");
    EXPECT_EQ(featureCalls, 1);

    write("/qv/ammo/stage.json", "{}");
    write("/qv/ammo/shell_ammo.json", R"({"stages": ["/qv/ammo/stage.json"]})");
    std::atomic<int> ammoCalls{0};
    ky::Ref<vorl::ChangeWatcher> ammoWatcher = counter(ammoCalls);
    ASSERT_TRUE(loadSpec<AmmoSpec>(*lib, "/qv/ammo/shell_ammo.json", ammoWatcher));
    change("/qv/ammo/stage.json", R"({"die_here": true})");
    EXPECT_EQ(ammoCalls, 1);
}

}  // namespace
