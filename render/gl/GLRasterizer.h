// vorl::ras::GLRasterizer: the OpenGL rasterizer of the window. The window
// wrapper has render's renderer factory (GLRendererFactory.h) make it once
// its context is current and call initialize (which throws BadDriver when the
// driver lacks a required entry point), then calls resize.
//
// It is the state cache's back end, the texture factory and, through its
// member HalFactory, the maker of every HAL object. GL state is never
// queried: the state objects compare with the record of the last applied GL
// state (glState) and send only what differs.
//
// Released textures wait on a pending list and are deleted at endScene;
// shaders are rebuilt when a file they read changes (a task on the main
// thread queue), and the programs using them relinked.
//
// Threads: the thread that made the context for everything but the texture
// factory, texture staging and releases, which lock the resource mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/DListItem.h"
#include "vorl/render/Presenter.h"
#include "render/ras/RasterizerImpl.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureBuffer.h"
#include "render/gl/GLEntryPoints.h"

namespace ky {
class ThreadSafeTaskQueue;
}

namespace vorl {
class Profiler;
}

namespace vorl::ras {

class GLTexture;
class GLVertexBuffer;
class GLIndexBuffer;
class GLTextureBuffer;
class GLRenderTarget;
class GLFence;
class GlShaderBuilder;
class GlHalShaderProgram;
class GlHalTextureBlock;

// The GL state the state objects last sent. Starts as a new context's.
struct GLStateRecord {
    bool depthWrite = true;
    GLenum depthFunc = GL_LESS;
    bool depthTest = false;
    bool fill = true;
    bool dither = true;
    uint8_t colorMask = 0x0F;
    bool cullEnabled = false;
    GLenum cullFace = GL_BACK;
    bool blendEnabled = false;
    GLenum blendSource = GL_ONE;
    GLenum blendDest = GL_ZERO;
    GLenum blendEquation = GL_FUNC_ADD;
    bool stencilEnabled = false;
    struct Face {
        GLenum func = GL_ALWAYS;
        int32_t ref = 0;
        uint32_t mask = 0xFFFFFFFFu;
        GLenum failOp = GL_KEEP;
        GLenum depthFailOp = GL_KEEP;
        GLenum passOp = GL_KEEP;
    } front, back;
};

// The release hooks' common step: with the resource mutex held, an object
// still attached is handed to its rasterizer (`hand`), which keeps it for
// endScene or a pool. False when it is detached and must delete itself.
template <class Owner, class Hand>
bool releaseToRasterizer(std::shared_ptr<std::recursive_mutex> resources, Owner* const& owner, Hand hand)
{
    if (!resources)
        return false;
    std::lock_guard<std::recursive_mutex> hold(*resources);
    if (!owner)
        return false;
    hand(*owner);
    return true;
}

class GLRasterizer : public RasterizerImpl, public TextureFactory, public TextureBufferFactory {
public:
    // Copies the back buffer to the window at the end of a frame.
    class GLPresenter : public Presenter {
    public:
        explicit GLPresenter(GLRasterizer& owner) : owner(&owner) {}
        void present() override;

    private:
        GLRasterizer* owner;
    };

    // Makes the HAL objects for the state cache.
    class HalFactory : public HalObjectFactory {
    public:
        explicit HalFactory(GLRasterizer& owner) : owner(&owner) {}
        ky::Ref<HalVertexShader> createVertexShader(ky::RefNoCount<Filesystem> fs, std::string_view path) override;
        ky::Ref<HalPixelShader> createPixelShader(ky::RefNoCount<Filesystem> fs, std::string_view path) override;
        ky::Ref<HalDepthState> createDepthState(const DepthStateDesc& desc) override;
        ky::Ref<HalRasterizerState> createRasterizerState(const RasterizerStateDesc& desc) override;
        ky::Ref<HalBlendState> createBlendState(const BlendStateDesc& desc) override;
        ky::Ref<HalStencilState> createStencilState(const StencilStateDesc& desc) override;

    private:
        GLRasterizer* owner;
    };

    // No GL call; initialize does the work.
    GLRasterizer(Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue);
    ~GLRasterizer() override;

    void initialize() override;
    int32_t queryCapability(int32_t, int32_t, int32_t) override { return 1; }
    bool needsHalfPixelOffset() override { return false; }
    bool queryBooleanCapability() override { return true; }
    TextureFactory* getTextureFactory() override { return this; }
    TextureBufferFactory* getTextureBufferFactory() override { return this; }
    ShaderParameterRegistry& getShaderParameterRegistry() override { return *registry; }
    // Requests of at most 1 MiB that are not streams take a pooled buffer of
    // exactly that size when there is one.
    ky::Ref<VertexBuffer> createVertexBuffer(int64_t size, int32_t usage, int32_t category) override;
    ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int64_t size, int32_t usage, int32_t category) override;
    ky::Ref<HalShaderProgram> createShaderProgram(ky::Ref<HalVertexShader> vs, ky::Ref<HalPixelShader> ps) override;
    void setIndexBuffer(ky::Ref<IndexBuffer> buffer) override;
    // Null without framebuffer objects. The framebuffer is made at the
    // target's first binding.
    ky::Ref<RenderTarget> createRenderTarget(int32_t colorCount, const int32_t* colorFormats, const bool* colorSrgb,
                                             int32_t depthFormat, int32_t width, int32_t height, int32_t levels,
                                             int32_t filterFlags) override;
    // A null target binds the window's own framebuffer.
    ky::Ref<RenderTarget> setRenderTarget(ky::Ref<RenderTarget> target) override;
    void getBackBufferSize(int32_t& width, int32_t& height) const override;
    ky::Ref<RenderTarget> getBackBuffer() override { return backBuffer; }
    bool bindBackBuffer() override;
    void setFramebufferSrgb(bool enabled) override;
    bool isFramebufferSrgb() const override { return framebufferSrgb; }
    bool isGammaCorrectPipeline() override { return gammaCorrect; }
    bool isMrtSrgbDisabled() override { return mrtSrgbDisabled; }
    // glCopyImageSubData is there (GL_ARB_copy_image): a render target's
    // one-to-one blits of a colour attachment copy texels without drawing.
    bool canCopyImages() const { return imageCopies; }
    void clear(int32_t flags, const float* rgba, float depth, int32_t stencil) override;
    void drawIndexedPrimitive(int32_t type, int32_t baseVertexIndex, int32_t minVertexIndex, int32_t vertexCount,
                              int32_t startIndex, int32_t primitiveCount) override;
    void drawPrimitive(int32_t type, int32_t startVertex, int32_t primitiveCount) override;
    void drawIndexedPrimitiveInstanced(int32_t type, int32_t baseVertexIndex, int32_t minVertexIndex,
                                       int32_t vertexCount, int32_t startIndex, int32_t primitiveCount,
                                       int32_t instanceCount) override;
    void drawPrimitiveInstanced(int32_t type, int32_t startVertex, int32_t primitiveCount,
                                int32_t instanceCount) override;
    void endScene() override;
    Presenter& getPresenter() override { return glPresenter; }
    void resize(int32_t width, int32_t height) override;
    ky::Ref<Fence> createFence() override;
    void pushDebugGroup(const char* name) override;
    void popDebugGroup() override;
    int32_t getVendor() const override { return vendorId; }
    std::string getVersionString() const override { return versionText; }
    std::string getRendererString() const override { return rendererText; }
    std::string getShadingLanguageVersion() const override { return shadingText; }
    void applyTextureUnit(int32_t unit) override;

    // vorl::TextureFactory
    ky::Ref<Texture> createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                     bool srgb, int32_t memoryCategory) override;
    ky::Ref<Texture> createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount,
                                       int32_t flags, bool srgb, int32_t memoryCategory) override;
    ky::Ref<Texture> wrapNativeTexture(uint64_t handle) override;

    // vorl::TextureBufferFactory. Null (logged) for a format with no buffer format.
    ky::Ref<TextureBuffer> createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                               int32_t memoryCategory) override;

    // Buffer bookkeeping, under the resource mutex (the buffers' release hooks).
    void vertexBufferReleased(GLVertexBuffer* buffer, std::atomic<int32_t>& count);
    void indexBufferReleased(GLIndexBuffer* buffer, std::atomic<int32_t>& count);
    void textureBufferReleased(GLTextureBuffer* buffer);
    // Ages the pools by n frames; buffers whose time ran out go to deletion.
    void ageBufferPools(int32_t frames);
    // Pooled buffers waiting, by kind (3 vertex, 4 index).
    size_t pooledBuffers(uint32_t kind);
    GLIndexBuffer* boundIndexBuffer() const { return indexBuffer.get(); }
    RenderTarget* boundRenderTarget() const { return boundTarget.get(); }
    size_t liveRenderTargets() const { return liveTargets.size(); }

    // Render-target and fence bookkeeping (their release hooks, under the
    // resource mutex).
    void retireRenderTarget(GLRenderTarget* target);
    void fenceReleased(GLFence* fence);
    // Binds the current target's framebuffer again (after a blit moved GL's).
    void rebindCurrentTarget();
    void windowSize(int32_t& w, int32_t& h) const { getBackBufferSize(w, h); }
    // The vertex attribute arrays enabled in the context, one bit a location.
    uint64_t& enabledAttributes() { return attributeArrays; }

    GLPresenter& presenter() { return glPresenter; }
    const std::string& vendorString() const { return vendorText; }
    // The entry points; a test may replace one to watch its calls.
    GLEntryPoints& entryPoints() { return *gl; }
    const GLEntryPoints& glFunctions() const { return *gl; }
    GLStateRecord& glState() { return state; }
    ky::ThreadSafeTaskQueue& mainQueue() { return *mainThreadQueue; }
    const std::shared_ptr<std::recursive_mutex>& resourceMutex() const { return resources; }
    bool onGLThread() const { return std::this_thread::get_id() == glThread; }

    // Vendor flag from a vendor string: case-sensitive, first match wins.
    static int32_t vendorFromString(const std::string& vendor);
    // The debug-output line for a message, and its level; false when the
    // message is dropped.
    static bool debugMessageLine(GLenum type, GLenum severity, const std::string& message, bool verbose,
                                 std::string& line, int32_t& level);

    // Texture bookkeeping, under the resource mutex (GLTexture's own calls).
    void textureReleased(GLTexture* texture);
    // A texture staged new pixels: the unit holding it is re-sent before the
    // next draw. Any thread.
    void textureStaged(GLTexture* texture);

    // Shader and program bookkeeping (main thread).
    void shaderCreated(GlShaderBuilder* shader);
    void shaderDestroyed(GlShaderBuilder* shader);
    void programCreated(GlHalShaderProgram* program);
    void programDestroyed(GlHalShaderProgram* program);
    void textureBlockCreated(GlHalTextureBlock* block);
    void textureBlockDestroyed(GlHalTextureBlock* block);
    // A file read by the shader changed. Any thread.
    void requestShaderReload(GlShaderBuilder* shader);
    // Rebuilds every shader queued for reload and relinks their programs.
    void reloadShaders();
    // GL names freed at the next endScene (they may be dropped off the GL thread).
    void deleteShaderLater(GLuint name);
    void deleteProgramLater(GLuint name);

private:
    friend class GLTexture;

    void drainStagedTextures();
    void deleteTexture(GLTexture* texture);
    void deleteNames();
    int32_t primitiveVertices(int32_t type, int32_t primitiveCount, const char*& typeCounter);
    void drawIndexed(int32_t type, int32_t startIndex, int32_t indices, int32_t instanceCount);
    static GLenum glPrimitive(int32_t type);

    HalFactory halFactory;
    std::shared_ptr<std::recursive_mutex> resources;
    GLStateRecord state;
    Profiler* profiler;
    ky::ThreadSafeTaskQueue* mainThreadQueue;
    GLPresenter glPresenter;
    int32_t width = -1;
    int32_t height = -1;
    std::unique_ptr<GLEntryPoints> gl;
    bool gammaCorrect = false;
    bool framebufferSrgb = false;
    bool mrtSrgbDisabled = false;
    bool imageCopies = false;
    std::thread::id glThread;
    GLuint vertexArray = 0;
    uint64_t attributeArrays = 0;

    // Under the resource mutex.
    struct PoolEntry {
        int32_t framesLeft;
        void* buffer;
    };
    using Pool = std::unordered_map<uint32_t, std::vector<PoolEntry>>;
    template <class B>
    ky::Ref<B> takePooled(Pool& pool, int64_t size, int32_t usage, uint64_t key);
    template <class B>
    void ageBufferPool(Pool& pool, ky::DListItem<B>& pending, int32_t frames);

    ky::DListItem<GLVertexBuffer> liveVertexBuffers;
    ky::DListItem<GLVertexBuffer> pendingVertexBuffers;
    ky::DListItem<GLIndexBuffer> liveIndexBuffers;
    ky::DListItem<GLIndexBuffer> pendingIndexBuffers;
    ky::DListItem<GLTextureBuffer> liveTextureBuffers;
    ky::DListItem<GLTextureBuffer> pendingTextureBuffers;
    std::vector<GLTextureBuffer*> textureBuffersWithoutGL;
    Pool vertexPool;
    Pool indexPool;
    ky::Ref<GLIndexBuffer> indexBuffer;
    ky::Ref<RenderTarget> backBuffer;
    ky::Ref<RenderTarget> boundTarget;
    std::unordered_set<GLRenderTarget*> liveTargets;
    std::vector<GLRenderTarget*> pendingTargets;
    std::unordered_set<GLFence*> liveFences;
    std::vector<GLFence*> pendingFences;
    ky::DListItem<GLTexture> liveTextures;
    ky::DListItem<GLTexture> pendingTextures;
    std::vector<GLTexture*> stagedTextures;
    std::vector<GLuint> pendingShaderNames;
    std::vector<GLuint> pendingProgramNames;

    // Main thread.
    std::unordered_set<GlShaderBuilder*> liveShaders;
    std::vector<GlHalShaderProgram*> livePrograms;
    std::unordered_set<GlHalTextureBlock*> liveTextureBlocks;
    // Shaders whose build failed, by "v:" or "p:" and path: tried again only
    // once one of their files changed.
    std::map<std::string, ky::Ref<HalStateObject>> failedShaders;

    std::unique_ptr<ShaderParameterRegistry> registry;
    int32_t vendorId = VendorOther;
    std::string vendorText;
    std::string rendererText;
    std::string versionText;
    std::string shadingText;

    // Shader reload.
    std::mutex reloadMutex;
    std::vector<GlShaderBuilder*> reloadList;
    bool reloadPosted = false;
    // Lets a posted reload task see whether the rasterizer still exists.
    std::shared_ptr<GLRasterizer*> alive;
};

}  // namespace vorl::ras
