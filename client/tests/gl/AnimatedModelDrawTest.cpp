// An animated model on Mesa: a skinned two-bone arm in the stock "solid"
// material, posed by a vorl::AnimationWorld in a planet's main aspect and
// drawn by the renderer's skinned effect, read back as pixels. The base
// points down -y, the tip up +y; the animation turns the tip about z, so
// at frame 1 the tip lies along -x and its upright place is empty.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/ModelSceneFixture.h"
#include "client/effects/AnimTree.h"
#include "ky/Quat.h"
#include "vorl/resources/VexaMemo.h"

namespace {

using modelscene::Px;
using modelscene::text;

vorl::AnimBone bone(const std::string& name, int32_t parent)
{
    vorl::AnimBone b;
    b.name = name;
    b.parent = parent;
    b.translation = {0, 0, 0};
    b.rotation = {0, 0, 0, 1};
    b.matrix3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    b.matrix4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return b;
}

class AnimatedModelDraw : public modelscene::ModelScene {
protected:
    AnimatedModelDraw() : ModelScene(qvtest::sourceDir()) {}

    // Two 4 × 8 quads in the z = 0 plane meeting at the joint (the origin):
    // one under y = -1 bound to slot 0 ("base"), one over y = 1 to slot 1
    // ("tip"), each vertex wholly its quad's bone. A white "solid", and an
    // animation turning the tip 0, 90 and 180 degrees at 10 frames a second.
    void writeArm(const std::string& path)
    {
        ky::Ref<vorl::AnimSkeleton> skeleton(new vorl::AnimSkeleton);
        skeleton->bones.push_back(bone("base", -1));
        skeleton->bones.push_back(bone("tip", 0));

        effects_test::VexaBuilder b;
        b.r->skeletons.push_back(skeleton);
        vorl::VexaMesh* m = b.mesh({{0, 0, 0}}, {0, 0, 0});
        vorl::VexaVertexBuffer& vb = *b.r->vertexBuffers.back();
        vb.format = vorl::Position3Weights4bBones4bNormal3TexCoord2;
        vb.data.clear();
        const float quads[2][2] = {{-9, -1}, {1, 9}};  // y from, to
        std::vector<uint16_t> indices;
        for (uint8_t slot = 0; slot < 2; ++slot) {
            const float y0 = quads[slot][0], y1 = quads[slot][1];
            const float corners[4][2] = {{-2, y0}, {2, y0}, {2, y1}, {-2, y1}};
            const uint16_t first = uint16_t(vb.data.size() / 40);
            for (const auto& c : corners) {
                uint8_t vertex[40] = {};
                const float position[3] = {c[0], c[1], 0}, normal[3] = {0, 0, 1};
                std::memcpy(vertex, position, 12);
                vertex[12] = 255;  // all its weight on one bone
                vertex[16] = slot;
                std::memcpy(vertex + 20, normal, 12);
                vb.data.insert(vb.data.end(), vertex, vertex + 40);
            }
            for (uint16_t i : {0, 1, 2, 0, 2, 3})
                indices.push_back(uint16_t(first + i));
        }
        vb.count = uint32_t(vb.data.size() / 40);
        vorl::VexaIndexBuffer& ib = *b.r->indexBuffers.back();
        ib.count = uint32_t(indices.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(indices.data());
        ib.data.assign(bytes, bytes + indices.size() * 2);
        m->groups[0].primitiveCount = uint32_t(indices.size() / 3);
        auto material = std::make_unique<vorl::VexaMaterial>();
        material->shaderName = "solid";
        material->vectors.push_back({"DiffuseColor", {1, 1, 1, 1}});
        m->groups[0].material = material.get();
        b.r->materials.push_back(std::move(material));
        b.model("arm", m, {0, 1}, skeleton.get());

        ky::Ref<vorl::Animation> bend(new vorl::Animation);
        bend->name = "bend";
        bend->boneNames = {"tip"};
        bend->frameCount = 3;
        bend->rateNumerator = 10;
        bend->rateDenominator = 1;
        for (int k = 0; k < 3; ++k) {
            const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, 1.5707964f * float(k));
            vorl::AnimTransform t;
            t.translation = {0, 0, 0};
            t.rotation = {q.x, q.y, q.z, q.w};
            bend->transforms.push_back(t);
        }
        b.r->animations.push_back(bend);
        write(path, b.bytes());
        const std::string stem = path.substr(0, path.size() - 5);
        for (const char* suffix : {"_diffuse.vexa", "_material.vexa", "_mask.vexa"})
            writeTexture(stem + suffix);
    }

    // The view's pixel over the model's point (x, y): ±10 units across.
    Px at(float x, float y)
    {
        return pixel(int((x + 10) / 20 * kSize), int((y + 10) / 20 * kSize));
    }
    static bool lit(const Px& p) { return p[0] + p[1] + p[2] > 30; }
};

TEST_F(AnimatedModelDraw, ASkinnedArmDrawsAtItsPosedPixels)
{
    if (!rasterizer)
        GTEST_SKIP();
    writeArm("/qv/units/arm/arm.vexa");
    vorl::VexaMemo memo(renderer->getTextureFactory(), renderer->getMeshFactory(), texturePool.get(),
                        resources.get());
    vorl::AnimationComponentSpec spec;
    spec.loadModel("/qv/units/arm/arm.vexa", memo, *resources);
    spec.loadAnimation("bend", "/qv/units/arm/arm.vexa", *resources);
    ASSERT_TRUE(spec.skeleton);
    ASSERT_EQ(spec.animations.count("bend"), 1u);
    settle();

    client::RenderDomain::Aspect& aspect = *planet->getDefaultAspect();
    // A white ambient: the bare planet has no sun.
    const ky::Vec4<float> white[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    ky::Ref<vorl::Texture> ambient = aspect.getLightingEnvironment().createAmbientLookup(white);
    aspect.getLightingEnvironment().setAmbient({0, 0, 1}, {0, 0, 0}, ambient.get());
    vorl::AnimationComponent arm(&aspect.getAnimationWorld(), &aspect.getLightingEnvironment(), &spec, ky::Mat4());
    arm.setAnimTree(std::make_unique<vorl::AnimTree>(std::make_unique<vorl::AnimPlaybackNode>(
        spec.animations["bend"], nullptr, std::vector<vorl::AnimEvent>{}, true, 1, true)));
    arm.visible = true;
    arm.lodHidePixelSize = -1;

    struct Pose {
        float seconds;
        bool upright;  // the tip over the joint, else along -x
        const char* why;
    };
    const Pose poses[] = {
        {0, true, "frame 0: the bind pose"},
        {0.1f, false, "frame 1: the tip turned a quarter"},
        {0.3f, true, "the loop's end is its start"},
    };
    for (const Pose& p : poses) {
        SCOPED_TRACE(p.why);
        aspect.getAnimationWorld().seek(p.seconds);
        draw();
        const Px base = at(0, -5), up = at(0, 5), left = at(-5, 0), right = at(5, 0);
        EXPECT_TRUE(lit(base)) << text(base);
        EXPECT_EQ(lit(up), p.upright) << text(up);
        EXPECT_EQ(lit(left), !p.upright) << text(left);
        EXPECT_FALSE(lit(right)) << text(right);
    }
    ASSERT_EQ(arm.getInstances().size(), 1u);

    // Hidden, the arm leaves the picture.
    arm.visible = false;
    draw();
    EXPECT_FALSE(lit(at(0, -5))) << text(at(0, -5));
}

}  // namespace
