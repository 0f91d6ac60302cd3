/*
 * Implements the OpenGL side of the rasterizer: start-up and capability detection, resource
 * creation, draws, render targets and teardown. Released objects mostly go onto pending lists, and
 * endScene deletes them on the GL thread. Small vertex and index buffers rest in a pool for a few
 * frames first. Draws first take in what other threads staged, then flush the cached state, then
 * issue the GL call. The recursive resource mutex guards the resource lists, while a separate
 * reload mutex guards the shader reload queue and is taken before it. initialize must run before
 * anything that uses the GL entry points.
 */
#include "render/gl/GLRasterizer.h"

#include <SDL.h>
#include <SDL_video.h>

#include <algorithm>
#include <set>

#include "ky/CommandLineOption.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/StringUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/TextureFormat.h"
#include "render/scene/RasMesh.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLBuffers.h"
#include "render/gl/GLRenderTarget.h"
#include "render/gl/GLTexture.h"
#include "render/gl/GlHalStates.h"
#include "render/gl/GlShaders.h"

namespace vorl::ras {

namespace {

ky::CommandLineOption glDebugOption("", "--gl-debug", ky::OptionKind::Flag, [] {
    return std::string("set OpenGL context debug flags");
});
// Has an effect just together with --gl-debug, since initialize installs the message callback
// under that option alone.
ky::CommandLineOption glDebugVerboseOption("", "--gl-debug-verbose", ky::OptionKind::Flag, [] {
    return std::string("log NOTIFICATION level debug output from OpenGL");
});
ky::CommandLineOption glVendorOption("", "--gl-vendor", ky::OptionKind::Text, [] {
    return std::string("Override the GL_VENDOR string");
});
ky::CommandLineOption glForceEnableOption("", "--gl-force-enable-capabilities", ky::OptionKind::Text, [] {
    return std::string("Comma separated list of capabilities that are forced ON.");
});
// Wins over the enable list: initialize looks a capability up here first, so a name given in both
// lists ends up off and the enable entry is then logged as unused.
ky::CommandLineOption glForceDisableOption("", "--gl-force-disable-capabilities", ky::OptionKind::Text, [] {
    return std::string("Comma separated list of capabilities that are forced OFF.");
});
// Leaves gammaCorrect unset unless the capability is forced on, so textures asked for as sRGB are
// created without it and the back buffer gets a non-sRGB colour format.
ky::CommandLineOption glDisableSrgbOption("", "--gl-disable-srgb", ky::OptionKind::Flag, [] {
    return std::string("Disable sRGB capability.");
});
ky::CommandLineOption glDisableMrtSrgbOption("", "--gl-disable-mrt-srgb", ky::OptionKind::Flag, [] {
    return std::string("Disable proper MRT sRGB blending capability");
});
ky::CommandLineOption glForceMrtSrgbOption("", "--gl-force-mrt-srgb-capable", ky::OptionKind::Flag, [] {
    return std::string("Deprecated");
});

// The pieces of a comma-separated option value, not trimmed.
std::set<std::string> forcedSet(const ky::CommandLineOption& option)
{
    // An unset option gives an empty set. Since pieces are not trimmed, "A, B" gives "A" and " B",
    // and the second matches no capability name.
    std::set<std::string> out;
    if (!option.isSet)
        return out;
    std::string text = option.valueString();
    size_t start = 0;
    // The bound is inclusive so that a trailing comma ends cleanly. For "a,b," the pieces "a" and
    // "b" go in, start becomes 4, which equals the size, no comma is found and nothing more is
    // added. An empty piece between two commas does go in.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size())
                out.insert(text.substr(start));
            break;
        }
        out.insert(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string glString(const GLEntryPoints& gl, GLenum name)
{
    // glGetString returns null on error, and building a std::string from null is undefined, so
    // null becomes an empty string.
    const GLubyte* s = gl.glGetString(name);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

void* sdlLookup(const char* name)
{
    return SDL_GL_GetProcAddress(name);
}

// Matches the callback signature OpenGL expects. The user pointer is used as a flag and never
// dereferenced: initialize passes a non-null value when notifications are wanted and null
// otherwise.
void APIENTRY debugOutput(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length, const GLchar* message,
                            const void* user)
{
    // The length is used instead of relying on a terminator; a missing or empty message gives a
    // line with just its type and severity.
    std::string text = length > 0 && message ? std::string(message, size_t(length)) : std::string();
    std::string line;
    int32_t level = 0;
    if (!GLRasterizer::debugMessageLine(type, severity, text, user != nullptr, line, level))
        return;
    ky::LogPrinter(ky::LogLevel(level)).stream() << line;
}

const char* const kTypeCounters[] = {"points", "lines", "tris"};
const char kDrawIndexedPrim[] = "draw indexed prim";
const char kDrawPrim[] = "draw prim";
const char kDrawIndexedBatches[] = "draw indexed batches";
const char kDrawIndexedBatchTotal[] = "draw indexed batch total";
const char kDrawBatches[] = "draw batches";
const char kDrawBatchTotal[] = "draw batch total";

}  // namespace

// --- presenter ---

void GLRasterizer::GLPresenter::present()
{
    // Being a function-local static, the zone name is registered on the first call and its id
    // reused afterwards.
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRasterizer::GLPresenter::present");
    probe::ScopedZone scope(zone);
    auto* back = static_cast<GLRenderTarget*>(owner->backBuffer.get());
    if (!back || !owner->gl)
        return;
    // Without a back buffer or loaded entry points there is nothing to show. The viewport is reset
    // to the full back buffer before it is bound, so a smaller rectangle left by the frame's
    // drawing does not stay in force.
    back->setViewportRect(0, 0, back->getWidth(), back->getHeight());
    owner->setRenderTarget(back);
    if (back->framebufferName() != 0) {
        back->blitTo(0, nullptr, 0, 1, 0, 0, 0, 0, back->getWidth(), back->getHeight(), 0);
        // The window's framebuffer is GL's now; the cache still holds the
        // back buffer as bound, so a frame starts with bindBackBuffer.
        owner->gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// --- HAL factory ---

namespace {

// Returns a shader even when the build fails, marked as failed, so that the factory methods can
// store it and later ask it whether its source has changed. The result is therefore never null,
// and callers must check failedAndUnchanged.
template <class Shader>
ky::Ref<Shader> buildShader(GLRasterizer& owner, ky::RefNoCount<Filesystem> fs, std::string_view path)
{
    ky::Ref<Shader> shader = new Shader(owner, fs, std::string(path));
    if (!shader->build(std::string(path))) {
        shader->markFailed();
        return shader;  // the caller keeps it, waiting for a change
    }
    return shader;
}

}  // namespace

ky::Ref<HalVertexShader> GLRasterizer::HalFactory::createVertexShader(ky::RefNoCount<Filesystem> fs,
                                                                      std::string_view path)
{
    // Vertex and pixel shaders share one map of failures. The "v:" prefix keeps the same path from
    // colliding between the two kinds, and it is what makes the static_cast below valid.
    std::string key = "v:" + std::string(path);
    auto it = owner->failedShaders.find(key);
    if (it != owner->failedShaders.end()) {
        // A shader that failed before is not built again while its source stays as it was, so
        // asking for it every frame costs a lookup and not a compile. Once failedAndUnchanged
        // turns false, the old entry is dropped and a fresh build follows.
        if (static_cast<GlHalVertexShader*>(it->second.get())->failedAndUnchanged())
            return nullptr;
        owner->failedShaders.erase(it);
    }
    ky::Ref<GlHalVertexShader> shader = buildShader<GlHalVertexShader>(*owner, fs, path);
    if (shader->failedAndUnchanged()) {
        // The map's reference keeps the failed shader alive, although the caller gets null.
        owner->failedShaders[key] = shader.get();
        return nullptr;
    }
    return shader.get();
}

ky::Ref<HalPixelShader> GLRasterizer::HalFactory::createPixelShader(ky::RefNoCount<Filesystem> fs,
                                                                    std::string_view path)
{
    // The "p:" prefix marks entries that hold pixel shaders; the cast below relies on it. The rest
    // follows createVertexShader step by step, so a change to the retry rule belongs in both.
    std::string key = "p:" + std::string(path);
    auto it = owner->failedShaders.find(key);
    if (it != owner->failedShaders.end()) {
        if (static_cast<GlHalPixelShader*>(it->second.get())->failedAndUnchanged())
            return nullptr;
        owner->failedShaders.erase(it);
    }
    ky::Ref<GlHalPixelShader> shader = buildShader<GlHalPixelShader>(*owner, fs, path);
    if (shader->failedAndUnchanged()) {
        owner->failedShaders[key] = shader.get();
        return nullptr;
    }
    return shader.get();
}

ky::Ref<HalDepthState> GLRasterizer::HalFactory::createDepthState(const DepthStateDesc& desc)
{
    return new GlHalDepthState(*owner, desc);
}

ky::Ref<HalRasterizerState> GLRasterizer::HalFactory::createRasterizerState(const RasterizerStateDesc& desc)
{
    return new GlHalRasterizerState(*owner, desc);
}

ky::Ref<HalBlendState> GLRasterizer::HalFactory::createBlendState(const BlendStateDesc& desc)
{
    return new GlHalBlendState(*owner, desc);
}

ky::Ref<HalStencilState> GLRasterizer::HalFactory::createStencilState(const StencilStateDesc& desc)
{
    return new GlHalStencilState(*owner, desc);
}

// --- start-up ---

GLRasterizer::GLRasterizer(Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue)
    : RasterizerImpl(halFactory), halFactory(*this), resources(std::make_shared<std::recursive_mutex>()),
      profiler(&profiler), mainThreadQueue(&mainThreadQueue), glPresenter(*this),
      glThread(std::this_thread::get_id()), registry(std::make_unique<ShaderParameterRegistry>()),
      alive(std::make_shared<GLRasterizer*>(this))
{
}

// Looks for substrings with case respected, in the order AMD, NVIDIA, Intel. Case matters: "NVIDIA
// Corporation" contains "ati" in lower case, which must not match "ATI". The text may come from
// --gl-vendor, so that option also steers choices made by vendor, such as the kind of texture
// buffer.
int32_t GLRasterizer::vendorFromString(const std::string& vendor)
{
    auto has = [&](const char* s) { return vendor.find(s) != std::string::npos; };
    if (has("ATI") || has("AMD"))
        return VendorAmd;
    if (has("NVIDIA") || has("NVidia"))
        return VendorNvidia;
    if (has("Intel"))
        return VendorIntel;
    return VendorOther;
}

// Turns a driver message into a log line and a level, and returns whether to log it. The line is
// filled in even when the result is false, but level is then left untouched. A PERFORMANCE message
// of MEDIUM severity, for instance, gives "OpenGL PERFORMANCE, MEDIUM severity: ..." at Info.
bool GLRasterizer::debugMessageLine(GLenum type, GLenum severity, const std::string& message, bool verbose,
                                    std::string& line, int32_t& level)
{
    const char* typeName;
    switch (type) {
    case GL_DEBUG_TYPE_ERROR: typeName = "ERROR"; break;
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: typeName = "DEPRECATED BEHAVIOR"; break;
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: typeName = "UNDEFINED BEHAVIOR"; break;
    case GL_DEBUG_TYPE_PORTABILITY: typeName = "PORTABILITY"; break;
    case GL_DEBUG_TYPE_PERFORMANCE: typeName = "PERFORMANCE"; break;
    case GL_DEBUG_TYPE_OTHER: typeName = "OTHER"; break;
    case GL_DEBUG_TYPE_MARKER: typeName = "MARKER"; break;
    case GL_DEBUG_TYPE_PUSH_GROUP: typeName = "GROUP PUSH"; break;
    case GL_DEBUG_TYPE_POP_GROUP: typeName = "GROUP POP"; break;
    default: typeName = "UNKNOWN"; break;
    }
    const char* severityName;
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH: severityName = "HIGH"; break;
    case GL_DEBUG_SEVERITY_MEDIUM: severityName = "MEDIUM"; break;
    case GL_DEBUG_SEVERITY_LOW: severityName = "LOW"; break;
    case GL_DEBUG_SEVERITY_NOTIFICATION: severityName = "NOTIFICATION"; break;
    default: severityName = "UNKNOWN"; break;
    }
    line = std::string("OpenGL ") + typeName + ", " + severityName + " severity: " + message;
    bool notification = severity == GL_DEBUG_SEVERITY_NOTIFICATION;
    if (notification && !verbose)
        return false;
    if (type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR) {
        // A HIGH message only logs: nothing stops the program for the driver.
        level = notification || severity == GL_DEBUG_SEVERITY_LOW ? ky::LOG_Info : ky::LOG_Error;
    } else {
        // Types other than errors and undefined behaviour never go above a warning: HIGH gives
        // Warn, all other severities Info.
        level = severity == GL_DEBUG_SEVERITY_HIGH ? ky::LOG_Warn : ky::LOG_Info;
    }
    return true;
}

void GLRasterizer::initialize()
{
    // Replaces the thread noted by the constructor: the one that runs initialize, and so has the
    // context current, counts as the GL thread from here on.
    glThread = std::this_thread::get_id();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || SDL_GL_LoadLibrary(nullptr) != 0)
        throw std::runtime_error(std::string("Could not load OpenGL library: ") + SDL_GetError());
    auto table = std::make_unique<GLEntryPoints>();
    // load looks up the entry points by name through SDL and reports a missing one by its name; an
    // empty string means success. Entry points that later code tests for null are optional and do
    // not stop start-up.
    std::string missing = table->load(sdlLookup);
    // SDL keeps one count per load; the window's context already holds one.
    SDL_GL_UnloadLibrary();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!missing.empty())
        throw BadDriver("could not find OpenGL extension proc \"" + missing + "\"");
    // The member is set after the table has loaded, so a null gl means that initialize has not
    // succeeded. The destructor, present and createRenderTarget test for that.
    gl = std::move(table);

    // Empties errors left by earlier GL calls, so that the codes logged below belong to the
    // queries made here. The limit of 1024 keeps the loop finite if glGetError goes on reporting
    // an error, as it can without a usable context.
    for (int i = 0; i < 1024 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
    KY_LOG(Info) << "HAL initializing...";
    vendorText = "UNKNOWN";
    if (const GLubyte* v = gl->glGetString(GL_VENDOR))
        vendorText = reinterpret_cast<const char*>(v);
    else
        KY_LOG(Warn) << "Unable to retrieve vendor, error: " << gl->glGetError();
    shadingText = "UNKNOWN";
    if (const GLubyte* v = gl->glGetString(GL_SHADING_LANGUAGE_VERSION))
        shadingText = reinterpret_cast<const char*>(v);
    else
        KY_LOG(Warn) << "Unable to retrieve shader version, error: " << gl->glGetError();
    KY_LOG(Info) << "OpenGL Vendor: " << vendorText;
    // Applied after the real vendor is logged, and before vendorFromString reads the text, so the
    // log shows both and the override decides vendorId.
    if (glVendorOption.isSet) {
        vendorText = glVendorOption.valueString();
        KY_LOG(Info) << "OpenGL Vendor OVERRIDE: " << vendorText;
    }
    rendererText = glString(*gl, GL_RENDERER);
    versionText = glString(*gl, GL_VERSION);
    KY_LOG(Info) << "OpenGL Renderer: " << rendererText;
    KY_LOG(Info) << "OpenGL Version: " << versionText;
    KY_LOG(Info) << "OpenGL Shader Language Version: " << shadingText;

    // Extensions are asked for one by one through glGetStringi, since a core profile no longer
    // offers them as one string through glGetString.
    std::set<std::string> extensions;
    GLint extensionCount = 0;
    gl->glGetIntegerv(GL_NUM_EXTENSIONS, &extensionCount);
    for (GLint i = 0; i < extensionCount; ++i)
        if (const GLubyte* e = gl->glGetStringi(GL_EXTENSIONS, GLuint(i)))
            extensions.insert(reinterpret_cast<const char*>(e));

    vendorId = vendorFromString(vendorText);
    // Indexed by vendorId, so the order of these lines has to match the values of the Vendor
    // constants.
    static const char* const kVendorLines[] = {"Vendor flag set to AMD/ATI", "Vendor flag set to NVidia",
                                               "Vendor flag set to Intel.", "Vendor flag set to \"Other\"."};
    KY_LOG(Info) << kVendorLines[vendorId];

    // Built up from zero in the loop below, which settles each capability by three rules in order:
    // forced off, forced on, then what was detected.
    capabilities = 0;
    std::set<std::string> forcedOn = forcedSet(glForceEnableOption);
    std::set<std::string> forcedOff = forcedSet(glForceDisableOption);
    struct Probe {
        const char* name;
        uint32_t bit;
        bool supported;
    };
    // The names are the exact texts the two force options are compared with. For advanced shaders
    // the first character of the version decides: "1.50" does not qualify, "3.30" and "4.60" do.
    const Probe probes[] = {
        {"Gamma correct pipeline", CapabilityGammaCorrect, !glDisableSrgbOption.isSet},
        {"Ranged mapping", CapabilityRangedMapping, extensions.count("GL_ARB_map_buffer_range") != 0},
        {"Advanced instancing", CapabilityAdvancedInstancing, extensions.count("GL_ARB_instanced_arrays") != 0},
        {"Advanced shaders", CapabilityAdvancedShaders, !shadingText.empty() && shadingText[0] > '2'},
        {"Compute shaders", CapabilityComputeShaders, extensions.count("GL_ARB_compute_shader") != 0},
        {"Persistent buffer mapping", CapabilityPersistentMapping, extensions.count("GL_ARB_buffer_storage") != 0},
    };
    std::vector<std::string> supported, unsupported;
    for (const Probe& p : probes) {
        bool on;
        // erase returns the number of names removed, so it both tests for an override and uses it
        // up. Names still in a set after the loop matched no capability, or lost to the other
        // list, and are reported as unused.
        if (forcedOff.erase(p.name))
            on = false;
        else if (forcedOn.erase(p.name))
            on = true;
        else
            on = p.supported;
        if (on) {
            supported.push_back(p.name);
            capabilities |= p.bit;
        } else {
            unsupported.push_back(p.name);
        }
    }
    if (!forcedOn.empty())
        KY_LOG(Error) << "Unused enabled capabilities overrides: "
                      << joined(std::vector<std::string>(forcedOn.begin(), forcedOn.end()));
    if (!forcedOff.empty())
        KY_LOG(Error) << "Unused disabled capabilities overrides: "
                      << joined(std::vector<std::string>(forcedOff.begin(), forcedOff.end()));
    KY_LOG(Info) << "Supported rasterizer capabilities: " << joined(supported);
    KY_LOG(Info) << "Unsupported rasterizer capabilities: " << joined(unsupported);
    KY_LOG(Info) << "Buffer textures enabled.";
    // Set outside the table, so the force options cannot switch it off; "Buffer textures" in
    // either list would be logged as unused.
    capabilities |= CapabilityBufferTextures;

    gl->glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Tests the final bit and not the option, so forcing the capability on or off also decides
    // gammaCorrect and the framebuffer's sRGB state.
    if (capabilities & CapabilityGammaCorrect) {
        gammaCorrect = true;
        setFramebufferSrgb(true);
    }
    mrtSrgbDisabled = glDisableMrtSrgbOption.isSet;
    // The extension string alone is not enough: the entry point may still be null, and both have
    // to be there before image copies count as available.
    imageCopies = extensions.count("GL_ARB_copy_image") != 0 && gl->glCopyImageSubData;
    // A core profile context refuses to draw with no vertex array object bound. One is made here,
    // stays as the common one, and is deleted in the destructor.
    if (gl->glGenVertexArrays && gl->glBindVertexArray) {
        gl->glGenVertexArrays(1, &vertexArray);
        gl->glBindVertexArray(vertexArray);
    }
    if (glDebugOption.isSet) {
        // Passing this as the user pointer is how the verbose option reaches debugOutput, which
        // checks it against null and nothing more.
        if (gl->glDebugMessageCallback)
            gl->glDebugMessageCallback(debugOutput, glDebugVerboseOption.isSet ? this : nullptr);
        gl->glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output makes the driver call back inside the GL call that caused the
        // message, on the same thread, so a breakpoint in debugOutput shows the culprit on the
        // stack.
        gl->glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    }
    // Comes last, when capabilities, gammaCorrect and the vertex array are settled.
    initializeStateCache();
}

// --- teardown ---

GLRasterizer::~GLRasterizer()
{
    // Reload tasks still waiting in the main thread's queue hold a weak pointer to this token.
    // With it gone their lock fails and they do nothing, so they cannot reach a destroyed
    // rasterizer.
    alive.reset();
    {
        std::lock_guard<std::mutex> reload(reloadMutex);
        reloadList.clear();
    }
    // Failed shaders die here, and a shader's death takes the reload mutex:
    // before the resource mutex, as everywhere.
    failedShaders.clear();
    std::lock_guard<std::recursive_mutex> hold(*resources);
    // Dropped before the pools are cleared: if this was the last reference, the release can put
    // the buffer into the pool or onto the pending list, and both are emptied below.
    indexBuffer = nullptr;
    // Buffers first, pooled ones too: they stay on the live lists.
    vertexPool.clear();
    indexPool.clear();
    while (!liveVertexBuffers.empty()) {
        GLVertexBuffer* b = liveVertexBuffers.nextItem()->item();
        b->detachBuffer();
        b->unlink();
        // Buffers still referenced elsewhere are detached and live on until their holders let go.
        // A use count of 0 marks a pooled one, as the release functions store that value, and the
        // rasterizer is then its sole owner.
        if (b->useCount() == 0)
            delete b;  // pooled: nobody holds it
    }
    while (!liveIndexBuffers.empty()) {
        GLIndexBuffer* b = liveIndexBuffers.nextItem()->item();
        b->detachBuffer();
        b->unlink();
        if (b->useCount() == 0)
            delete b;
    }
    // The loop does not unlink the item itself: detach has to take the buffer off the list, or the
    // loop would never end. The same holds for liveTextures further down.
    while (!liveTextureBuffers.empty())
        liveTextureBuffers.nextItem()->item()->detach();
    textureBuffersWithoutGL.clear();
    for (auto* pending : {&pendingVertexBuffers}) {
        while (!pending->empty()) {
            GLVertexBuffer* b = pending->nextItem()->item();
            b->deleteBuffer();
            delete b;
        }
    }
    while (!pendingIndexBuffers.empty()) {
        GLIndexBuffer* b = pendingIndexBuffers.nextItem()->item();
        b->deleteBuffer();
        delete b;
    }
    while (!pendingTextureBuffers.empty()) {
        GLTextureBuffer* b = pendingTextureBuffers.nextItem()->item();
        b->deleteGLObjects();
        delete b;
    }
    // Programs first: they hold their shaders and blocks.
    for (GlHalShaderProgram* p : std::vector<GlHalShaderProgram*>(livePrograms))
        p->detach();
    livePrograms.clear();
    // Walks a copy, because detaching a block may change the set and would then invalidate the
    // iterators.
    for (GlHalTextureBlock* b : std::vector<GlHalTextureBlock*>(liveTextureBlocks.begin(), liveTextureBlocks.end()))
        b->detach();
    liveTextureBlocks.clear();
    for (GlShaderBuilder* s : std::vector<GlShaderBuilder*>(liveShaders.begin(), liveShaders.end()))
        s->detach();
    liveShaders.clear();
    // The rasterizer's own references go first. Targets that nobody else holds are retired onto
    // pendingTargets and deleted below; the ones left in liveTargets have outside holders and are
    // just detached.
    clearScratchRenderTargets();
    boundTarget = nullptr;
    backBuffer = nullptr;
    for (GLRenderTarget* t : std::vector<GLRenderTarget*>(liveTargets.begin(), liveTargets.end()))
        t->detach();
    liveTargets.clear();
    for (GLRenderTarget* t : pendingTargets) {
        t->releaseGLObjects();
        t->detach();
        delete t;
    }
    pendingTargets.clear();
    for (GLFence* f : std::vector<GLFence*>(liveFences.begin(), liveFences.end()))
        f->detach();
    liveFences.clear();
    for (GLFence* f : pendingFences)
        delete f;
    pendingFences.clear();
    // Textures come after the render targets, because deleting a target releases its textures onto
    // the pending list that the loop below empties.
    while (!liveTextures.empty())
        liveTextures.nextItem()->item()->detach();
    stagedTextures.clear();
    while (!pendingTextures.empty()) {
        GLTexture* t = pendingTextures.nextItem()->item();
        t->deleteGLObjects();
        t->unlink();
        delete t;
    }
    // gl is null if initialize was never run or failed. The queued names are deleted this late
    // because the steps above can still add shader and program names.
    if (gl) {
        deleteNames();
        if (vertexArray != 0 && gl->glDeleteVertexArrays)
            gl->glDeleteVertexArrays(1, &vertexArray);
    }
}

// --- resources ---

template <class B>
ky::Ref<B> GLRasterizer::takePooled(Pool& pool, int64_t size, int32_t usage, uint64_t key)
{
    // Null tells the caller to make a new buffer. Stream buffers are never served from the pool,
    // and larger ones never enter it.
    if (usage == UsageStream || size > kPooledBufferLimit)
        return nullptr;
    // Just an exact size matches: a request for 1000 bytes does not take a pooled buffer of 1024.
    auto it = pool.find(uint32_t(size));
    if (it == pool.end() || it->second.empty())
        return nullptr;
    // The entry released last is taken first. It never left its live list while pooled, which is
    // why the create functions return it without inserting it again.
    B* buffer = static_cast<B*>(it->second.back().buffer);
    it->second.pop_back();
    if (it->second.empty())
        pool.erase(it);
    // Its bytes were booked as trash while it waited; they move to the caller's category. Remove
    // has to run before the key is replaced, or the wrong account would be reduced.
    memoryTracker().remove(buffer->memoryKey(), buffer->sizeInBytes());
    buffer->setMemoryKey(key);
    memoryTracker().add(key, buffer->sizeInBytes());
    return buffer;
}

ky::Ref<VertexBuffer> GLRasterizer::createVertexBuffer(int64_t size, int32_t usage, int32_t category)
{
    // The upper limit keeps the size within 32 bits, so the narrowing to the pool's uint32_t key
    // loses nothing.
    if (size <= 0 || size > INT32_MAX) {
        KY_LOG(Error) << "GLRasterizer::createVertexBuffer: " << size << " bytes refused";
        return nullptr;
    }
    uint64_t key = memoryKey(category, MemoryVertexBuffer);
    std::lock_guard<std::recursive_mutex> hold(*resources);
    if (ky::Ref<GLVertexBuffer> pooled = takePooled<GLVertexBuffer>(vertexPool, size, usage, key))
        return pooled.get();
    ky::Ref<GLVertexBuffer> buffer = new GLVertexBuffer(*this, size, usage, key);
    buffer->insertBefore(&liveVertexBuffers);
    memoryTracker().add(key, size);
    return buffer.get();
}

ky::Ref<IndexBuffer> GLRasterizer::createIndexBuffer(int32_t format, int64_t size, int32_t usage, int32_t category)
{
    if (size <= 0 || size > INT32_MAX || (format != IF_UInt16 && format != IF_UInt32)) {
        KY_LOG(Error) << "GLRasterizer::createIndexBuffer: format " << format << ", " << size << " bytes refused";
        return nullptr;
    }
    uint64_t key = memoryKey(category, MemoryIndexBuffer);
    std::lock_guard<std::recursive_mutex> hold(*resources);
    if (ky::Ref<GLIndexBuffer> pooled = takePooled<GLIndexBuffer>(indexPool, size, usage, key)) {
        // The pool is sorted by size alone, so the buffer may have held the other format. A
        // 1200-byte buffer is good for 600 16-bit or 300 32-bit indices, and the format decides
        // how drawIndexed reads it.
        pooled->setFormat(format);
        return pooled.get();
    }
    ky::Ref<GLIndexBuffer> buffer = new GLIndexBuffer(*this, format, size, usage, key);
    buffer->insertBefore(&liveIndexBuffers);
    memoryTracker().add(key, size);
    return buffer.get();
}

// Decides what becomes of a buffer with no holders left. Above the pool limit it moves to the
// pending list for endScene to delete; otherwise it goes into the pool and stays on the live list.
// Like textureReleased, it takes no lock itself, though it changes lists that the resource mutex
// guards.
void GLRasterizer::vertexBufferReleased(GLVertexBuffer* buffer, std::atomic<int32_t>& count)
{
    memoryTracker().remove(buffer->memoryKey(), buffer->sizeInBytes());
    if (buffer->sizeInBytes() > kPooledBufferLimit) {
        buffer->unlink();
        buffer->insertBefore(&pendingVertexBuffers);
        return;
    }
    // Puts the use count back to 0, from where a new reference can count up again when takePooled
    // hands the buffer out. The destructor also reads 0 as "pooled".
    count.store(0);
    uint64_t trash = memoryKey(MemoryTrash, MemoryVertexBuffer);
    buffer->setMemoryKey(trash);
    memoryTracker().add(trash, buffer->sizeInBytes());
    // The 4 is a lifetime in aging steps. endScene ages by 1 each time, so the entry goes 4, 3, 2,
    // 1 and leaves the pool on the fourth call after its release, unless takePooled picks it up
    // before that.
    vertexPool[uint32_t(buffer->sizeInBytes())].push_back({4, buffer});
}

void GLRasterizer::indexBufferReleased(GLIndexBuffer* buffer, std::atomic<int32_t>& count)
{
    memoryTracker().remove(buffer->memoryKey(), buffer->sizeInBytes());
    if (buffer->sizeInBytes() > kPooledBufferLimit) {
        buffer->unlink();
        buffer->insertBefore(&pendingIndexBuffers);
        return;
    }
    count.store(0);
    uint64_t trash = memoryKey(MemoryTrash, MemoryIndexBuffer);
    buffer->setMemoryKey(trash);
    memoryTracker().add(trash, buffer->sizeInBytes());
    indexPool[uint32_t(buffer->sizeInBytes())].push_back({4, buffer});
}

void GLRasterizer::textureBufferReleased(GLTextureBuffer* buffer)
{
    // Texture buffers are not pooled: whatever their size, they wait on the pending list for the
    // next endScene.
    memoryTracker().remove(buffer->memoryKey(), buffer->getSizeInBytes());
    buffer->unlink();
    buffer->insertBefore(&pendingTextureBuffers);
}

template <class B>
void GLRasterizer::ageBufferPool(Pool& pool, ky::DListItem<B>& pending, int32_t frames)
{
    // There is no step in the loop header, because the end of the body either erases the size's
    // entry or moves on to the next one.
    for (auto it = pool.begin(); it != pool.end();) {
        std::vector<PoolEntry>& entries = it->second;
        for (size_t i = 0; i < entries.size();) {
            if (entries[i].framesLeft > frames) {
                entries[i].framesLeft -= frames;
                ++i;
                continue;
            }
            B* buffer = static_cast<B*>(entries[i].buffer);
            memoryTracker().remove(buffer->memoryKey(), buffer->sizeInBytes());
            buffer->unlink();
            buffer->insertBefore(&pending);
            // Fills the gap with the last entry in place of shifting the rest, so the order within
            // a size is not kept. The index stays where it is, so the entry moved in is looked at
            // next.
            entries[i] = entries.back();
            entries.pop_back();
        }
        it = entries.empty() ? pool.erase(it) : std::next(it);
    }
}

void GLRasterizer::ageBufferPools(int32_t frames)
{
    // endScene already holds this mutex when it calls here, which works because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> hold(*resources);
    ageBufferPool(vertexPool, pendingVertexBuffers, frames);
    ageBufferPool(indexPool, pendingIndexBuffers, frames);
}

size_t GLRasterizer::pooledBuffers(uint32_t kind)
{
    std::lock_guard<std::recursive_mutex> hold(*resources);
    size_t n = 0;
    for (const auto& [size, entries] : kind == MemoryVertexBuffer ? vertexPool : indexPool)
        n += entries.size();
    return n;
}

ky::Ref<TextureBuffer> GLRasterizer::createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                                         int32_t memoryCategory)
{
    if (glTextureBufferFormat(format) == 0 || elementCount < 0) {
        KY_LOG(Error) << "GLRasterizer::createTextureBuffer: " << textureFormatInfo(format).name << " with "
                      << elementCount << " elements refused";
        return nullptr;
    }
    // Picks how the buffer's data gets to GL. Coherent needs the capability, a dynamic buffer and
    // both entry points, so a capability forced on without driver support still falls through.
    // After that NVIDIA gets NoMap, and everything else stays Mapped.
    GLTextureBuffer::Kind kind = GLTextureBuffer::Mapped;
    if ((capabilities & CapabilityPersistentMapping) && dynamic && gl->glBufferStorage && gl->glMapBufferRange)
        kind = GLTextureBuffer::Coherent;
    else if (vendorId == VendorNvidia)
        kind = GLTextureBuffer::NoMap;
    ky::Ref<GLTextureBuffer> buffer = new GLTextureBuffer(*this, kind, format, elementCount, dynamic);
    std::lock_guard<std::recursive_mutex> hold(*resources);
    // GL objects can be made just on the thread that owns the context. From any other thread the
    // buffer is put on a waiting list, which drainStagedTextures works off.
    if (onGLThread())
        buffer->createGLObjects();
    else
        textureBuffersWithoutGL.push_back(buffer.get());  // made before the next draw
    // The key is set before the bytes are booked, as textureBufferReleased takes them off again
    // under the same key.
    buffer->setMemoryKey(memoryKey(memoryCategory, MemoryTextureBuffer));
    memoryTracker().add(buffer->memoryKey(), buffer->getSizeInBytes());
    buffer->insertBefore(&liveTextureBuffers);
    return buffer.get();
}

void GLRasterizer::setIndexBuffer(ky::Ref<IndexBuffer> buffer)
{
    // The rasterizer's own buffers only; a mesh's wraps one of them.
    IndexBuffer* own = buffer.get();
    if (auto* mesh = dynamic_cast<RasMeshIndexBuffer*>(own))
        own = mesh->rasterizerBuffer();
    // This local hides the member of the same name: up to the end of the method, gl is the index
    // buffer and not the table of entry points.
    GLIndexBuffer* gl = dynamic_cast<GLIndexBuffer*>(own);
    if (buffer && !gl)
        KY_LOG(Error) << "setIndexBuffer: not an index buffer of this rasterizer, ignored";
    if (gl != indexBuffer.get())
        indexBuffer = gl;
}

ky::Ref<HalShaderProgram> GLRasterizer::createShaderProgram(ky::Ref<HalVertexShader> vs, ky::Ref<HalPixelShader> ps)
{
    ky::Ref<GlHalShaderProgram> program = new GlHalShaderProgram(*this);
    // A shader of another implementation turns into null here, and init then has to decide about
    // it. If init fails, the program is dropped and the caller gets null.
    ky::Ref<GlHalVertexShader> v = dynamic_cast<GlHalVertexShader*>(vs.get());
    ky::Ref<GlHalPixelShader> p = dynamic_cast<GlHalPixelShader*>(ps.get());
    if (!program->init(v, p))
        return nullptr;
    return program.get();
}

ky::Ref<Texture> GLRasterizer::createTexture2D(int32_t format, int32_t w, int32_t h, int32_t mipCount,
                                               int32_t flags, bool srgb, int32_t memoryCategory)
{
    // Filled in by glTextureFormat; here just its compressed flag matters, for the memory
    // category. An unknown format is fatal, whereas a bad size is logged and answered with null.
    GLTextureFormat f;
    if (!glTextureFormat(format, false, f))
        ky::fatal("unsupported pixel format");
    if (w <= 0 || h <= 0 || mipCount < 0) {
        KY_LOG(Error) << "GLRasterizer::createTexture2D: size " << w << "x" << h << " with " << mipCount
                      << " levels refused";
        return nullptr;
    }
    uint32_t kind = MemoryTexture2D | (f.compressed ? MemoryCompressed : 0u);
    // sRGB takes effect only when the whole pipeline is gamma correct. Otherwise the texture is
    // made linear even if the caller asked for sRGB.
    ky::Ref<GLTexture> t = new GLTexture(*this, format, w, h, mipCount, flags, false, srgb && gammaCorrect,
                                         memoryKey(memoryCategory, kind));
    std::lock_guard<std::recursive_mutex> hold(*resources);
    memoryTracker().add(t->memoryKey(), t->memorySize());
    t->insertBefore(&liveTextures);
    return t.get();
}

ky::Ref<Texture> GLRasterizer::createTextureCube(int32_t format, int32_t w, int32_t h, int32_t mipCount,
                                                 int32_t flags, bool srgb, int32_t memoryCategory)
{
    GLTextureFormat f;
    if (!glTextureFormat(format, false, f))
        ky::fatal("unsupported pixel format");
    if (w <= 0 || h <= 0 || mipCount < 0) {
        KY_LOG(Error) << "GLRasterizer::createTextureCube: size " << w << "x" << h << " with " << mipCount
                      << " levels refused";
        return nullptr;
    }
    // The cube version differs from createTexture2D in this category and in the flag passed to the
    // texture's constructor; format, size and sRGB rules are the same.
    uint32_t kind = MemoryCubemap | (f.compressed ? MemoryCompressed : 0u);
    ky::Ref<GLTexture> t = new GLTexture(*this, format, w, h, mipCount, flags, true, srgb && gammaCorrect,
                                         memoryKey(memoryCategory, kind));
    std::lock_guard<std::recursive_mutex> hold(*resources);
    memoryTracker().add(t->memoryKey(), t->memorySize());
    t->insertBefore(&liveTextures);
    return t.get();
}

ky::Ref<Texture> GLRasterizer::wrapNativeTexture(uint64_t handle)
{
    // The handle is narrowed to a GL texture name. Unlike the create functions, this one neither
    // books memory nor puts the texture on the live list.
    return new GLTexture(*this, GLuint(handle));
}

void GLRasterizer::textureReleased(GLTexture* texture)
{
    // Under the resource mutex (the texture's release hook holds it).
    memoryTracker().remove(texture->memoryKey(), texture->memorySize());
    texture->unlink();
    texture->insertBefore(&pendingTextures);
}

void GLRasterizer::textureStaged(GLTexture* texture)
{
    // Marking a texture dirty touches the state cache, which belongs to the GL thread. Other
    // threads queue the texture, and the next draw marks it.
    if (onGLThread()) {
        markTextureDirty(texture);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(*resources);
    stagedTextures.push_back(texture);
}

// Brings over the work other threads left behind. The draw methods call it before flushState, so
// that the flush sees the dirty marks and finds GL objects behind each texture buffer.
void GLRasterizer::drainStagedTextures()
{
    std::lock_guard<std::recursive_mutex> hold(*resources);
    for (GLTexture* t : stagedTextures)
        markTextureDirty(t);
    stagedTextures.clear();
    for (GLTextureBuffer* b : textureBuffersWithoutGL)
        b->createGLObjects();
    textureBuffersWithoutGL.clear();
}

void GLRasterizer::deleteTexture(GLTexture* texture)
{
    // The cache and the texture blocks must drop the pointer before the delete, or a later texture
    // at the same address could pass for the one already bound. The cast gives the address of the
    // Texture base, the form in which it is looked up.
    forgetObject(static_cast<Texture*>(texture));
    for (GlHalTextureBlock* b : liveTextureBlocks)
        b->forget(static_cast<Texture*>(texture));
    // A texture can have been staged several times since the last draw; remove followed by erase
    // takes out all its entries.
    stagedTextures.erase(std::remove(stagedTextures.begin(), stagedTextures.end(), texture), stagedTextures.end());
    texture->deleteGLObjects();
    texture->unlink();
    delete texture;
}

// Needs no current context: it just queues the name under the resource mutex, and deleteNames
// frees it in endScene or at teardown.
void GLRasterizer::deleteShaderLater(GLuint name)
{
    std::lock_guard<std::recursive_mutex> hold(*resources);
    pendingShaderNames.push_back(name);
}

void GLRasterizer::deleteProgramLater(GLuint name)
{
    std::lock_guard<std::recursive_mutex> hold(*resources);
    pendingProgramNames.push_back(name);
}

void GLRasterizer::deleteNames()
{
    // Programs go before shaders: GL keeps a deleted shader in being while it is attached to a
    // program, so in this order the shaders are freed at once.
    for (GLuint n : pendingProgramNames)
        gl->glDeleteProgram(n);
    for (GLuint n : pendingShaderNames)
        gl->glDeleteShader(n);
    pendingProgramNames.clear();
    pendingShaderNames.clear();
}

void GLRasterizer::shaderCreated(GlShaderBuilder* shader)
{
    liveShaders.insert(shader);
}

void GLRasterizer::shaderDestroyed(GlShaderBuilder* shader)
{
    // reloadShaders works on a list it has already swapped out and checks liveShaders before
    // touching an entry, so the shader must leave that set as well as the queue.
    liveShaders.erase(shader);
    std::lock_guard<std::mutex> hold(reloadMutex);
    reloadList.erase(std::remove(reloadList.begin(), reloadList.end(), shader), reloadList.end());
}

void GLRasterizer::programCreated(GlHalShaderProgram* program)
{
    livePrograms.push_back(program);
}

void GLRasterizer::programDestroyed(GlHalShaderProgram* program)
{
    livePrograms.erase(std::remove(livePrograms.begin(), livePrograms.end(), program), livePrograms.end());
}

void GLRasterizer::textureBlockCreated(GlHalTextureBlock* block)
{
    liveTextureBlocks.insert(block);
}

void GLRasterizer::textureBlockDestroyed(GlHalTextureBlock* block)
{
    liveTextureBlocks.erase(block);
}

// Collects requests into one task. If five shaders change before the main thread gets round to it,
// the first call posts the task and the other four just add to the list.
void GLRasterizer::requestShaderReload(GlShaderBuilder* shader)
{
    std::lock_guard<std::mutex> hold(reloadMutex);
    reloadList.push_back(shader);
    if (reloadPosted)
        return;
    reloadPosted = true;
    // The task holds a weak pointer and not this, since it may still be queued when the rasterizer
    // is destroyed.
    std::weak_ptr<GLRasterizer*> token = alive;
    mainThreadQueue->enqueue([token] {
        if (auto self = token.lock())
            (*self)->reloadShaders();
    });
}

void GLRasterizer::reloadShaders()
{
    // Taken out under the reload mutex, which is not held while building: a
    // build takes the resource mutex, and teardown takes them the other way.
    std::vector<GlShaderBuilder*> queued;
    {
        std::lock_guard<std::mutex> hold(reloadMutex);
        queued.swap(reloadList);
        // Cleared together with the swap under the same lock, so a request arriving during the
        // builds posts a new task and is not lost.
        reloadPosted = false;
    }
    // Keyed by program name, so a program whose vertex and pixel shaders were both reloaded is
    // linked once and not twice.
    std::map<GLuint, GlHalShaderProgram*> relink;
    for (GlShaderBuilder* shader : queued) {
        if (!liveShaders.count(shader))
            continue;  // destroyed since it was queued
        KY_LOG(Info) << "Reloading shader " << shader->shaderName();
        // Drops the text held so far, so the build has to read the source again.
        shader->clearSource();
        // The old GL shader is kept until the new one has compiled. On success it is deleted; on
        // failure the new name is deleted, if there is one, and the old is put back, so a typing
        // error in a shader leaves the programs working as before.
        GLuint previous = shader->glName();
        if (shader->build(shader->loadName())) {
            if (previous != 0)
                gl->glDeleteShader(previous);
            for (GlHalShaderProgram* p : shader->linkedPrograms())
                relink.emplace(p->glName(), p);
        } else {
            if (shader->glName() != previous && shader->glName() != 0)
                gl->glDeleteShader(shader->glName());
            shader->setGlName(previous);
        }
    }
    for (auto& [name, program] : relink) {
        // Asked before linking, while the bound state is still the one from before the reload.
        bool wasBound = boundProgram() == program;
        if (!program->link())
            KY_LOG(Error) << "Failed to relink program " << name;
        else if (wasBound) {
            // Bound again, so the cache takes the new layout and blocks.
            setShaderProgram(nullptr);
            setShaderProgram(program);
        }
    }
}

// --- drawing ---

int32_t GLRasterizer::primitiveVertices(int32_t type, int32_t primitiveCount, const char*& typeCounter)
{
    switch (type) {
    case PrimitivePoints: typeCounter = kTypeCounters[0]; return primitiveCount;
    case PrimitiveLines: typeCounter = kTypeCounters[1]; return primitiveCount * 2;
    case PrimitiveTriangles: typeCounter = kTypeCounters[2]; return primitiveCount * 3;
    default: ky::fatal("unsupported primitive type");
    }
}

GLenum GLRasterizer::glPrimitive(int32_t type)
{
    // Whatever is not points or lines counts as triangles. That is enough here, because the draw
    // methods call primitiveVertices first, and an unknown type is fatal there.
    return type == PrimitivePoints ? GL_POINTS : type == PrimitiveLines ? GL_LINES : GL_TRIANGLES;
}

void GLRasterizer::drawIndexedPrimitive(int32_t type, int32_t baseVertexIndex, int32_t, int32_t, int32_t startIndex,
                                        int32_t primitiveCount)
{
    drainStagedTextures();
    flushState(type, baseVertexIndex, primitiveCount);
    profiler->addCounter(kDrawIndexedPrim, 1);
    // drawIndexed uses GL calls that take no base vertex, so an offset cannot be honoured; it
    // stops the program instead of drawing the wrong vertices.
    if (baseVertexIndex != 0)
        ky::fatal("unsupported operation: non-zero base_vertex_index");
    const char* counter;
    int32_t indices = primitiveVertices(type, primitiveCount, counter);
    profiler->addCounter(counter, primitiveCount);
    // The instance count of 0 selects the plain, non-instanced GL call in drawIndexed.
    drawIndexed(type, startIndex, indices, 0);
}

void GLRasterizer::drawIndexedPrimitiveInstanced(int32_t type, int32_t baseVertexIndex, int32_t, int32_t, int32_t startIndex,
                                                 int32_t primitiveCount, int32_t instanceCount)
{
    drainStagedTextures();
    flushState(type, baseVertexIndex, primitiveCount);
    profiler->addCounter(kDrawIndexedBatches, 1);
    profiler->addCounter(kDrawIndexedBatchTotal, instanceCount);
    if (baseVertexIndex != 0)
        ky::fatal("unsupported operation: non-zero base_vertex_index");
    const char* counter;
    int32_t indices = primitiveVertices(type, primitiveCount, counter);
    // Widened before multiplying: 100000 triangles in 50000 instances make 5 billion, more than 32
    // bits hold.
    profiler->addCounter(counter, int64_t(primitiveCount) * instanceCount);
    drawIndexed(type, startIndex, indices, instanceCount);
}

void GLRasterizer::drawIndexed(int32_t type, int32_t startIndex, int32_t indices, int32_t instanceCount)
{
    // Binding the buffer is left to setIndexBuffer's callers, so a missing one is logged and the
    // draw dropped rather than letting GL read indices from address 0.
    if (!indexBuffer) {
        KY_LOG(Error) << "indexed draw without an index buffer, skipped";
        return;
    }
    GLenum indexType;
    int64_t indexSize;
    switch (indexBuffer->format()) {
    case IF_UInt16: indexType = GL_UNSIGNED_SHORT; indexSize = 2; break;
    case IF_UInt32: indexType = GL_UNSIGNED_INT; indexSize = 4; break;
    default: ky::fatal("unsupported index buffer format");
    }
    indexBuffer->bindForDraw();
    // With an element buffer bound, GL takes this pointer as a byte offset into it. Start index
    // 300 gives 600 for 16-bit and 1200 for 32-bit indices. The product is formed in 64 bits so
    // that it cannot overflow.
    const void* offset = reinterpret_cast<const void*>(intptr_t(int64_t(startIndex) * indexSize));
    if (instanceCount > 0)
        gl->glDrawElementsInstanced(glPrimitive(type), indices, indexType, offset, instanceCount);
    else
        gl->glDrawElements(glPrimitive(type), indices, indexType, offset);
}

void GLRasterizer::drawPrimitive(int32_t type, int32_t startVertex, int32_t primitiveCount)
{
    // The same order as in the indexed draws: staged work first, then the state flush, then the GL
    // call.
    drainStagedTextures();
    flushState(type, startVertex, primitiveCount);
    profiler->addCounter(kDrawPrim, 1);
    const char* counter;
    int32_t vertices = primitiveVertices(type, primitiveCount, counter);
    profiler->addCounter(counter, primitiveCount);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl->glDrawArrays(glPrimitive(type), startVertex, vertices);
}

void GLRasterizer::drawPrimitiveInstanced(int32_t type, int32_t startVertex, int32_t primitiveCount,
                                          int32_t instanceCount)
{
    drainStagedTextures();
    flushState(type, startVertex, primitiveCount);
    profiler->addCounter(kDrawBatches, 1);
    profiler->addCounter(kDrawBatchTotal, instanceCount);
    const char* counter;
    int32_t vertices = primitiveVertices(type, primitiveCount, counter);
    profiler->addCounter(counter, primitiveCount);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl->glDrawArraysInstanced(glPrimitive(type), startVertex, vertices, instanceCount);
}

// Clears the buffers named in flags, whatever the current write masks say. glClear obeys those
// masks, so they are opened first and put back afterwards. rgba is read for a colour clear alone
// and may otherwise be left null.
void GLRasterizer::clear(int32_t flags, const float* rgba, float depth, int32_t stencil)
{
    GLbitfield bits = 0;
    bool maskChanged = false;
    if (flags & ClearColor) {
        gl->glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        bits |= GL_COLOR_BUFFER_BIT;
        // A colour mask of 0 would clear nothing: open it for the clear.
        if (state.colorMask != 0x0F) {
            gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            maskChanged = true;
        }
    }
    if (flags & ClearDepth) {
        // Applies the default depth state and then opens depth writing by hand, since with the
        // depth mask off glClear would leave the depth buffer alone. The cached depthWrite is
        // updated along with it, so the cache agrees with GL.
        if (HalStateObject* d = getDefaultState(0).get())
            d->apply();
        gl->glClearDepth(depth);
        gl->glDepthMask(GL_TRUE);
        state.depthWrite = true;
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & ClearStencil) {
        gl->glClearStencil(stencil);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    gl->glClear(bits);
    if (maskChanged) {
        // state.colorMask was not changed above, so it still has the mask to restore. Bit 8 is
        // red, 4 green, 2 blue and 1 alpha: 0x0E writes colour but not alpha.
        uint8_t m = state.colorMask;
        gl->glColorMask((m & 8) ? GL_TRUE : GL_FALSE, (m & 4) ? GL_TRUE : GL_FALSE, (m & 2) ? GL_TRUE : GL_FALSE,
                        (m & 1) ? GL_TRUE : GL_FALSE);
    }
    // Undoes the default state applied for the clear, so the next draw finds the depth state that
    // was bound.
    if ((flags & ClearDepth) && boundDepthState())
        boundDepthState()->apply();
}

void GLRasterizer::applyTextureUnit(int32_t unit)
{
    // Selects the unit first, since the binds below act on whichever unit is active.
    gl->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    const TextureUnit& u = textureUnit(unit);
    if (u.kind == 1) {
        auto* b = dynamic_cast<GLTextureBuffer*>(u.buffer());
        // Kind 1 means a texture buffer. An empty slot or a buffer of another type binds 0, which
        // leaves the target with no texture.
        gl->glBindTexture(GL_TEXTURE_BUFFER, b ? b->glTexture() : 0);
        return;
    }
    // bindAndUpload also sends staged pixel data, so a texture changed since its last use is
    // brought up to date here.
    if (auto* t = static_cast<GLTexture*>(u.texture()))
        t->bindAndUpload();
    else
        gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void GLRasterizer::endScene()
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRasterizer::endScene");
    static const uint32_t zoneTextures = probe::registerZoneName("vorl::ras::GLRasterizer::endScene Delete Textures");
    static const uint32_t zoneVbs = probe::registerZoneName("vorl::ras::GLRasterizer::endScene Delete VBs");
    static const uint32_t zoneIbs = probe::registerZoneName("vorl::ras::GLRasterizer::endScene Delete IBs");
    static const uint32_t zoneTbs =
        probe::registerZoneName("vorl::ras::GLRasterizer::endScene Delete TextureBuffers");
    probe::ScopedZone scope(zone);
    // Held through the whole clean-up, so no other thread can release or stage a resource while
    // the lists are being emptied.
    std::lock_guard<std::recursive_mutex> hold(*resources);
    // Runs before the pending lists are emptied, so buffers whose time in the pool is up are
    // deleted in this same call.
    ageBufferPools(1);
    {
        probe::ScopedZone step(zoneVbs);
        while (!pendingVertexBuffers.empty()) {
            GLVertexBuffer* b = pendingVertexBuffers.nextItem()->item();
            // The state cache must lose the pointer before the buffer is deleted. The index
            // buffers below need no such step, because indexBuffer holds a counted reference and
            // so keeps the bound one from being released.
            forgetObject(static_cast<VertexBuffer*>(b));
            b->deleteBuffer();
            delete b;
        }
    }
    {
        probe::ScopedZone step(zoneIbs);
        while (!pendingIndexBuffers.empty()) {
            GLIndexBuffer* b = pendingIndexBuffers.nextItem()->item();
            b->deleteBuffer();
            delete b;
        }
    }
    {
        probe::ScopedZone step(zoneTextures);
        while (!pendingTextures.empty())
            deleteTexture(pendingTextures.nextItem()->item());
    }
    {
        probe::ScopedZone step(zoneTbs);
        while (!pendingTextureBuffers.empty()) {
            GLTextureBuffer* b = pendingTextureBuffers.nextItem()->item();
            forgetObject(static_cast<TextureBuffer*>(b));
            for (GlHalTextureBlock* block : liveTextureBlocks)
                block->forget(static_cast<TextureBuffer*>(b));
            // A buffer made on another thread can be released before any draw gave it GL objects.
            // It has to leave the waiting list, or the next draw would use a deleted buffer.
            textureBuffersWithoutGL.erase(
                std::remove(textureBuffersWithoutGL.begin(), textureBuffersWithoutGL.end(), b),
                textureBuffersWithoutGL.end());
            b->deleteGLObjects();
            delete b;
        }
    }
    {
        static const uint32_t zoneRts = probe::registerZoneName("vorl::ras::GLRasterizer::endScene Delete RTs");
        probe::ScopedZone step(zoneRts);
        std::vector<GLRenderTarget*> targets;
        // The list is moved to a local one first, so deleting the targets cannot disturb the loop.
        targets.swap(pendingTargets);
        for (GLRenderTarget* t : targets) {
            t->releaseGLObjects();
            delete t;  // its textures go to their own pending list
        }
        // A second pass for the textures that the deleted targets have just released; without it
        // they would stay until the next endScene.
        while (!pendingTextures.empty())
            deleteTexture(pendingTextures.nextItem()->item());
    }
    for (GLFence* f : pendingFences)
        delete f;
    pendingFences.clear();
    // Follows the deletions above, so names queued by them go in the same call.
    deleteNames();
    invalidateState(4);
    invalidateState(6);
}

// --- targets and the window ---

ky::Ref<RenderTarget> GLRasterizer::createRenderTarget(int32_t colorCount, const int32_t* colorFormats,
                                                       const bool* colorSrgb, int32_t depthFormat, int32_t w,
                                                       int32_t h, int32_t levels, int32_t filterFlags)
{
    static const uint32_t zone = probe::registerZoneName("vorl::ras::GLRasterizer::createRenderTarget");
    probe::ScopedZone scope(zone);
    if (!gl || !gl->glGenFramebuffers)
        return nullptr;
    // The formats may be null when there are no colour attachments, which allows a target with
    // depth alone.
    if (colorCount < 0 || (colorCount > 0 && !colorFormats) || w <= 0 || h <= 0) {
        KY_LOG(Error) << "GLRasterizer::createRenderTarget: " << colorCount << " attachments of " << w << "x" << h
                      << " refused";
        return nullptr;
    }
    ky::Ref<GLRenderTarget> target =
        new GLRenderTarget(*this, colorCount, colorFormats, colorSrgb, depthFormat, w, h, levels, filterFlags);
    std::lock_guard<std::recursive_mutex> hold(*resources);
    liveTargets.insert(target.get());
    return target.get();
}

void GLRasterizer::retireRenderTarget(GLRenderTarget* target)
{
    // The target moves from the live set to the pending list; its GL objects are released in
    // endScene or at teardown, where the context is at hand.
    liveTargets.erase(target);
    pendingTargets.push_back(target);
}

ky::Ref<RenderTarget> GLRasterizer::setRenderTarget(ky::Ref<RenderTarget> target)
{
    // Binding the same target again costs nothing. Code that has changed the framebuffer behind
    // the cache must not count on this call to repair it; bindBackBuffer and rebindCurrentTarget
    // are there for that.
    if (target && target == boundTarget)
        return boundTarget;
    // Holds a reference, so the old target lives through its unbind even if nobody else keeps it.
    // It is also the return value, which lets a caller restore it later.
    ky::Ref<RenderTarget> previous = boundTarget;
    if (auto* p = static_cast<GLRenderTarget*>(previous.get()))
        p->unbind();
    if (auto* t = static_cast<GLRenderTarget*>(target.get())) {
        t->bind();
        invalidateState(6);
    } else if (gl && gl->glBindFramebuffer) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // A null target means the window itself, so the viewport goes back to the window's size.
        // glViewport rejects negative sizes, hence the lower bound of 0.
        gl->glViewport(0, 0, std::max(width, 0), std::max(height, 0));
        gl->glDisable(GL_SCISSOR_TEST);
        invalidateState(6);
    }
    boundTarget = target;
    return previous;
}

void GLRasterizer::rebindCurrentTarget()
{
    // Binds directly and skips setRenderTarget, which would return at once because the target has
    // not changed.
    if (auto* t = static_cast<GLRenderTarget*>(boundTarget.get()))
        t->bind();
    else if (gl->glBindFramebuffer)
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool GLRasterizer::bindBackBuffer()
{
    if (auto* p = static_cast<GLRenderTarget*>(boundTarget.get()))
        p->unbind();
    // Forgetting the bound target defeats the early return in setRenderTarget. After present the
    // cache still names the back buffer although GL has framebuffer 0 bound, and without this line
    // a frame would draw straight to the window.
    boundTarget = nullptr;
    setRenderTarget(backBuffer);
    return true;
}

void GLRasterizer::getBackBufferSize(int32_t& w, int32_t& h) const
{
    w = width;
    h = height;
}

void GLRasterizer::resize(int32_t w, int32_t h)
{
    if (w == width && h == height)
        return;
    width = w;
    height = h;
    // Scratch targets made under the old size are dropped along with it.
    clearScratchRenderTargets();
    const int32_t format = TF_X8R8G8B8;
    // Passed by address as a list of one, next to the format.
    const bool srgb = gammaCorrect;
    if (gl && gl->glGenFramebuffers)
        backBuffer = createRenderTarget(1, &format, &srgb, TF_D24S8, w, h, 1, 7);
    else
        backBuffer = createRenderTarget(0, nullptr, nullptr, TF_D0, w, h, 1, 7);
    // Until this call boundTarget may still hold the old back buffer, so that one is properly
    // unbound before it goes. If no new one could be made, for example at a height of 0,
    // backBuffer is null and the window's framebuffer is bound instead.
    setRenderTarget(backBuffer);
}

void GLRasterizer::setFramebufferSrgb(bool enabled)
{
    // The flag mirrors the GL state, so other code can ask for it without a query to the driver.
    framebufferSrgb = enabled;
    if (enabled)
        gl->glEnable(GL_FRAMEBUFFER_SRGB);
    else
        gl->glDisable(GL_FRAMEBUFFER_SRGB);
}

ky::Ref<Fence> GLRasterizer::createFence()
{
    // glFenceSync needs the context, which is current on the GL thread; other threads get null and
    // have to cope with that.
    if (!onGLThread()) {
        KY_LOG(Error) << "GLRasterizer::createFence off the GL thread, refused";
        return nullptr;
    }
    ky::Ref<GLFence> fence = new GLFence(*this, gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    std::lock_guard<std::recursive_mutex> hold(*resources);
    liveFences.insert(fence.get());
    return fence.get();
}

void GLRasterizer::fenceReleased(GLFence* fence)
{
    liveFences.erase(fence);
    // Deleting a fence ends in a GL call, so from another thread it is put off until endScene, or
    // until teardown.
    if (onGLThread())
        delete fence;
    else
        pendingFences.push_back(fence);  // its sync object goes at the next endScene
}

void GLRasterizer::pushDebugGroup(const char* name)
{
    // The entry point is optional, so without it the call does nothing. A length of -1 tells GL
    // that the name ends with a null character. Each push needs a popDebugGroup to match.
    if (gl->glPushDebugGroup)
        gl->glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, name);
}

void GLRasterizer::popDebugGroup()
{
    if (gl->glPopDebugGroup)
        gl->glPopDebugGroup();
}

}  // namespace vorl::ras
