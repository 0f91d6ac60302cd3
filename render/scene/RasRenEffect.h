// vorl::RasRenEffect and vorl::RasRenTechnique: a named effect is a table of
// named techniques; a technique is one complete way of drawing: depth, blend
// and rasterizer states (with a colour-off and a wireframe variant of the
// rasterizer state) and a program linked from a vertex and a pixel shader.
//
// Effects are described in JSON; the renderer's effect lists hold one object
// per effect:
//
//   {"name": "vertex_lit", "lit": true, "techniques": [
//       {"name": "Default", "vertex": "scene/lit.vs", "pixel": "scene/lit.ps",
//        "depth": {"read": true, "write": true, "compare": "lessequals"},
//        "rast": {"cullmode": "back", "write_alpha": false},
//        "blend": {"enabled": true, "op": "add", "source": "src_alpha", "dest": "inv_src_alpha"}}]}
//
// Shader paths are relative to "/shaders/". Value names are matched exactly:
// blend factors "zero", "one", "src", "dest", "inv_src_color",
// "inv_dst_color", "src_alpha", "dst_alpha", "inv_src_alpha",
// "inv_dst_alpha"; operations "add", "subtract", "min", "max"; comparisons
// "equals", "notequals", "less", "lessequals", "greaterequals", "greater",
// "never", "always"; cull modes "front", "back", "both", "none". The colour
// channels are "write_red", "write_green", "write_blue", "write_alpha".
//
// Bad content never stops the program: a technique without both shaders, with
// a name missing from its table (or a name a block needs left out), or whose
// shaders fail is logged and dropped; an effect keeps the techniques that
// loaded.
//
// Use: findEffect (vorl::RasRen), selectTechnique, then on the current
// technique bindParameters with a material's block and apply, then draw.
//
// Threads: parsing while the renderer loads its effects; selecting, binding
// and applying on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ky/Counted.h"
#include "ky/Ref.h"

namespace ky {
class Json;
}

namespace vorl {

class BoundParameterBlock;
class Filesystem;
namespace ras {
class HalBlendState;
class HalDepthState;
class HalParameterBlock;
class HalRasterizerState;
class HalShaderProgram;
class HalTextureBlock;
class Rasterizer;
}  // namespace ras

class RasRenTechnique {
public:
    explicit RasRenTechnique(ras::Rasterizer& rasterizer);
    ~RasRenTechnique();
    RasRenTechnique(const RasRenTechnique&) = delete;
    RasRenTechnique& operator=(const RasRenTechnique&) = delete;

    // Fills the technique from its JSON object; false (logged) when it cannot
    // be drawn with.
    bool parse(const ky::Json& json, ky::RefNoCount<Filesystem> filesystem);

    // Copies a material's values (vectors, then matrices) and textures into
    // the program's blocks by shader parameter index. No block: nothing.
    void bindParameters(const BoundParameterBlock* block, bool bindValues, bool bindTextures);
    // Binds depth, blend and rasterizer state (the colour-off variant in a
    // depth-only pass, else the wireframe one while wireframe is set) and the
    // program. The stencil state stays as it is.
    void apply();

    const std::string& getName() const { return name; }
    // The shader files it was made from, as its JSON names them.
    const std::string& getVertexPath() const { return vertexPath; }
    const std::string& getPixelPath() const { return pixelPath; }
    ras::HalShaderProgram* getProgram() const { return program.get(); }
    ras::HalParameterBlock* getParameterBlock() const { return parameterBlock; }
    ras::HalTextureBlock* getTextureBlock() const { return textureBlock; }
    ras::HalDepthState* getDepthState() const { return depthState.get(); }
    ras::HalBlendState* getBlendState() const { return blendState.get(); }
    ras::HalRasterizerState* getRasterizerState() const { return rasterizerState.get(); }
    ras::HalRasterizerState* getWireframeState() const { return wireframeState.get(); }
    ras::HalRasterizerState* getColorOffState() const { return colorOffState.get(); }

    // Renderer-wide, main thread: the scene viewport sets depthOnlyPass while
    // it draws its prelight overlay and wireframe from its debug view.
    static inline bool depthOnlyPass = false;
    static inline bool wireframe = false;

private:
    ras::Rasterizer* rasterizer;
    std::string name;
    std::string vertexPath;
    std::string pixelPath;
    ky::Ref<ras::HalDepthState> depthState;
    ky::Ref<ras::HalRasterizerState> rasterizerState;
    ky::Ref<ras::HalRasterizerState> wireframeState;
    ky::Ref<ras::HalBlendState> blendState;
    ky::Ref<ras::HalRasterizerState> colorOffState;
    ky::Ref<ras::HalShaderProgram> program;
    ras::HalParameterBlock* parameterBlock = nullptr;  // the program's
    ras::HalTextureBlock* textureBlock = nullptr;      // the program's
};

class RasRenEffect : public ky::Counted {
public:
    RasRenEffect(ras::Rasterizer& rasterizer, ky::RefNoCount<Filesystem> filesystem);

    // Fills the effect from its JSON object; true when at least one technique
    // loaded. Called once.
    bool parse(const ky::Json& json);
    // An empty name selects "Default". False, keeping the current technique,
    // when the effect has no technique of that name.
    bool selectTechnique(std::string_view techniqueName);
    // Null until a selection succeeds.
    RasRenTechnique* getCurrentTechnique() const { return current; }
    // The technique of that name, or null; the current one is unchanged.
    RasRenTechnique* findTechnique(std::string_view techniqueName) const;
    size_t techniqueCount() const { return techniques.size(); }
    const std::string& getName() const { return name; }

    // How the scene viewport buckets the effect's draw calls. A new effect is
    // hdr and lit; a parse past its first check sets all five.
    bool virtual_textured = false;
    bool horizon_occlusion = false;
    bool hdr = true;
    bool lit = true;
    bool transparent = false;

protected:
    ~RasRenEffect() override;

private:
    ras::Rasterizer* rasterizer;
    ky::Ref<Filesystem> filesystem;
    std::unordered_map<std::string, std::unique_ptr<RasRenTechnique>> techniques;
    RasRenTechnique* current = nullptr;
    std::string name;
};

}  // namespace vorl
