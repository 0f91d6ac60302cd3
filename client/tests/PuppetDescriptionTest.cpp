// What a page may ask of a puppet: only content paths of the virtual file
// system for every file it names, and at most so many puppets a view.
#include <gtest/gtest.h>

#include <string>

#include "client/entities/PuppetDescription.h"

namespace {

TEST(PuppetDescription, OnlyVirtualContentPathsPass)
{
    struct Case {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        {"/qv/units/tank/tank.json", true}, {"/qv/a..b/c.vexa", true},  {"/qv/effects/x.pfx", true},
        {"qv/units/tank.json", false},      {"/qv/../../etc/passwd", false}, {"/..", false},
        {"/qv/units/..", false},            {"//server/share/x", false}, {"/qv\\units\\x", false},
        {"C:/qv/x.json", false},            {"/coui://x", false},        {"file:///etc/passwd", false},
        {"", false},                        {"/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::isVirtualContentPath(c.path), c.ok) << c.path;
}

TEST(PuppetDescription, EveryNamedFileIsCheckedAndTheCountCapped)
{
    struct Case {
        const char* what;
        const char* json;
        bool refused;
    };
    // Each refused case has one bad path, so the refusal can come from no other field. The bad
    // effect stands second, after a good one, so a check that stopped at the first entry would
    // fail here. Its doubled backslash is JSON escaping and parses to a single one.
    const Case cases[] = {
        {"a plain puppet", R"({"model": {"filename": "/qv/units/tank/tank.vexa"}, "decal": ""})", false},
        {"a model file outside", R"({"model": {"filename": "../../secret.vexa"}})", true},
        {"an animation outside", R"({"model": {"filename": "/qv/a.vexa", "animations": {"walk": "/x/../../y"}}})",
         true},
        {"an animation tree outside", R"({"model": {"animtree": "C:/tree.json"}})", true},
        {"a decal outside", R"({"decal": "/qv/../../decal.json"})", true},
        {"a texture outside", R"({"material": {"textures": {"Diffuse": "file:///etc/passwd"}}})", true},
        {"an effect outside", R"({"fx_offsets": [{"filename": "/qv/ok.pfx"}, {"filename": "\\evil.pfx"}]})", true},
        {"one effect object", R"({"fx_offsets": {"filename": "/qv/ok.pfx"}})", false},
        {"not a path at all", R"({"decal": 5, "model": "/qv/pa.json"})", false},
    };
    // A refusal is a non-empty message. The count of 0 keeps the cap out of these cases.
    for (const Case& c : cases)
        EXPECT_EQ(!client::refusePuppet(ky::Json::parse(c.json), 0, false).empty(), c.refused) << c.what;

    // This puppet names no file, so only the count can refuse it. The count is of puppets already
    // held: at 255 the new one is the 256th and passes, at 256 it would be the 257th.
    const ky::Json plain = ky::Json::parse(R"({"location": {"planet": 0}})");
    EXPECT_EQ(client::refusePuppet(plain, client::kMaxPuppetsPerView - 1, false), "");
    EXPECT_EQ(client::refusePuppet(plain, client::kMaxPuppetsPerView, false),
              "would be puppet 257 of the view, past its 256");
    EXPECT_EQ(client::refusePuppet(plain, client::kMaxPuppetsPerView, true), "") << "a change of one it holds";
}

}  // namespace
