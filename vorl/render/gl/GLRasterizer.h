// vorl::ras::GLRasterizer: the OpenGL rasterizer of the window. Made by the
// window wrapper once its OpenGL context is current; initialize runs right
// after construction and throws BadDriver when the driver lacks a capability.
// Main thread only (the thread holding the context).
#pragma once

#include <cstdint>
#include <string>

#include "vorl/render/Presenter.h"
#include "vorl/render/Rasterizer.h"

namespace ky {
class ThreadSafeTaskQueue;
}

namespace vorl {
class Profiler;
}

namespace vorl::ras {

class GLRasterizer : public Rasterizer {
public:
    // The rasterizer's own end-of-frame step, before the window swaps buffers.
    class GLPresenter : public Presenter {
    public:
        explicit GLPresenter(GLRasterizer& owner) : owner(&owner) {}
        void present() override;

    private:
        GLRasterizer* owner;
    };

    GLRasterizer(Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue);
    ~GLRasterizer() override;

    // Reads the driver's strings and checks that the context is at least 3.2;
    // throws BadDriver otherwise.
    void initialize();

    void resize(int32_t width, int32_t height) override;
    void getSize(int32_t& width, int32_t& height) const override;
    int32_t vendor() const override { return vendorId; }

    GLPresenter& presenter() { return glPresenter; }
    const std::string& vendorString() const { return vendorText; }
    const std::string& rendererString() const { return rendererText; }
    const std::string& versionString() const { return versionText; }

    // 0 AMD/ATI, 1 NVIDIA, 2 Intel, 3 any other, from an OpenGL vendor string.
    static int32_t vendorFromString(const std::string& vendor);

private:
    Profiler* profiler;
    ky::ThreadSafeTaskQueue* mainThreadQueue;
    GLPresenter glPresenter;
    int32_t width = 0;
    int32_t height = 0;
    int32_t vendorId = VendorOther;
    std::string vendorText;
    std::string rendererText;
    std::string versionText;
};

}  // namespace vorl::ras
