// render: the rasterizer and the renderer, everything that draws, above vorl's abstract renderer interfaces.
// One line per header this library offers; include only what you use.
#pragma once

#include "render/ras/HalObjects.h"                   // the rasterizer's state objects, shaders, programs and their blocks, and the records they are made from
#include "render/ras/Rasterizer.h"                   // the drawing abstraction of one window: resources, states, targets and draws, with the memory tracker of its GPU objects
#include "render/ras/RasterizerImpl.h"               // the rasterizer's state cache: states made once, bindings flushed in a fixed order at each draw
#include "render/ras/RenderTarget.h"                 // framebuffers of colour attachments and an optional depth, each a texture passes may sample
#include "render/gl/GLBuffers.h"                     // the OpenGL rasterizer's vertex, index and texture buffers, with their reuse pools
#include "render/gl/GLRasterizer.h"                  // the OpenGL rasterizer of the window
#include "render/gl/GLRendererFactory.h"             // the renderer factory a program that draws installs: the OpenGL rasterizer for its window and RasRen over it
#include "render/gl/GLTexture.h"                     // the OpenGL rasterizer's textures, staged on any thread and uploaded at first bind
#include "render/gl/GlShaders.h"                     // the OpenGL shaders with their includes, programs and their parameter and texture blocks
#include "render/scene/RasMesh.h"                    // the renderer's mesh factory and its meshes, vertex and index buffers on the rasterizer's
#include "render/scene/RasRen.h"                     // the renderer drawn through the window's rasterizer, the root of the rendering stack and vorl::Game's default renderer
#include "render/scene/RasRenEffect.h"               // named effects of named techniques, each a complete way of drawing, loaded from JSON
#include "render/scene/RasRenLODGroup.h"             // mesh instances that show one object at several levels of detail, picked by projected size
#include "render/scene/RasRenMeshInstance.h"         // one mesh placed in a scene, with one draw call per material group and instance data textures
#include "render/scene/RasRenOccluder.h"             // a sphere scene owners register with their scene
#include "render/scene/RasRenScene.h"                // the renderer's scene, which queues changes made during a frame and applies them at its end
#include "render/scene/RasRenTextInstance.h"         // one line of text placed in a scene, laid out glyph by glyph along its axes
#include "render/scene/RasRenTexture.h"              // renderer textures: small ones keep their pixels for the atlas and make their GPU texture late
#include "render/lighting/RasRenHdrPipeline.h"       // a chain's HDR stage: luminance measured and adapted, bloom, and the tone-mapped compose
#include "render/lighting/RasRenLightInstance.h"     // one light or fog volume of a lighting environment, copied into its record each frame
#include "render/lighting/RasRenLightingEnvironment.h"  // the lights, fogs and light layers of one scene, as records the lighting pass reads
#include "render/lighting/RasRenLightingShared.h"    // the lighting state every lighting environment of one renderer shares
#include "render/lighting/RasRenSSAOPipeline.h"      // a chain's ambient stage: obscurance from the depth buffer, blurred and composed into the G-buffer
#include "render/lighting/RasRenShadowMap.h"         // the depth target a box light projects over its scene, drawn from the light's view
#include "render/batching/CharBitmapCache.h"         // the renderer's glyph cache: a texture, material and placement per font and code point, freed after five unused frames
#include "render/batching/RasRenBatchedMeshGroup.h"  // copies of one mesh filed into 400 cells by direction, culled by cell into texture buffers
#include "render/batching/RasRenQuadAtlas.h"         // the quad batcher's atlas: small textures packed into pages per format and colour space
#include "render/batching/RasRenQuadBatcher.h"       // textured quads of glyphs and interface sorted, atlased and drawn in batches of 85
#include "render/batching/RasRenUIQuadInstance.h"    // one textured interface quad with per-corner colours placed in a scene
#include "render/viewport/RasRenDrawBucket.h"        // a scene viewport's draw lists of runs per scene, and the order draw calls sort in
#include "render/viewport/RasRenDrawCall.h"          // the one unit of drawing: effect, transforms, parameters, buffers, sort keys and instance data
#include "render/viewport/RasRenRenderChain.h"       // a viewport's G-buffer, companions and post steps, and the full-screen pass of the "Post" effect
#include "render/viewport/RasRenSceneViewport.h"     // the viewport that culls scenes into draw buckets and draws them through one camera
#include "render/viewport/RasRenTargetPool.h"        // a viewport's temporary render targets, reused by exact key and dropped after a frame unasked
#include "render/particles/RasRenParticleEngine.h"   // the renderer's particle engine: its systems, collections and per-frame buffers
#include "render/vt/RasRenPagedBuffer.h"             // the renderer's paged buffer: RGBA32F pages recycled once their frame's fence passed
#include "render/vt/RasRenVirtualTexture.h"          // one virtual texture of the engine, with the page map that tells shaders where its pages lie
#include "render/vt/RasRenVirtualTextureEngine.h"    // the renderer's virtual texture engine, which draws large textures page by page
