/*
 * Joins the OpenGL rasterizer and the scene renderer to the platform's window code through the
 * renderer factory interface.
 */
#include "render/gl/GLRendererFactory.h"

#include "render/gl/GLRasterizer.h"
#include "render/scene/RasRen.h"

namespace vorl {

namespace {

// Owns the rasterizer as a member, so the reference from rasterizer() holds only as long as this
// object lives.
class GLWindowRasterizer : public WindowRasterizer {
public:
    GLWindowRasterizer(Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue)
        : gl(profiler, mainThreadQueue)
    {
        // Done in the constructor, so makeWindowRasterizer hands out a rasterizer on which
        // initialize has already run.
        gl.initialize();
    }

    ras::Rasterizer& rasterizer() override { return gl; }
    void getBackBufferSize(int32_t& width, int32_t& height) const override { gl.getBackBufferSize(width, height); }
    void resize(int32_t width, int32_t height) override { gl.resize(width, height); }
    void endFrame() override { gl.presenter().present(); }
    bool isNvidia() const override { return gl.getVendor() == ras::Rasterizer::VendorNvidia; }

private:
    ras::GLRasterizer gl;
};

}  // namespace

std::unique_ptr<WindowRasterizer> GLRendererFactory::makeWindowRasterizer(Profiler& profiler,
                                                                          ky::ThreadSafeTaskQueue& mainThreadQueue)
{
    return std::make_unique<GLWindowRasterizer>(profiler, mainThreadQueue);
}

ren::Renderer* GLRendererFactory::makeRenderer(ras::Rasterizer& rasterizer, Presenter& presenter,
                                               ky::RefNoCount<Filesystem> filesystem, Profiler& profiler,
                                               AsyncParallelForDriver& parallelFor)
{
    // A plain new: the caller takes the renderer over and has to delete it.
    return new RasRen(rasterizer, presenter, filesystem, profiler, parallelFor);
}

void installGLRenderer()
{
    // The static object outlasts this call, so the installed pointer stays good until the process
    // exits.
    static GLRendererFactory factory;
    installRendererFactory(&factory);
}

}  // namespace vorl
