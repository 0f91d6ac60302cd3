// A real OpenGL context for the rasterizer's tests: a small window on the X
// server of xvfb-run, or on SDL's offscreen driver (EGL) without one, and a
// vorl::ras::GLRasterizer started on it. Tests read pixels back from the
// window's framebuffer and count the calls made through the entry points.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ky/CommandLineOption.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/fs/Filesystem.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GlShaders.h"
#include "vorl/tests/FsTestUtil.h"

namespace vorl::gltest {

// Replaces one entry of the table while it lives, counting its calls and
// optionally watching their arguments.
template <auto Member, class Fn>
struct HookImpl;

template <auto Member, class R, class... A>
struct HookImpl<Member, R (*)(A...)> {
    static inline R (*original)(A...) = nullptr;
    static inline int calls = 0;
    static inline std::function<void(A...)> watch;
    static R call(A... a)
    {
        ++calls;
        if (watch)
            watch(a...);
        return original(a...);
    }
};

template <auto Member>
class Hook {
    using Fn = std::remove_cvref_t<decltype(std::declval<ras::GLEntryPoints&>().*Member)>;
    using Impl = HookImpl<Member, Fn>;

public:
    explicit Hook(ras::GLEntryPoints& table) : table(&table)
    {
        Impl::original = table.*Member;
        Impl::calls = 0;
        Impl::watch = nullptr;
        table.*Member = &Impl::call;
    }
    template <class W>
    Hook(ras::GLEntryPoints& table, W watch) : Hook(table)
    {
        Impl::watch = std::move(watch);
    }
    ~Hook()
    {
        table->*Member = Impl::original;
        Impl::watch = nullptr;
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    int calls() const { return Impl::calls; }
    void reset() { Impl::calls = 0; }

private:
    ras::GLEntryPoints* table;
};

// Sets command-line options for a test and clears them all afterwards.
class Options {
public:
    explicit Options(std::vector<std::string> args) : args(std::move(args)) { apply(); }
    ~Options()
    {
        const char* none[] = {"test"};
        std::ostringstream err;
        ky::parseCommandLine(1, none, err);
    }

private:
    void apply()
    {
        std::vector<const char*> argv{"test"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        std::ostringstream err;
        EXPECT_TRUE(ky::parseCommandLine(int(argv.size()), argv.data(), err)) << err.str();
    }
    std::vector<std::string> args;
};

// Shader files in a temporary directory mounted at "/". Writing a file
// marks its path changed; settle lets the filesystem post its notifications.
struct ShaderFiles {
    ShaderFiles() : disk(createNativeFilesystem()) { disk->mount(root.path(), "/", true); }
    void place(const std::string& path, const std::string& text)
    {
        root.write("shaders/" + path, text);
        changed.push_back("/shaders/" + path);
    }
    void settle()
    {
        for (const std::string& p : changed)
            disk->notifyChanged(p);
        changed.clear();
        for (int i = 0; i < 3; ++i)
            disk->update(0.004f);
    }
    // A whole folder of shader content (the stock one, say) under
    // "/shaders/", beside what the test places.
    void placeFolder(const std::string& folder)
    {
        std::filesystem::copy(folder, root.path() + "/shaders",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    Filesystem* fs() { return disk.get(); }
    test::TempDir root;
    ky::Ref<Filesystem> disk;
    std::vector<std::string> changed;
};

// A full-screen triangle (counter-clockwise; u_Flip 1 mirrors it to
// clockwise) at depth u_Depth in u_Color.
inline const char kTriangleVs[] = R"(#version 330 core
uniform float u_Depth;
uniform float u_Flip;
void main()
{
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    if (u_Flip > 0.5)
        p.x = -p.x;
    gl_Position = vec4(p, u_Depth, 1.0);
}
)";
inline const char kColorPs[] = R"(#version 330 core
uniform vec4 u_Color;
out vec4 fragColor;
void main()
{
    fragColor = u_Color;
}
)";
// A mesh placed by the viewport's matrices.
inline const char kMeshVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
)";
// Into a G-buffer: the lit colour and the albedo are the material's colour,
// the depth 0.25 and the normal +z.
inline const char kPrelightPs[] = R"(#version 330 core
uniform vec4 u_Color;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outAlbedo;
layout(location = 2) out vec4 outDepth;
layout(location = 3) out vec4 outNormal;
void main()
{
    outColor = u_Color;
    outAlbedo = u_Color;
    outDepth = vec4(0.25, 0.0, 0.0, 1.0);
    outNormal = vec4(0.5, 0.5, 1.0, 1.0);
}
)";

// One window with a core context. `start` makes and starts the rasterizer
// (tests that set options first call it themselves).
class GLFixture : public ::testing::Test {
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setDriver = true;
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "no display: " << SDL_GetError();
        videoStarted = true;
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("QV GL Test", 0, 0, windowWidth, windowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        if (autoStart)
            start();
    }

    void TearDown() override
    {
        rasterizer.reset();
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
        if (videoStarted)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (setDriver)
            unsetenv("SDL_VIDEODRIVER");
    }

    // Exact read-backs want unconverted writes; tests of sRGB turn it on.
    void start(bool srgbWrites = false)
    {
        rasterizer = std::make_unique<ras::GLRasterizer>(profiler, queue);
        rasterizer->initialize();
        rasterizer->resize(windowWidth, windowHeight);
        if (!srgbWrites)
            rasterizer->setFramebufferSrgb(false);
    }

    ras::GLEntryPoints& gl() { return rasterizer->entryPoints(); }

    // The triangle program from `files` (placed there first).
    ky::Ref<ras::HalShaderProgram> triangleProgram(ShaderFiles& files)
    {
        files.place("tri.vs", kTriangleVs);
        files.place("color.ps", kColorPs);
        auto vs = rasterizer->createVertexShader(files.fs(), "tri.vs");
        auto ps = rasterizer->createPixelShader(files.fs(), "color.ps");
        EXPECT_TRUE(vs && ps);
        return rasterizer->createShaderProgram(vs, ps);
    }

    // Sets a vec4 (or float) parameter of the program by name.
    void setParameter(ras::HalShaderProgram& program, const char* name, float x, float y = 0, float z = 0,
                      float w = 0)
    {
        float v[4] = {x, y, z, w};
        program.getParameterBlock()->setFloat4(rasterizer->getShaderParameterRegistry().getIndex(name), v);
    }

    // Draws the triangle in this colour at this depth.
    void drawTriangle(ras::HalShaderProgram& program, float r, float g, float b, float a, float depth = 0,
                      bool flip = false)
    {
        rasterizer->setShaderProgram(&program);
        setParameter(program, "Color", r, g, b, a);
        setParameter(program, "Depth", depth);
        setParameter(program, "Flip", flip ? 1.0f : 0.0f);
        rasterizer->drawPrimitive(ras::PrimitiveTriangles, 0, 1);
    }

    void clearTo(float r, float g, float b, float a = 1)
    {
        float c[4] = {r, g, b, a};
        rasterizer->clear(ras::ClearColor | ras::ClearDepth | ras::ClearStencil, c, 1.0f, 0);
    }

    // The window's pixel (x, y from the bottom left) as RGBA bytes.
    std::array<uint8_t, 4> pixel(int x, int y)
    {
        std::array<uint8_t, 4> px{};
        gl().glFinish();
        gl().glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    // The counter's total in the profiler's root scope of this frame.
    int64_t counter(const char* name)
    {
        profiler.endFrame();
        const ProfileNode* frame = profiler.lastFrame();
        int64_t total = 0;
        if (frame)
            for (const auto& [key, amount] : frame->counters)
                if (std::string(key) == name)
                    total += amount;
        return total;
    }

    bool autoStart = true;
    // A fixture that needs a larger window sets these in its constructor.
    int windowWidth = kSize;
    int windowHeight = kSize;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    std::unique_ptr<ras::GLRasterizer> rasterizer;
    bool setDriver = false;
    bool videoStarted = false;
};

}  // namespace vorl::gltest
