// CanvasMeshifier: the visitor that turns one walk over a canvas into scene
// instances. Quads and poly-lines are baked, already transformed, into meshes
// of a one-group vorl::MeshBuilder, so consecutive items of one material
// share a mesh and a change of material ends it; each text item becomes a
// text instance of its own and ends the mesh before it. Every mesh and text
// instance gets the next draw order, one counter for both, from 1: a
// poly-line, a text and a poly-line draw as 1, 2, 3.
//
// Poly-lines take their colour from a material of the effect
// "solid_unlit_transparent_nohdr" whose "Color" is the line's colour (one
// interned material per colour); their vertices stay white.
//
// Lives for one update of a vorl::CanvasScenePresence; one thread.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/canvas/MeshBuilder.h"

namespace vorl {

namespace ren {
class Scene;
class SceneInstance;
}  // namespace ren

class CanvasMeshifier : public CanvasVisitor {
public:
    // The factory and scene are borrowed; `output` (may be null) receives
    // every instance made. A null factory or scene makes nothing.
    CanvasMeshifier(MeshFactory* meshFactory, ren::Scene* scene, std::vector<ky::Ref<ren::SceneInstance>>* output);

    void visitText(TextItem& item, const ky::Mat4& transform) override;
    void visitQuad(QuadItem& item, const ky::Mat4& transform) override;
    void visitPolyLine(PolyLineItem& item, const ky::Mat4& transform) override;

    // Emits the pending meshes as instances and starts afresh.
    void finish();
    // The cached, interned material for a poly-line colour.
    Material materialForColour(const ky::Color& colour);

private:
    // The colour's 16 bytes, compared unsigned.
    struct ColourBytesLess {
        bool operator()(const ky::Color& a, const ky::Color& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
    };

    void emit(ky::Ref<ren::SceneInstance> instance);

    MeshBuilder builder;
    ren::Scene* scene;                                     // borrowed
    std::vector<ky::Ref<ren::SceneInstance>>* output;      // borrowed, may be null
    uint32_t nextDrawOrder = 1;
    std::map<ky::Color, Material, ColourBytesLess> colourMaterials;
};

}  // namespace vorl
