/*
 * Turns JSON effect definitions into techniques that are ready to draw with, each holding its
 * rasterizer states and a linked shader program. RasRenEffect::parse builds one RasRenTechnique
 * per array entry and keeps those that parse under distinct names. A caller then picks one by
 * name, and the technique's bindParameters and apply hand its values and states over. States and
 * programs are made while parsing, so apply only sets objects that exist already and must follow a
 * successful parse.
 */
#include "render/scene/RasRenEffect.h"

#include <cmath>
#include <limits>
#include <map>

#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/fs/Filesystem.h"
#include "render/ras/HalObjects.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

using NameTable = std::map<std::string, int32_t, std::less<>>;

// The tables are matched on exact, case-sensitive text, so "One" is not "one".
const NameTable blendFactors = {
    {"zero", ras::BlendZero},
    {"one", ras::BlendOne},
    {"src", ras::BlendSrc},
    {"dest", ras::BlendDest},
    {"inv_src_color", ras::BlendInvSrcColor},
    {"inv_dst_color", ras::BlendInvDstColor},
    {"src_alpha", ras::BlendSrcAlpha},
    {"dst_alpha", ras::BlendDstAlpha},
    {"inv_src_alpha", ras::BlendInvSrcAlpha},
    {"inv_dst_alpha", ras::BlendInvDstAlpha},
};

const NameTable blendOps = {
    {"add", ras::BlendOpAdd},
    {"subtract", ras::BlendOpSubtract},
    {"min", ras::BlendOpMin},
    {"max", ras::BlendOpMax},
};

const NameTable comparisons = {
    {"equals", ras::CompareEquals},
    {"notequals", ras::CompareNotEquals},
    {"less", ras::CompareLess},
    {"lessequals", ras::CompareLessEquals},
    {"greaterequals", ras::CompareGreaterEquals},
    {"greater", ras::CompareGreater},
    {"never", ras::CompareNever},
    {"always", ras::CompareAlways},
};

const NameTable cullModes = {
    {"front", ras::CullFront},
    {"back", ras::CullBack},
    {"both", ras::CullBoth},
    {"none", ras::CullNone},
};

// A name or path key: a string as it is, anything else as its compact JSON
// text, "null" when missing.
std::string textOf(const ky::Json& object, const char* key)
{
    return object.get(key).toString("null");
}

// Reads a value name into `out`. A name the table lacks (a missing key reads
// as "null") is logged: the technique cannot be drawn as its author meant.
bool readName(const ky::Json& block, const char* key, const NameTable& table, const char* what,
              const std::string& technique, int32_t& out)
{
    std::string text = textOf(block, key);
    auto it = table.find(text);
    if (it == table.end()) {
        KY_LOG(Error) << "Unknown " << what << " \"" << text << "\" in \"" << key << "\" for technique " << technique;
        return false;
    }
    // Written only on success, so a failed lookup leaves the caller's value as it was.
    out = it->second;
    return true;
}

// "depth_bias" is truncated towards zero; values past the int range (or not
// finite) are clamped rather than converted out of range.
int32_t truncatedBias(double value)
{
    // Tested first because fmax ignores a NaN operand: without this line NaN would come out as the
    // lowest int instead of 0.
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // Both limits are exact as doubles, so the cast stays in range: -2.7 gives -2, 1e12 gives
    // 2147483647, and an infinity ends at the limit on its side.
    return int32_t(std::trunc(std::fmin(std::fmax(value, lo), hi)));
}

// The rasterizer's own default rasterizer record (vorl::ras::RasterizerImpl
// makes its default state from the same values).
ras::RasterizerStateDesc defaultRasterizerRecord()
{
    ras::RasterizerStateDesc desc;
    desc.solid = true;
    desc.dither = false;
    // All four channels, in the bit layout that RasRenTechnique::parse builds from the write_
    // keys.
    desc.colorWriteMask = 0x0F;
    desc.cullMode = ras::CullBack;
    return desc;
}

}  // namespace

// Only a pointer is kept, and parse and apply both use it, so the rasterizer must outlive the
// technique.
RasRenTechnique::RasRenTechnique(ras::Rasterizer& rasterizer) : rasterizer(&rasterizer) {}

RasRenTechnique::~RasRenTechnique() = default;

// Goes through the states first and the shaders last, so an unknown state name fails before any
// shader is loaded. A false return can leave the object half filled; RasRenEffect::parse then
// discards it.
bool RasRenTechnique::parse(const ky::Json& json, ky::RefNoCount<Filesystem> filesystem)
{
    if (!json.has("vertex") || !json.has("pixel")) {
        // Content, not the program, is at fault: the technique is dropped.
        KY_LOG(Error) << "Techniques must specify vertex and pixel shaders";
        return false;
    }
    // A technique without a name is stored as "null", not as "Default", so an empty lookup name
    // does not find it, and two unnamed ones in an effect count as duplicates.
    name = textOf(json, "name");

    if (!json.has("blend")) {
        // The index and the cast go together and the cast is unchecked: 2 is blend here, 0 is
        // depth and 1 is rasterizer below.
        blendState = static_cast<ras::HalBlendState*>(rasterizer->getDefaultState(2).get());
    } else {
        ky::Json block = json.get("blend");
        ras::BlendStateDesc desc;
        desc.enabled = false;
        desc.source = ras::BlendOne;
        desc.dest = ras::BlendZero;
        desc.op = ras::BlendOpAdd;
        desc.enabled = block.get("enabled").toBool(false);
        // The operation and both factors are required only when blending is enabled. A block of
        // {"enabled": false} passes with one, zero and add.
        if (desc.enabled) {
            if (!readName(block, "op", blendOps, "blend operation", name, desc.op) ||
                !readName(block, "source", blendFactors, "blend factor", name, desc.source) ||
                !readName(block, "dest", blendFactors, "blend factor", name, desc.dest))
                return false;
        }
        blendState = rasterizer->createBlendState(desc);
    }

    if (!json.has("depth")) {
        depthState = static_cast<ras::HalDepthState*>(rasterizer->getDefaultState(0).get());
    } else {
        ky::Json block = json.get("depth");
        ras::DepthStateDesc desc;
        desc.testEnabled = block.get("read").toBool(false);
        desc.writeEnabled = block.get("write").toBool(false);
        // Needed even when "read" is false: "depth": {} rejects the technique, while leaving
        // "depth" out altogether takes the default state.
        if (!readName(block, "compare", comparisons, "comparison", name, desc.compare))
            return false;
        depthState = rasterizer->createDepthState(desc);
    }

    // Filled even when the default state object is used, because the colour-off and wireframe
    // variants below are derived from this description.
    ras::RasterizerStateDesc rast = defaultRasterizerRecord();
    if (!json.has("rast")) {
        rasterizerState = static_cast<ras::HalRasterizerState*>(rasterizer->getDefaultState(1).get());
    } else {
        ky::Json block = json.get("rast");
        // Starts afresh, so nothing carries over from the default record. "cullmode" is the one
        // key the block must have; the others fall back to the values given here.
        rast = ras::RasterizerStateDesc{};
        if (!readName(block, "cullmode", cullModes, "cull mode", name, rast.cullMode))
            return false;
        rast.dither = block.get("dither").toBool(false);
        rast.solid = block.get("solid").toBool(true);
        // Channels are written unless switched off: with only "write_alpha" false the mask is 0x8
        // + 0x4 + 0x2 = 0xE.
        uint8_t mask = 0;
        if (block.get("write_red").toBool(true))
            mask |= 0x8;
        if (block.get("write_green").toBool(true))
            mask |= 0x4;
        if (block.get("write_blue").toBool(true))
            mask |= 0x2;
        if (block.get("write_alpha").toBool(true))
            mask |= 0x1;
        rast.colorWriteMask = mask;
        rast.depthBias = truncatedBias(block.get("depth_bias").toNumber(0));
        rast.depthBiasClamp = float(block.get("depth_bias_clamp").toNumber(0));
        rast.slopeScaledDepthBias = float(block.get("slope_scaled_depth_bias").toNumber(0));
        rasterizerState = rasterizer->createRasterizerState(rast);
    }
    // Differs from the normal state in the colour mask alone, so a depth-only pass keeps the same
    // culling and depth bias as the colour pass.
    ras::RasterizerStateDesc colorOff = rast;
    colorOff.colorWriteMask = 0;
    colorOffState = rasterizer->createRasterizerState(colorOff);
    if (rast.solid) {
        ras::RasterizerStateDesc lines = rast;
        lines.solid = false;
        lines.cullMode = ras::CullNone;
        wireframeState = rasterizer->createRasterizerState(lines);
    } else {
        // Already drawn as lines, so the state is shared and, unlike the derived one, keeps its
        // own cull mode.
        wireframeState = rasterizerState;
    }

    vertexPath = textOf(json, "vertex");
    ky::Ref<ras::HalVertexShader> vs = rasterizer->createVertexShader(filesystem, vertexPath);
    if (!vs) {
        KY_LOG(Info) << "Failed to load vertex shader " << vertexPath << " for technique " << name;
        return false;
    }
    pixelPath = textOf(json, "pixel");
    ky::Ref<ras::HalPixelShader> ps = rasterizer->createPixelShader(filesystem, pixelPath);
    if (!ps) {
        KY_LOG(Info) << "Failed to load pixel shader " << pixelPath << " for technique " << name;
        return false;
    }
    program = rasterizer->createShaderProgram(vs, ps);
    if (!program) {
        KY_LOG(Info) << "Failed to link shader program for technique " << name;
        return false;
    }
    parameterBlock = program->getParameterBlock();
    textureBlock = program->getTextureBlock();
    return true;
}

// Copies a material's values into the program's blocks by slot number. No names are looked up, so
// the slots must fit this program's layout. A null block changes nothing, and the two flags let
// values and textures be bound separately.
void RasRenTechnique::bindParameters(const BoundParameterBlock* block, bool bindValues, bool bindTextures)
{
    if (!block)
        return;
    if (bindValues && parameterBlock) {
        for (const BoundParameterBlock::Vector& v : block->vectors)
            parameterBlock->setFloat4(v.slot, v.value.data());
        for (const BoundParameterBlock::Matrix& m : block->matrices)
            parameterBlock->setMatrix4(m.slot, m.value.data());
    }
    if (bindTextures && textureBlock) {
        for (const BoundParameterBlock::TextureEntry& t : block->textures) {
            // Holds a reference across the call, which is given only a bare pointer.
            ky::Ref<Texture> held = t.texture;
            textureBlock->setTexture(t.slot, held.get());
        }
    }
}

// Sets states and program but no parameters; those go through bindParameters. The depth-only pass
// wins over wireframe: with both set, the colour-off state is used.
void RasRenTechnique::apply()
{
    rasterizer->setDepthState(depthState.get());
    rasterizer->setBlendState(blendState.get());
    if (depthOnlyPass)
        rasterizer->setRasterizerState(colorOffState.get());
    else if (wireframe)
        rasterizer->setRasterizerState(wireframeState.get());
    else
        rasterizer->setRasterizerState(rasterizerState.get());
    rasterizer->setShaderProgram(program.get());
}

RasRenEffect::RasRenEffect(ras::Rasterizer& rasterizer, ky::RefNoCount<Filesystem> filesystem)
    : rasterizer(&rasterizer), filesystem(filesystem.get())
{
}

RasRenEffect::~RasRenEffect() = default;

// Succeeds if at least one technique survives. Of three entries, one with a missing shader and one
// repeating a name, the remaining one is enough. Flags that are absent read as false.
bool RasRenEffect::parse(const ky::Json& json)
{
    if (!json.has("name") || !json.has("techniques")) {
        KY_LOG(Info) << "Failed to load an effect - invalid definition file. Effects must define a name and have at "
                        "least one technique.";
        return false;
    }
    name = textOf(json, "name");
    lit = json.get("lit").toBool(false);
    transparent = json.get("transparent").toBool(false);
    virtual_textured = json.get("virtual_textured").toBool(false);
    horizon_occlusion = json.get("horizon_occlusion").toBool(false);
    hdr = json.get("hdr").toBool(false);

    ky::Json list = json.get("techniques");
    if (list.type() != ky::Json::TYPE_Array) {
        KY_LOG(Info) << "Invalid technique data (no technique list!) for technique " << name;
        return false;
    }
    for (uint64_t i = 0; i < list.size(); ++i) {
        auto technique = std::make_unique<RasRenTechnique>(*rasterizer);
        if (!technique->parse(list.at(i), filesystem)) {
            KY_LOG(Info) << "Technique in effect " << name << " failed";
            continue;
        }
        // Reserves the name with an empty pointer that is filled just below. On a duplicate the
        // earlier technique stays and the new one is destroyed.
        auto [it, added] = techniques.try_emplace(technique->getName());
        if (!added) {
            KY_LOG(Info) << "Duplicate technique " << technique->getName() << " for effect " << name;
            continue;
        }
        it->second = std::move(technique);
    }
    return !techniques.empty();
}

// On a miss the previous selection stays current, so the caller must check the result.
bool RasRenEffect::selectTechnique(std::string_view techniqueName)
{
    RasRenTechnique* found = findTechnique(techniqueName);
    if (!found)
        return false;
    current = found;
    return true;
}

// An empty name means "Default". The effect keeps ownership of the result, which is null when
// there is no such technique.
RasRenTechnique* RasRenEffect::findTechnique(std::string_view techniqueName) const
{
    if (techniqueName.empty())
        techniqueName = "Default";
    auto it = techniques.find(std::string(techniqueName));
    return it == techniques.end() ? nullptr : it->second.get();
}

}  // namespace vorl
