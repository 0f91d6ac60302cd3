// The script value readers the sim and server modules share: colours,
// vectors, quaternions, derived orientations and army bit lists.
#include <cmath>

#include "server/tests/SimModuleTestSupport.h"

namespace {

namespace sv = simvalues;
using simmodule_test::SimModuleFixture;

// withValue evaluates a script expression and hands the callback its V8 value, so the readers are
// tested on real script values.
class SimModuleValues : public SimModuleFixture {
protected:
    std::vector<int32_t> setBits(const std::string& expression, int32_t armyCount)
    {
        return withValue(expression, [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
            ky::BitVec bits = sv::armyBits(isolate, value, armyCount);
            std::vector<int32_t> out;
            // nextSetBit looks strictly after its argument and returns a negative number at the
            // end. Starting from -1 therefore includes bit 0: bits 0 and 2 give -1, 0, 2, stop.
            for (int32_t b = bits.nextSetBit(-1); b >= 0; b = bits.nextSetBit(b))
                out.push_back(b);
            return out;
        });
    }
};

TEST_F(SimModuleValues, Colors)
{
    const sv::Color fallback{9, 9, 9, 9};
    struct Case {
        const char* value;
        bool isColor;
        sv::Color expected;
    };
    // Components are converted to numbers, cut to whole ones and clamped to 0..255: 300 gives 255,
    // -5 gives 0, '7' gives 7 and 9.9 gives 9. A missing alpha reads as 255, another missing
    // component as 0, and elements past the fourth are ignored.
    const Case cases[] = {
        {"[255, 0, 0]", true, {255, 0, 0, 255}},
        {"[1, 2, 3, 4, 5]", true, {1, 2, 3, 4}},
        {"[300, -5, '7', 9.9]", true, {255, 0, 7, 9}},
        {"({r: 10, g: 20, b: 30})", true, {10, 20, 30, 255}},
        {"({r: 10, g: 20, b: 30, a: 1000})", true, {10, 20, 30, 255}},
        {"({r: 10, g: 20})", false, {10, 20, 0, 255}},  // an object still reads; it is no colour to push
        {"[1, 2]", false, {1, 2, 0, 255}},
        {"'red'", false, fallback},
        {"undefined", false, fallback},
    };
    for (const Case& c : cases) {
        withValue(c.value, [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
            // isColor is stricter than color: [1, 2] is refused here, yet still reads as {1, 2, 0,
            // 255} below.
            EXPECT_EQ(sv::isColor(isolate, value), c.isColor) << c.value;
            EXPECT_EQ(sv::color(isolate, value, fallback), c.expected) << c.value;
        });
    }
    // Red is the lowest byte and alpha the highest: 1 + (2 << 8) + (3 << 16) + (4 << 24).
    EXPECT_EQ(sv::packColor({1, 2, 3, 4}), 0x04030201u);
}

TEST_F(SimModuleValues, VectorsTakeOnlyFiniteNumbers)
{
    // Three different values, so a result shows which component fell back: [1, 'x', 3] gives 8 for
    // y alone.
    const ky::Vec3<float> fallback{7, 8, 9};
    struct Case {
        const char* value;
        bool isVector;
        ky::Vec3<float> expected;
    };
    const Case cases[] = {
        {"[1, 2, 3]", true, {1, 2, 3}},
        {"[1, 'x', 3]", true, {1, 8, 3}},
        {"[NaN, Infinity, -2]", true, {7, 8, -2}},
        {"[1]", false, {1, 8, 9}},
        {"({x: 1, y: 2, z: 3})", true, {1, 2, 3}},
        {"({x: 1, z: 1e39})", false, {1, 8, 9}},  // past the float range: not finite as a float
        {"5", false, fallback},
    };
    for (const Case& c : cases) {
        withValue(c.value, [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
            // Judges the shape, not the numbers: [NaN, Infinity, -2] is a vector although two of
            // its components fall back, while [1] is too short to be one.
            EXPECT_EQ(sv::isVector(isolate, value), c.isVector) << c.value;
            const ky::Vec3<float> v = sv::vector(isolate, value, fallback);
            EXPECT_EQ(v.x, c.expected.x) << c.value;
            EXPECT_EQ(v.y, c.expected.y) << c.value;
            EXPECT_EQ(v.z, c.expected.z) << c.value;
        });
    }
    // vectorToScript makes V8 handles outside withValue, so a scope must be open here and stay
    // open while `whole` is in use.
    ServerScriptEnv::Scope scope(*env);
    // Cut towards zero, not rounded down: -1.9 becomes -1 and 0.5 becomes 0.
    v8::Local<v8::Array> whole = sv::vectorToScript(scope.isolate(), {1.9f, -1.9f, 0.5f});
    EXPECT_EQ(env->jsonFromValue(whole).toString(), "[1,-1,0]");
}

TEST_F(SimModuleValues, Quaternions)
{
    const ky::Quat<float> fallback{0.5f, 0.5f, 0.5f, 0.5f};
    struct Case {
        const char* value;
        ky::Quat<float> expected;
    };
    // A missing or unusable w is worked out as sqrt(1 - x² - y² - z²): 0.6 gives sqrt(0.64) = 0.8.
    // A finite w is kept as given, even 0.25, which makes no unit quaternion. For [1, 1, 0] the
    // root would be of -1, so the whole fallback is returned. Objects are not read at all.
    const Case cases[] = {
        {"[0, 0, 0]", {0, 0, 0, 1}},
        {"[0.6, 0, 0]", {0.6f, 0, 0, 0.8f}},
        {"[0, 0, 0, 0.25]", {0, 0, 0, 0.25f}},
        {"[0, 0.6, 0, 'w']", {0, 0.6f, 0, 0.8f}},
        {"[NaN, 0, 0, 1]", {0.5f, 0, 0, 1}},
        {"[1, 1, 0]", fallback},  // longer than 1: no w makes it a rotation
        {"[0, 0, 0, Infinity]", {0, 0, 0, 1}},
        {"({x: 0, y: 0, z: 0, w: 1})", fallback},
    };
    for (const Case& c : cases) {
        withValue(c.value, [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
            const ky::Quat<float> q = sv::quaternion(isolate, value, fallback);
            // Compared with a tolerance of a few float steps, because a derived w comes out of a
            // square root.
            EXPECT_FLOAT_EQ(q.x, c.expected.x) << c.value;
            EXPECT_FLOAT_EQ(q.y, c.expected.y) << c.value;
            EXPECT_FLOAT_EQ(q.z, c.expected.z) << c.value;
            EXPECT_FLOAT_EQ(q.w, c.expected.w) << c.value;
        });
    }
}

TEST_F(SimModuleValues, DerivedOrientationsFaceAwayFromTheCentre)
{
    EXPECT_EQ(sv::orientationFacing({0, 0, 10}), (ky::Quat<float>{0, 0, 0, 1}));
    // A zero vector has no direction, so it gets the identity instead of a division by its length.
    EXPECT_EQ(sv::orientationFacing({0, 0, 0}), (ky::Quat<float>{0, 0, 0, 1}));
    const ky::Quat<float> quarter = sv::orientationFacing({10, 0, 0});
    EXPECT_NEAR(quarter.x, 0, 1e-6);
    // A turn by an angle holds the sine and cosine of half of it, and at 45 degrees both are
    // sqrt(0.5).
    EXPECT_NEAR(quarter.y, std::sqrt(0.5f), 1e-6);  // a quarter turn about +Y
    EXPECT_NEAR(quarter.z, 0, 1e-6);
    EXPECT_NEAR(quarter.w, std::sqrt(0.5f), 1e-6);
    // Checks the sense of the turn: +Z must land on +X, not on -X.
    const ky::Vec3<float> turned = ky::Quat<float>::rotate(quarter, {0, 0, 1});
    EXPECT_NEAR(turned.x, 1, 1e-6);
}

TEST_F(SimModuleValues, ArmyBitLists)
{
    // A plain true sets one bit for each army, 0 to armyCount - 1, and so none at a count of 0.
    EXPECT_EQ(setBits("true", 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(setBits("0", 3), (std::vector<int32_t>{}));
    EXPECT_EQ(setBits("true", 0), (std::vector<int32_t>{}));
    // An array sets its truthy elements, also past the army count.
    EXPECT_EQ(setBits("[1, 0, 'x', null, false, '', 0, 0, 0, 0, {}]", 3), (std::vector<int32_t>{0, 2, 10}));
    EXPECT_EQ(setBits("(() => { const a = []; a[40] = true; return a; })()", 2), (std::vector<int32_t>{40}));
    // A sparse array of four billion holes is walked only to the bound.
    EXPECT_EQ(setBits("(() => { const a = []; a[5] = true; a.length = 4e9; return a; })()", 2),
              (std::vector<int32_t>{5}));
    // Just the array stretched to 4e9 passes the bound, so the message is logged once for all the
    // calls above.
    EXPECT_EQ(errorLines("bits past 1024 are ignored"), 1);
    withValue("true", [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
        EXPECT_EQ(sv::armyBits(isolate, value, 40).wordCount(), 2);  // 40 bits: two words reserved
    });
}

TEST_F(SimModuleValues, ConversionsThatThrowGiveTheirFallback)
{
    // Converting a symbol to a number throws in JavaScript, which drives each reader into its
    // fallback.
    withValue("Symbol('s')", [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
        EXPECT_EQ(sv::truncated(isolate, value, -7), -7);
        EXPECT_EQ(sv::integer(isolate, value, -7), -7);
        EXPECT_TRUE(std::isnan(sv::number(isolate, value, std::nan(""))));
    });
    withValue("({valueOf() { throw new Error('no'); }})", [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
        EXPECT_EQ(sv::truncated(isolate, value, 3), 3);
    });
    // A getter that throws costs only its own component: r becomes 0, g and b are still read, and
    // the missing alpha is 255.
    withValue("({get r() { throw 1; }, g: 1, b: 2})", [&](v8::Isolate* isolate, v8::Local<v8::Value> value) {
        EXPECT_EQ(sv::color(isolate, value, {}), (sv::Color{0, 1, 2, 255}));
    });
    EXPECT_EQ(eval("1 + 1"), "2");  // nothing was left pending
}

}  // namespace
