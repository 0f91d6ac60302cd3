/*
 * Runs a canvas through a scene presence into a recording renderer, then reads back the instances,
 * meshes and materials that arrived. The fixture attaches one presence to one canvas and one
 * scene; a test fills the canvas, calls update and inspects what the scene and the mesh factory
 * recorded. Lines and quads arrive as meshes with the canvas transform already worked into their
 * vertices, while texts arrive as instances that carry the transform beside them. Both kinds share
 * one draw order, which starts again at 1 on every update. The last test goes without the fixture,
 * because it needs a presence that has no mesh factory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/CanvasMeshifier.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/canvas/MeshBuilder.h"
#include "vorl/tests/FontTestUtil.h"
#include "vorl/tests/RecordingRenderer.h"

namespace {

using vorl::test::RecordedInstance;
using vorl::test::RecordingMesh;

struct PresenceFixture : testing::Test {
    // The scene and the canvas must exist before attach takes them. The material is frozen once
    // here and then shared by every quad the helper makes, so quads differ in material only from
    // lines.
    PresenceFixture()
    {
        // The scene comes back in a temporary reference. Assigning the raw pointer within the same
        // statement lets the member take its own reference before the temporary lets go.
        scene = static_cast<vorl::test::RecordingScene*>(renderer.createScene().get());
        canvas = new vorl::Canvas;
        presence.attach(canvas, scene, renderer.getMeshFactory());
        quadMaterial = vorl::MaterialData::create("quad_shader");
        quadMaterial.freeze();
    }

    ky::Ref<vorl::PolyLineItem> line(const ky::Color& c, std::vector<ky::Vec3<float>> points = {{0, 0, 0}, {1, 0, 0}})
    {
        ky::Ref<vorl::PolyLineItem> l(new vorl::PolyLineItem);
        l->colour = c;
        l->points = std::move(points);
        return l;
    }
    ky::Ref<vorl::QuadItem> quad()
    {
        ky::Ref<vorl::QuadItem> q(new vorl::QuadItem);
        q->material = quadMaterial;
        return q;
    }
    ky::Ref<vorl::TextItem> text(const char* s)
    {
        ky::Ref<vorl::TextItem> t(new vorl::TextItem);
        t->text = s;
        t->font = font;
        return t;
    }

    // Kind and draw order of every live instance, in creation order: "m1 t2 m3".
    std::string orders() const
    {
        std::string out;
        for (const RecordedInstance* r : scene->live())
            out += std::string(out.empty() ? "" : " ") + (r->isText ? "t" : "m") + std::to_string(r->drawOrder);
        return out;
    }

    vorl::test::RecordingRenderer renderer;
    ky::Ref<vorl::test::RecordingScene> scene;
    ky::Ref<vorl::Canvas> canvas;
    // Declared after the scene and the canvas, so it is destroyed before them: its destructor
    // takes its instances out of the scene.
    vorl::CanvasScenePresence presence;
    vorl::Material quadMaterial;
    // This initialiser runs before the constructor body. The font is used long after the local
    // StockFonts has gone, so it must not depend on it.
    ky::Ref<vorl::Font> font = [] {
        vorl::test::StockFonts fonts;
        return fonts.engine()->createFont({"sansserif", 16});
    }();
};

const ky::Color kRed{1, 0, 0, 1};
const ky::Color kBlue{0, 0, 1, 1};

TEST_F(PresenceFixture, OneDrawOrderCounterForMeshesAndTexts)
{
    struct Case {
        const char* name;
        std::vector<char> items;  // r, b: red or blue line; q: quad; t: text; h: hidden red line
        std::string orders;
        // Primitive counts, one entry for each mesh made. A line of two points counts 1, and a
        // quad counts 2 because it is drawn as two triangles.
        std::vector<int32_t> segmentsPerMesh;
    };
    // Traced for r h t h b: the red line opens mesh 1, the first hidden line is skipped, the text
    // closes the mesh and takes 2, and the blue line opens mesh 3. Lines on both sides of a text
    // are kept apart even when their colours match, since merging them would draw one of them on
    // the wrong side of the text.
    const Case cases[] = {
        {"same colour lines merge", {'r', 'r', 'r'}, "m1", {3}},
        {"a colour change ends the mesh", {'r', 'b'}, "m1 m2", {1, 1}},
        {"a text ends the mesh", {'r', 't', 'r'}, "m1 t2 m3", {1, 1}},
        {"quads around a text", {'q', 't', 'q'}, "m1 t2 m3", {2, 2}},
        {"texts alone", {'t', 't'}, "t1 t2", {}},
        {"hidden items take no number", {'r', 'h', 't', 'h', 'b'}, "m1 t2 m3", {1, 1}},
        {"a quad and a line part on material", {'q', 'r', 'q'}, "m1 m2 m3", {2, 1, 2}},
        {"nothing", {}, "", {}},
    };
    for (const Case& c : cases) {
        // Only the canvas is emptied between cases. The presence still holds the previous case's
        // instances, so each update must also remove those; the last case, with no items, checks
        // exactly that.
        canvas->clear();
        for (char k : c.items) {
            switch (k) {
            case 'r': canvas->add(line(kRed)); break;
            case 'b': canvas->add(line(kBlue)); break;
            case 'q': canvas->add(quad()); break;
            case 't': canvas->add(text("hello")); break;
            case 'h': {
                auto l = line(kRed);
                l->hidden = true;
                canvas->add(l);
                break;
            }
            }
        }
        // The factory's list grows with every update, so it is emptied here to count this case's
        // meshes alone.
        renderer.meshFactory.made.clear();
        presence.update();
        EXPECT_EQ(orders(), c.orders) << c.name;
        ASSERT_EQ(renderer.meshFactory.made.size(), c.segmentsPerMesh.size()) << c.name;
        for (size_t m = 0; m < c.segmentsPerMesh.size(); ++m) {
            const RecordingMesh& mesh = *renderer.meshFactory.made[m];
            ASSERT_EQ(mesh.groups.size(), 1u) << c.name;
            EXPECT_EQ(mesh.groups[0].primitiveCount, c.segmentsPerMesh[m]) << c.name;
            EXPECT_EQ(mesh.vertices->usage, 2);
            EXPECT_EQ(mesh.vertices->category, 0);
        }
        // The presence lists meshes and texts together, so its count must match everything live in
        // the scene.
        EXPECT_EQ(presence.getInstances().size(), scene->live().size()) << c.name;
    }
}

TEST_F(PresenceFixture, QuadVerticesAreTransformedInTheirOrder)
{
    ky::Ref<vorl::Canvas> moved(new vorl::Canvas);
    moved->transform = ky::Mat4::fromTranslation({5, 0, 0});
    auto q = quad();
    q->colour = {1, 0.5f, 0, 0.25f};
    moved->add(q);
    canvas->add(moved);
    presence.update();

    ASSERT_EQ(renderer.meshFactory.made.size(), 1u);
    const RecordingMesh& mesh = *renderer.meshFactory.made[0];
    const auto vertices = mesh.vertices->as<vorl::MeshBuilderVertex>();
    ASSERT_EQ(vertices.size(), 4u);
    // The unit quad moved by 5 along x. The item keeps (1, 1, 0) as its corner 3, but it comes out
    // as vertex 2, so the vertices run round the edge and the index list below can rely on that.
    const ky::Vec3<float> positions[] = {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}};
    const ky::Vec2<float> uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vertices[size_t(i)].position, positions[i]) << i;
        EXPECT_EQ(vertices[size_t(i)].texCoord, uvs[i]) << i;
        // Channels are rounded, not cut off: 0.5 * 255 = 127.5 becomes 128 and 0.25 * 255 = 63.75
        // becomes 64.
        EXPECT_EQ(vertices[size_t(i)].color, (ky::Color4b{255, 128, 0, 64})) << i;
    }
    // Two triangles that share the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(mesh.indices(), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(mesh.groups[0].material, quadMaterial);

    // The mesh instance carries no transform of its own: the vertices do.
    const auto live = scene->live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->mesh, &mesh);
    EXPECT_EQ(live[0]->lighting, nullptr);
    EXPECT_EQ(live[0]->transform, ky::Mat4());
    EXPECT_EQ(live[0]->flags, 0);
}

TEST_F(PresenceFixture, LinesAreWhiteAndColouredByTheirMaterial)
{
    ky::Ref<vorl::Canvas> moved(new vorl::Canvas);
    moved->transform = ky::Mat4::fromTranslation({0, 2, 0});
    // Four points whose last equals the first: three segments, but only three vertices, with the
    // last segment running back to index 0.
    moved->add(line(kRed, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    moved->add(line(kRed, {{9, 9, 9}}));  // one point: nothing
    canvas->add(moved);
    presence.update();

    ASSERT_EQ(renderer.meshFactory.made.size(), 1u);
    const RecordingMesh& mesh = *renderer.meshFactory.made[0];
    const vorl::Material& m = mesh.groups[0].material;
    ASSERT_TRUE(m);
    EXPECT_TRUE(m.isFrozen());
    EXPECT_EQ(m->shaderName(), "solid_unlit_transparent_nohdr");
    ASSERT_EQ(m->parameters().vectors.count("Color"), 1u);
    EXPECT_EQ(m->parameters().vectors.at("Color"), (vorl::MaterialVector{1, 0, 0, 1}));
    EXPECT_EQ(mesh.groups[0].primitiveType, vorl::PrimitiveLines);
    EXPECT_EQ(mesh.groups[0].primitiveCount, 3);

    const auto vertices = mesh.vertices->as<vorl::MeshBuilderVertex>();
    ASSERT_EQ(vertices.size(), 3u);  // the closing point is shared
    for (const auto& v : vertices) {
        // The colour sits in the material and not in the vertices, which is why a colour change
        // has to end a mesh in the first test.
        EXPECT_EQ(v.color, (ky::Color4b{255, 255, 255, 255}));
        EXPECT_EQ(v.texCoord, (ky::Vec2<float>{0, 0}));
    }
    // The point (1, 1, 0) moved by the canvas's (0, 2, 0).
    EXPECT_EQ(vertices[2].position, (ky::Vec3<float>{1, 3, 0}));
    EXPECT_EQ(mesh.indices(), (std::vector<uint16_t>{0, 1, 1, 2, 2, 0}));

    // Equal colours share one interned material across updates, and a
    // transparent black line still names its colour.
    presence.update();
    EXPECT_EQ(renderer.meshFactory.made.back()->groups[0].material, m);
    // A meshifier made separately from the presence still returns the same material, so the
    // sharing does not belong to one meshifier.
    vorl::CanvasMeshifier meshifier(renderer.getMeshFactory(), scene.get(), nullptr);
    EXPECT_EQ(meshifier.materialForColour(kRed), m);
    vorl::Material clear = meshifier.materialForColour({0, 0, 0, 0});
    ASSERT_EQ(clear->parameters().vectors.count("Color"), 1u);
    EXPECT_EQ(clear->parameters().vectors.at("Color"), (vorl::MaterialVector{0, 0, 0, 0}));
}

TEST_F(PresenceFixture, TextInstancesKeepTheItemAndTheTransform)
{
    ky::Ref<vorl::Canvas> moved(new vorl::Canvas);
    moved->transform = ky::Mat4::fromTranslation({0, 0, 7});
    auto t = text("status: ok");
    t->position = {3, 4, 0};
    t->right = {0, 1, 0};
    t->up = {-1, 0, 0};
    t->colour = {0.5f, 1, 0, 1};
    moved->add(t);
    canvas->add(moved);
    presence.update();

    const auto texts = scene->liveTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text, "status: ok");
    EXPECT_EQ(texts[0]->position, (ky::Vec3<float>{3, 4, 0}));  // untransformed
    EXPECT_EQ(texts[0]->right, (ky::Vec3<float>{0, 1, 0}));
    EXPECT_EQ(texts[0]->up, (ky::Vec3<float>{-1, 0, 0}));
    EXPECT_EQ(texts[0]->font.get(), font.get());
    // The colour stays in floats here, unlike the quad's, which is packed into bytes.
    EXPECT_EQ(texts[0]->color, (ky::Vec4<float>{0.5f, 1, 0, 1}));
    EXPECT_TRUE(texts[0]->transformGiven);
    // Position and directions stay in canvas space, so this transform is the only place where the
    // 7 along z appears. Applying it to the position as well would move the text twice.
    EXPECT_EQ(texts[0]->transform, moved->transform);
    EXPECT_EQ(texts[0]->flags, 0);
    EXPECT_EQ(texts[0]->drawOrder, 1);
}

TEST_F(PresenceFixture, UpdatesReplaceAndClearRemovesEverything)
{
    canvas->add(line(kRed)).add(text("a"));
    presence.update();
    // A copy, so the second update cannot change which instances are checked. The recording scene
    // has to keep removed instances allocated for their flag to be read.
    const std::vector<RecordedInstance*> first = scene->all;
    ASSERT_EQ(first.size(), 2u);
    presence.update();  // nothing changed, everything rebuilt
    for (const RecordedInstance* r : first)
        EXPECT_TRUE(r->removed);
    // Numbering restarts with each update; a counter that ran on would give "m3 t4".
    EXPECT_EQ(orders(), "m1 t2");

    // Clearing drops the instances but keeps the attachment: the update further down fills the
    // scene again without a new attach. Clearing twice is allowed.
    presence.clear();
    EXPECT_TRUE(presence.getInstances().empty());
    EXPECT_TRUE(scene->live().empty());
    presence.clear();

    // A new attach leaves what is there until the next update.
    presence.update();
    ky::Ref<vorl::test::RecordingScene> other = static_cast<vorl::test::RecordingScene*>(renderer.createScene().get());
    presence.attach(canvas, other, renderer.getMeshFactory());
    EXPECT_EQ(scene->live().size(), 2u);
    // The instances of the old scene are removed by the same update that fills the new one.
    presence.update();
    EXPECT_TRUE(scene->live().empty());
    EXPECT_EQ(other->live().size(), 2u);

    {
        // The outer presence now shows in the other scene, so the two instances counted here
        // belong to this one, and its destructor has to remove them.
        vorl::CanvasScenePresence scoped;
        scoped.attach(canvas, scene, renderer.getMeshFactory());
        scoped.update();
        EXPECT_EQ(scene->live().size(), 2u);
    }
    EXPECT_TRUE(scene->live().empty());
}

TEST(CanvasScenePresenceTest, WithoutAFactoryOnlyTextsAppear)
{
    // A renderer without mesh support (the windowed one, for now) gives no
    // factory: geometry is skipped, the numbering still covers the texts.
    vorl::test::RecordingRenderer renderer;
    ky::Ref<vorl::test::RecordingScene> scene = static_cast<vorl::test::RecordingScene*>(renderer.createScene().get());
    ky::Ref<vorl::Canvas> canvas(new vorl::Canvas);
    ky::Ref<vorl::PolyLineItem> l(new vorl::PolyLineItem);
    // Two points would be enough for a mesh, so it is the absent factory alone that keeps this
    // line out. It takes no number either, which leaves 1 for the text.
    l->setLine({0, 0, 0}, {1, 1, 1});
    canvas->add(l).add(ky::Ref<vorl::TextItem>(new vorl::TextItem));
    vorl::CanvasScenePresence presence;
    presence.attach(canvas, scene, nullptr);
    presence.update();
    ASSERT_EQ(scene->live().size(), 1u);
    EXPECT_TRUE(scene->live()[0]->isText);
    EXPECT_EQ(scene->live()[0]->drawOrder, 1);

    // An update before any attach does nothing.
    vorl::CanvasScenePresence unattached;
    unattached.update();
    EXPECT_TRUE(unattached.getInstances().empty());
}

}  // namespace
