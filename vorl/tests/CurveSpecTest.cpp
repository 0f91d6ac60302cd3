/*
 * Checks how a curve given as JSON becomes parallel lists of key times and values, and when three
 * keys also yield a fitted quadratic. The first tests call parse directly on a CurveSpec, covering
 * accepted forms, exact error messages and the quadratic and stepped flags. The last test goes
 * through SpecLib over a temporary directory mounted as the root. There a parse error does not
 * reach the caller: it becomes a null result and a log line.
 */
#include "vorl/resources/CurveSpec.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "FsTestUtil.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace vorl {
namespace {

// A bare number inside the array takes the time of the key before it, or 0 when it comes first: in
// [[0, 1], [10, 1], 4] the 4 lands at time 10, making a jump from 1 to 4 there. An empty array or
// object gives one key of 0 at time 0, while null gives no keys.
TEST(CurveSpecTest, FormsGiveTheirKeys) {
    struct Case {
        const char* json;
        std::vector<float> times, values;
    } cases[] = {
        {"5", {0}, {5}},
        {"[[0, 1], [10, 1], 4]", {0, 10, 10}, {1, 1, 4}},
        {"[3, [2, 7]]", {0, 2}, {3, 7}},
        {"[]", {0}, {0}},
        {"{}", {0}, {0}},
        {"{\"keys\": 4}", {0}, {0}},
        {"{\"keys\": [[1, 2]], \"stepped\": 1}", {1}, {2}},
        {"null", {}, {}},
        // Beyond float's range: infinities, not undefined conversions.
        {"[[1e300, -1e300]]", {std::numeric_limits<float>::infinity()}, {-std::numeric_limits<float>::infinity()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        CurveSpec curve;
        curve.parse("/t.json", ky::Json::parse(c.json));
        EXPECT_EQ(curve.times, c.times);
        EXPECT_EQ(curve.values, c.values);
        EXPECT_FALSE(curve.quadratic);
        EXPECT_FALSE(curve.quadraticFunction);
    }
    CurveSpec stepped;
    stepped.parse("/t.json", ky::Json::parse("{\"keys\": [[1, 2]], \"stepped\": true}"));
    EXPECT_TRUE(stepped.stepped);
}

// Key numbers in the messages count from 0. The type numbers are the JSON value's kind: in these
// rows null reports 0, true reports 1 and a string reports 3.
TEST(CurveSpecTest, MalformedValuesThrowTheirMessages) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"[[0, 1, 2]]", "Invalid array length (3) for key 0 in CurveSpec, should be 2"},
        {"[[0, 1], \"x\"]", "Invalid object type 3 for key 1, should be array"},
        {"[[\"a\", 1]]", "Invalid object type 3 for key 0's time, should be number"},
        {"[[0, 1], [1, null]]", "Invalid object type 0 for key 1's value, should be number"},
        {"true", "Invalid object type 1 for CurveSpec"},
        {"\"file.json\"", "Invalid object type 3 for CurveSpec"},
        {"{\"keys\": [[0]]}", "Invalid array length (1) for key 0 in CurveSpec, should be 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        CurveSpec curve;
        try {
            curve.parse("/t.json", ky::Json::parse(c.json));
            // Reached only if parse returns normally; the failure is recorded and the remaining
            // rows still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// One curve object is parsed again and again, so each parse must also reset what the one before it
// left behind.
TEST(CurveSpecTest, QuadraticFitsThreeKeysOnly) {
    CurveSpec curve;
    curve.parse("/q.json", ky::Json::parse("{\"quadratic\": true, \"keys\": [[0, 0], [1, 1], [2, 4]]}"));
    ASSERT_TRUE(curve.quadraticFunction);
    EXPECT_FLOAT_EQ(curve.quadraticFunction->a, 1);
    EXPECT_NEAR(curve.quadraticFunction->b, 0, 1e-6);
    EXPECT_NEAR(curve.quadraticFunction->c, 0, 1e-6);

    // Uneven key times: the slopes are -1 and 4, so a = (4 - -1) / (4 - 1) = 5/3, b = -6 and c =
    // 22/3. The fit is checked by evaluating it at each key.
    curve.parse("/q.json", ky::Json::parse("{\"quadratic\": true, \"keys\": [[1, 3], [2, 2], [4, 10]]}"));
    ASSERT_TRUE(curve.quadraticFunction);
    for (size_t i = 0; i < 3; ++i) {
        float t = curve.times[i];
        const auto& f = *curve.quadraticFunction;
        EXPECT_NEAR(f.a * t * t + f.b * t + f.c, curve.values[i], 1e-4);
    }

    test::LogCapture log;
    // Two keys share time 0 with different values, so no function of time passes through them. The
    // fit logs this and falls back to t * t.
    curve.parse("/q.json", ky::Json::parse("{\"quadratic\": true, \"keys\": [[0, 1], [0, 2], [1, 3]]}"));
    ASSERT_TRUE(curve.quadraticFunction);
    EXPECT_EQ(curve.quadraticFunction->a, 1);
    EXPECT_EQ(curve.quadraticFunction->b, 0);
    EXPECT_EQ(curve.quadraticFunction->c, 0);
    EXPECT_TRUE(log.contains("vorl::QuadraticFunctionSpec::fitToPoints : curve is invalid... using default values."));

    // With two keys the flag stays set but there is no function, and the fallback from the
    // previous parse must be gone.
    curve.parse("/q.json", ky::Json::parse("{\"quadratic\": true, \"keys\": [[0, 1], [1, 2]]}"));
    EXPECT_TRUE(curve.quadratic);
    EXPECT_FALSE(curve.quadraticFunction);

    // Stepped and quadratic exclude each other: the quadratic flag is dropped even though these
    // three keys could be fitted.
    curve.parse("/q.json", ky::Json::parse("{\"quadratic\": true, \"stepped\": true, \"keys\": [[0, 0], [1, 1], [2, 4]]}"));
    EXPECT_FALSE(curve.quadratic);
    EXPECT_FALSE(curve.quadraticFunction);
    EXPECT_TRUE(log.contains("malformed CurveSpec: /q.json"));
}

// How spec parsers read a curve member: inline forms are parsed in place, a
// string is the path of a curve file, and a bad value gives no curve with the
// error logged.
TEST(CurveSpecTest, ReadThroughTheContentLibrary) {
    test::TempDir root;
    root.write("curves/shake.json", "[[0, 1], [1, 2]]");
    root.write("curves/text.json", "\"not a curve\"");
    root.write("curves/null.json", "null");
    ky::Ref<PosixFilesystem> disk(new PosixFilesystem());
    disk->mount(root.path(), "/", false);
    // Declared outside the block so that it outlives the library, which holds a reference to it;
    // the queue is run after the library is gone.
    ky::ThreadSafeTaskQueue pool;
    {
        SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
        test::LogCapture log;

        CurveSpec* inline5 = lib.getFromJson<CurveSpec>("/qv/fx/boom.json", ky::Json::parse("5"));
        ASSERT_TRUE(inline5);
        EXPECT_EQ(inline5->values, std::vector<float>{5});

        CurveSpec* file = lib.getFromJson<CurveSpec>("/qv/fx/boom.json", ky::Json::parse("\"/curves/shake.json\""));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->times, (std::vector<float>{0, 1}));
        EXPECT_EQ(file->values, (std::vector<float>{1, 2}));
        EXPECT_EQ(lib.get<CurveSpec>("/curves/shake.json"), file);  // shared by path

        EXPECT_FALSE(lib.getFromJson<CurveSpec>("/qv/fx/boom.json", ky::Json()));
        EXPECT_FALSE(lib.getFromJson<CurveSpec>("/qv/fx/boom.json", ky::Json::parse("true")));
        EXPECT_TRUE(log.contains("Invalid object type 1 for CurveSpec"));
        // A string is a path only in the member itself. At the top level of a curve file it is a
        // value of the wrong type.
        EXPECT_FALSE(lib.getFromJson<CurveSpec>("/qv/fx/boom.json", ky::Json::parse("\"/curves/text.json\"")));
        EXPECT_TRUE(log.contains("Invalid object type 3 for CurveSpec"));

        // A file holding null still loads as a curve without keys, unlike a null member, which
        // gives no curve.
        CurveSpec* empty = lib.get<CurveSpec>("/curves/null.json");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->times.empty());
    }
    pool.run();
}

}  // namespace
}  // namespace vorl
