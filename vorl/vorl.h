// vorl: the engine: threads and pools, console, profiler, platform, start-up, filesystem and resources, and the abstract renderer interfaces that render/ implements.
// One line per header this library offers; include only what you use.
#pragma once

#include "vorl/console/ConsoleRegistry.h"         // the process-wide console commands and console variables, by name
#include "vorl/console/ConsoleVar.h"              // a tunable value that the console's "set" command assigns from text, such as ...
#include "vorl/fs/ChangeWatcher.h"                // a one-shot subscription to changes of something watched (a file, a loaded resource, ...
#include "vorl/fs/DirEntry.h"                     // one file or directory of a listing
#include "vorl/fs/File.h"                         // an owned, read-only byte source with a position
#include "vorl/fs/FileStream.h"                   // a standard input stream over a vorl::File, read through vorl::FileStreamBuf in ...
#include "vorl/fs/Filesystem.h"                   // the virtual filesystem every content and data file is reached through
#include "vorl/fs/GZipCompressor.h"               // streams bytes into the gzip format, handing every compressed chunk to a sink as soon ...
#include "vorl/fs/GZipInputStream.h"              // inflates gzip bytes as they are read, so a replay is read frame by frame and damage ends it ...
#include "vorl/fs/MemoryFilesystem.h"             // a vorl::Filesystem that lays files held in memory (mods, downloads, server scripts, ...
#include "vorl/fs/MemoryFilesystemImpl.h"         // the memory filesystem over any other one (the platform lays it over its PosixFilesystem)
#include "vorl/geometry/BVHTree.h"                // the static tree over a list of boxes, one primitive per node in pre-order, that ray and box walks descend
#include "vorl/geometry/Capsule.h"                // the capsule record: the volume a sphere sweeps along a segment
#include "vorl/geometry/CornerOctree.h"           // a build-once box index over a fixed set of items, queried by many threads at once
#include "vorl/geometry/CornerQuadtree.h"         // the same build-once index over rectangles, queried by one thread at a time
#include "vorl/geometry/CsgPolygon.h"             // plane-carrying triangles and their sets, the currency of the planet's CSG
#include "vorl/geometry/CsgTree.h"                // a closed mesh prepared as a solid that cuts other polygons into inside and outside
#include "vorl/geometry/CubeSphereGrid.h"         // the slots of data laid out on the six faces of a cube projected onto a sphere, with carry-over onto neighbouring faces, and the outward axis of each face
#include "vorl/geometry/Frustum.h"                // the view volume of a camera as eight corners and six inward planes, with its sphere and box tests
#include "vorl/geometry/GeometricTests.h"         // the intersection, distance and closest-point tests of rays, segments, capsules, spheres, triangles, boxes and 2-D polygons, with their fixed margins
#include "vorl/geometry/GeometryFlags.h"          // what the planet builder says of each geometry it hands to the navigation mesh: base surface, pathable, flooded, mergeable
#include "vorl/geometry/HGrid.h"                  // the broad phase of objects given by a centre and a radius: ten levels of hashed cells whose neighbouring buckets give candidate pairs
#include "vorl/geometry/ManifoldGeometry.h"       // the editable triangle mesh of terrain chunks, brushes and CSG results
#include "vorl/geometry/ManifoldMeshData.h"       // turns a manifold geometry into renderer meshes, one part per material
#include "vorl/geometry/MeshTopology.h"           // which triangle lies across each edge of a mesh, after welding its vertices within 0.1
#include "vorl/geometry/Noise.h"                  // four-dimensional simplex noise and its fractal sum over octaves, bit-exact in single precision
#include "vorl/geometry/OBB.h"                    // the oriented box with its fixed corner order, its overlap, ray and closest-point tests, and the oriented bounds of a box under a matrix
#include "vorl/geometry/Plane.h"                  // the plane record and the plane through three points
#include "vorl/geometry/ProceduralMeshes.h"       // the meshes built in code: a box vertex buffer, a wire sphere, a sphere, a finned sphere and a cube
#include "vorl/geometry/Ray.h"                    // the ray record: an origin, a direction and the distance from which hits count
#include "vorl/geometry/Sphere.h"                 // the sphere record: a centre and a radius
#include "vorl/geometry/SwizzleTree.h"            // the dynamic tree of boxes over caller objects, placed by interleaved coordinate bits and queried depth first with callbacks
#include "vorl/platform/CrashReporting.h"         // hands crash dumps to the crash-upload program
#include "vorl/platform/EngineMain.h"             // the start-up and shut-down sequence both programs share
#include "vorl/platform/Game.h"                   // what the main loop drives, and the game factories through which each program ...
#include "vorl/platform/KeyCodes.h"               // Engine key codes: a US keyboard's unshifted keys
#include "vorl/platform/LogFiles.h"               // Log-file names and retention, shared by both programs
#include "vorl/platform/Platform.h"               // how games and engine code reach the operating system: the window and its rasterizer, ...
#include "vorl/platform/RendererFactory.h"        // how the engine reaches the window's rasterizer and its default renderer, which the program installs from render/
#include "vorl/platform/ProgramEntry.h"           // the whole of each program's main: hands the arguments to the engine main
#include "vorl/platform/SupportSite.h"            // Where fatal-error texts send players for help
#include "vorl/platform/sdl/SDLPlatform.h"        // the platform over SDL2 and its paced main loop, which the engine main makes (and tests that run a game in process)
#include "vorl/platform/UIEvent.h"                // the one event record the platform hands to the game, and the hook through which ...
#include "vorl/platform/WindowSettings.h"         // what the client remembers of its window between runs, in "window_settings.json" in ...
#include "vorl/profiler/ProfileNode.h"            // one scope of a frame profile tree, and its two text renderings
#include "vorl/profiler/Profiler.h"               // where one loop spends its time, one frame at a time, as a tree of named scopes with ...
#include "vorl/profiler/ProfilerDataProvider.h"   // what a profile display (the statistics overlay) reads from a frame profiler
#include "vorl/render/BadDriver.h"                // vorl::ras::BadDriver, raised when the graphics driver cannot do what the engine needs
#include "vorl/render/LightingEnvironment.h"      // the lights, fogs, shadow maps and light layers of one scene
#include "vorl/render/Mesh.h"                     // vertex and index buffers, meshes with their material groups, and the factory that makes them
#include "vorl/render/NullRenderer.h"             // the renderer of a program without a window, which makes real objects and draws nothing
#include "vorl/render/NullResources.h"            // the headless texture, texture-buffer and mesh factories and what they make
#include "vorl/render/PagedBuffer.h"              // per-frame data streamed to the GPU through fenced pages of texture buffers
#include "vorl/render/ParameterLayout.h"          // the renderer's dictionary from shader parameter name to slot number
#include "vorl/render/ParticleSystem.h"           // the renderer side of particle effects: systems, group collections and groups
#include "vorl/render/Presenter.h"                // the end of a frame, where the finished image goes to the screen
#include "vorl/render/RenderChain.h"              // the post-processing steps a scene viewport's image goes through
#include "vorl/render/Renderer.h"                 // what the game framework asks of a renderer: its factories, scenes and viewports, the shared effect lists and the frame
#include "vorl/render/Scene.h"                    // a scene and the instances, groups and occluders placed in it
#include "vorl/render/SceneViewport.h"            // the parts of the window the renderer draws, and the viewport that draws scenes
#include "vorl/render/Texture.h"                  // renderer textures and the factory that makes them
#include "vorl/render/TextureBuffer.h"            // arrays of texture-format elements that shaders read by index, and their factory
#include "vorl/render/TextureFormat.h"            // the pixel formats of textures with their block sizes, and the copy of one level
#include "vorl/render/VertexFormat.h"             // the fixed vertex layouts and index sizes of renderer buffers
#include "vorl/render/VirtualTexture.h"           // large textures drawn page by page into a shared cache, and their engine
#include "vorl/render/VTPageMapper.h"             // what draws the pages of one virtual texture, and the page requests it is given
#include "vorl/resources/BoundParameterBlock.h"   // a material's parameters bound to the slots of one parameter layout
#include "vorl/resources/CurveSpec.h"             // a value that changes over time, read from spec JSON
#include "vorl/resources/Material.h"              // copy-on-write materials, interned when frozen
#include "vorl/resources/ModBundle.h"             // The checks every mod file bundle (ModFileData, trelproto/ModFileData.h) passes ...
#include "vorl/resources/ModCollection.h"         // Mod collections: the mods a game runs, as read from a mod file bundle ...
#include "vorl/resources/ModCollectionImpl.h"     // the bundle-based mod collection loadRemoteModCollection returns, and its mount
#include "vorl/resources/ModInfo.h"               // one mod's description, read from the "/modinfo.json" at the root of its files, and ...
#include "vorl/resources/Png.h"                   // decodes a PNG file progressively into 8-bit RGBA texture data
#include "vorl/resources/PngFormat.h"             // the resource format of ".png" files, which yields renderer textures
#include "vorl/resources/Resource.h"              // the base of every object the resource system loads (packed assets, textures)
#include "vorl/resources/ResourceControlBlock.h"  // the one shared state of one content path in the resource system, and ...
#include "vorl/resources/ResourceFormat.h"        // the loader of one kind of file, registered with the resource system for a file ...
#include "vorl/resources/ResourceSystem.h"        // content paths turned into shared, loaded resources
#include "vorl/resources/ResourceSystemImpl.h"    // the resource registry each game owns, over the platform's filesystem (a counted ...
#include "vorl/resources/ResourceValidator.h"     // the type check a fetch applies to the resource of a path, and ...
#include "vorl/resources/SettingsFile.h"          // per-asset settings read from ".settings" text files
#include "vorl/resources/SpecLib.h"               // the one road by which JSON spec files become parsed spec objects, cached per (path, ...
#include "vorl/resources/TextureData.h"           // a texture's description and bytes, the mip-chain rule and level uploads
#include "vorl/resources/TextureImport.h"         // turns a decoded image into stored texture data as the asset's settings direct
#include "vorl/resources/TexturePool.h"           // one renderer texture per content path, loaded once and reloaded in the background on change
#include "vorl/resources/TextureResource.h"       // a renderer texture loaded through the resource system
#include "vorl/resources/VexaJson.h"              // builds Vexa records from a JSON description and PNG files, for content tools and tests
#include "vorl/resources/VexaMemo.h"              // turns Vexa records into renderer objects, one per record
#include "vorl/resources/VexaParser.h"            // reads one Vexa packed asset file from memory, every range and index checked
#include "vorl/resources/VexaRecords.h"           // the records a Vexa file holds: textures, buffers, materials, meshes, skeletons, models, animations
#include "vorl/resources/VexaResource.h"          // the parsed contents of one Vexa file, and the ".vexa" resource format
#include "vorl/resources/VexaWriter.h"            // packs Vexa records into one file, for tests and content tools
#include "vorl/threads/AsyncParallelForDriver.h"  // spread an index range over a fixed set of threads
#include "vorl/threads/EachItem.h"                // a range of independent items taken one at a time by the driver's threads
#include "vorl/threads/MainThreadQueue.h"         // the platform's main-thread queue, which also tells the main loop whether tasks are ...
#include "vorl/threads/ParallelChunks.h"          // a range in fixed chunks, taken one at a time by the driver's threads and the caller
#include "vorl/threads/TaskBatch.h"               // hand a group of tasks to a queue and wait for all of them
#include "vorl/threads/ThreadPool.h"              // a fixed set of threads sharing one task list
#include "vorl/threads/WorkerThread.h"            // one named thread draining its own task list
#include "vorl/fonts/Font.h"                      // one face at one pixel size: line metrics, advances, glyph boxes and bitmaps, and the width of a UTF-8 text
#include "vorl/fonts/FontCache.h"                 // one shared font per family and size, made once by the font engine
#include "vorl/fonts/FontEngine.h"                // makes fonts of a family and size, and builds the stock engine on a pool thread
#include "vorl/fonts/StbttFontEngine.h"           // the font engine over stb_truetype, its font files, faces and fonts, and the checks a font file passes first
#include "vorl/canvas/MeshBuilder.h"              // collects triangles and line segments with shared vertices into renderer meshes of at most 65536 16-bit indices
#include "vorl/canvas/Canvas.h"                   // the retained debug and overlay drawings: nested canvases of text lines, poly-lines and textured quads, and their visitor
#include "vorl/canvas/CanvasMeshifier.h"          // turns one walk over a canvas into merged meshes and text instances of a scene, numbered in drawing order
#include "vorl/canvas/CanvasScenePresence.h"      // shows one canvas in one scene, rebuilt at every update
#include "vorl/canvas/CanvasStreambuf.h"          // an output stream buffer that lays text out on a canvas, one text item a line
#include "vorl/canvas/StatsOverlay.h"             // the frame rate and profiler report in the window's top right corner, on a translucent box in a viewport of its own
