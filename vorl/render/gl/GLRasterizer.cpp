/*
 * Connects the window's current OpenGL context to the rasterizer interface: it identifies the
 * driver, refuses one that is too old, tracks the viewport size and flushes at the end of a frame.
 * GL functions are looked up by name through SDL at the point of use, so a context must be current
 * before initialize, resize or present runs. The vendor id and the driver strings hold their
 * defaults until initialize has filled them.
 */
#include "vorl/render/gl/GLRasterizer.h"

#include <SDL_video.h>

#include <algorithm>
#include <cctype>

#include "ky/CommandLineOption.h"
#include "ky/Log.h"

namespace vorl::ras {

namespace {

ky::CommandLineOption glDebugOption("", "--gl-debug", ky::OptionKind::Flag, "Request an OpenGL debug context");

// The few entry points this layer needs, reached through SDL so the engine
// does not link a GL library of its own.
constexpr unsigned kGlVendor = 0x1F00;
constexpr unsigned kGlRenderer = 0x1F01;
constexpr unsigned kGlVersion = 0x1F02;
constexpr unsigned kGlMajorVersion = 0x821B;
constexpr unsigned kGlMinorVersion = 0x821C;
using GetStringFn = const unsigned char* (*)(unsigned);
using GetIntegervFn = void (*)(unsigned, int*);
using ViewportFn = void (*)(int, int, int, int);
using FlushFn = void (*)();

// The caller must name a function type that matches the entry point, since the cast checks
// nothing. The result can be null and is tested before each call.
template <class Fn>
Fn glEntry(const char* name)
{
    return reinterpret_cast<Fn>(SDL_GL_GetProcAddress(name));
}

std::string glString(GetStringFn getString, unsigned name)
{
    // glGetString returns null on an error, and building a std::string from null is undefined, so
    // null becomes an empty string.
    const unsigned char* s = getString ? getString(name) : nullptr;
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace

void GLRasterizer::GLPresenter::present()
{
    if (auto flush = glEntry<FlushFn>("glFlush"))
        flush();
}

GLRasterizer::GLRasterizer(Profiler& profiler, ky::ThreadSafeTaskQueue& mainThreadQueue)
    : profiler(&profiler), mainThreadQueue(&mainThreadQueue), glPresenter(*this)
{
}

GLRasterizer::~GLRasterizer() = default;

int32_t GLRasterizer::vendorFromString(const std::string& vendor)
{
    std::string v = vendor;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The space in "ati " matters: a bare "ati" also occurs inside "corporation", so "NVIDIA
    // Corporation" would count as AMD. The last test accepts "ati" without a space, but only at
    // the very start.
    if (v.find("ati ") != std::string::npos || v.find("amd") != std::string::npos || v.rfind("ati", 0) == 0)
        return VendorAmd;
    if (v.find("nvidia") != std::string::npos)
        return VendorNvidia;
    if (v.find("intel") != std::string::npos)
        return VendorIntel;
    return VendorOther;
}

void GLRasterizer::initialize()
{
    auto getString = glEntry<GetStringFn>("glGetString");
    auto getIntegerv = glEntry<GetIntegervFn>("glGetIntegerv");
    if (!getString || !getIntegerv)
        throw BadDriver("OpenGL entry points are missing");
    vendorText = glString(getString, kGlVendor);
    rendererText = glString(getString, kGlRenderer);
    versionText = glString(getString, kGlVersion);
    vendorId = vendorFromString(vendorText);
    // Zero until the driver writes them: a context older than 3.0 does not know these two queries,
    // leaves both at 0 and so fails the version check.
    int major = 0, minor = 0;
    getIntegerv(kGlMajorVersion, &major);
    getIntegerv(kGlMinorVersion, &minor);
    // Logged ahead of the version check, so that a refused driver is still named in the log.
    KY_LOG(Info) << "OpenGL vendor \"" << vendorText << "\", renderer \"" << rendererText << "\", version \""
                 << versionText << "\"";
    if (major < 3 || (major == 3 && minor < 2))
        throw BadDriver("OpenGL 3.2 is required, the driver offers " + std::to_string(major) + "." +
                        std::to_string(minor));
}

void GLRasterizer::resize(int32_t w, int32_t h)
{
    if (w == width && h == height)
        return;
    // The size is stored even when the viewport function is not found, so getSize reports the last
    // size requested.
    width = w;
    height = h;
    if (auto viewport = glEntry<ViewportFn>("glViewport"))
        viewport(0, 0, w, h);
}

void GLRasterizer::getSize(int32_t& w, int32_t& h) const
{
    w = width;
    h = height;
}

}  // namespace vorl::ras
