// vorl::ras::GLEntryPoints: every OpenGL function the rasterizer calls, one
// pointer each, looked up by name through SDL when the rasterizer starts. The
// engine thus links no OpenGL library of its own, and a test may replace an
// entry to count or watch the calls made through it.
//
// Required functions missing from the driver stop start-up (BadDriver);
// optional ones stay null and their users test for null.
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace vorl::ras {

// The basic functions every context has.
#define QV_GL_BASIC(X)                                                                                      \
    X(glGetString, PFNGLGETSTRINGPROC)                                                                      \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                                                                  \
    X(glGetError, PFNGLGETERRORPROC)                                                                        \
    X(glEnable, PFNGLENABLEPROC)                                                                            \
    X(glDisable, PFNGLDISABLEPROC)                                                                          \
    X(glClear, PFNGLCLEARPROC)                                                                              \
    X(glClearColor, PFNGLCLEARCOLORPROC)                                                                    \
    X(glClearDepth, PFNGLCLEARDEPTHPROC)                                                                    \
    X(glClearStencil, PFNGLCLEARSTENCILPROC)                                                                \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC)                                                                      \
    X(glDepthMask, PFNGLDEPTHMASKPROC)                                                                      \
    X(glPolygonMode, PFNGLPOLYGONMODEPROC)                                                                  \
    X(glCullFace, PFNGLCULLFACEPROC)                                                                        \
    X(glColorMask, PFNGLCOLORMASKPROC)                                                                      \
    X(glBlendFunc, PFNGLBLENDFUNCPROC)                                                                      \
    X(glViewport, PFNGLVIEWPORTPROC)                                                                        \
    X(glScissor, PFNGLSCISSORPROC)                                                                          \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                                                    \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC)                                                                \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                                                                  \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                                                            \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                                                                  \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                                                                    \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                                                              \
    X(glCompressedTexSubImage2D, PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC)                                          \
    X(glCopyTexSubImage2D, PFNGLCOPYTEXSUBIMAGE2DPROC)                                                      \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                                                              \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                                                                  \
    X(glReadPixels, PFNGLREADPIXELSPROC)                                                                    \
    X(glReadBuffer, PFNGLREADBUFFERPROC)                                                                    \
    X(glGetTexImage, PFNGLGETTEXIMAGEPROC)                                                                  \
    X(glGetCompressedTexImage, PFNGLGETCOMPRESSEDTEXIMAGEPROC)                                              \
    X(glGetTexLevelParameteriv, PFNGLGETTEXLEVELPARAMETERIVPROC)                                            \
    X(glFlush, PFNGLFLUSHPROC)                                                                              \
    X(glFinish, PFNGLFINISHPROC)

// The macro applies X to each pair of function name and pointer type, and is expanded twice: once
// to declare the members and once in load. The name must have GL's exact spelling, because load
// turns it into the lookup string. The type must be that function's own, because the
// reinterpret_cast in load accepts any function pointer type and hides a mismatch. Code such as
// GLBufferBase::deleteBuffer calls these entries without a null test, so moving one to the
// optional list means adding tests at its callers. Each line but the last must end in its
// backslash.
#define QV_GL_REQUIRED(X)                                                                                   \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                                                    \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                              \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                                    \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                                                    \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)                                                      \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                                                \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                                                    \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                              \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                              \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                                                \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                                              \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                                                                \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)                                                      \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                          \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                                        \
    X(glGetActiveAttrib, PFNGLGETACTIVEATTRIBPROC)                                                          \
    X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC)                                                        \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                                                \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                    \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                                      \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                                                  \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                        \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                                  \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                                \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                                    \
    X(glUniform1f, PFNGLUNIFORM1FPROC)                                                                      \
    X(glUniform2f, PFNGLUNIFORM2FPROC)                                                                      \
    X(glUniform3f, PFNGLUNIFORM3FPROC)                                                                      \
    X(glUniform4f, PFNGLUNIFORM4FPROC)                                                                      \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                                                      \
    X(glUniform2i, PFNGLUNIFORM2IPROC)                                                                      \
    X(glUniform3i, PFNGLUNIFORM3IPROC)                                                                      \
    X(glUniform4i, PFNGLUNIFORM4IPROC)                                                                      \
    X(glUniform1fv, PFNGLUNIFORM1FVPROC)                                                                    \
    X(glUniform2fv, PFNGLUNIFORM2FVPROC)                                                                    \
    X(glUniform3fv, PFNGLUNIFORM3FVPROC)                                                                    \
    X(glUniform4fv, PFNGLUNIFORM4FVPROC)                                                                    \
    X(glUniform1iv, PFNGLUNIFORM1IVPROC)                                                                    \
    X(glUniform2iv, PFNGLUNIFORM2IVPROC)                                                                    \
    X(glUniform3iv, PFNGLUNIFORM3IVPROC)                                                                    \
    X(glUniform4iv, PFNGLUNIFORM4IVPROC)                                                                    \
    X(glUniformMatrix2fv, PFNGLUNIFORMMATRIX2FVPROC)                                                        \
    X(glUniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC)                                                        \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                                                        \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                  \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                              \
    X(glCompressedTexImage2D, PFNGLCOMPRESSEDTEXIMAGE2DPROC)                                                \
    X(glMapBuffer, PFNGLMAPBUFFERPROC)                                                                      \
    X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                                                                  \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC)                                                              \
    X(glStencilOpSeparate, PFNGLSTENCILOPSEPARATEPROC)                                                      \
    X(glStencilFuncSeparate, PFNGLSTENCILFUNCSEPARATEPROC)                                                  \
    X(glDrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC)                                                  \
    X(glDrawElementsInstanced, PFNGLDRAWELEMENTSINSTANCEDPROC)                                              \
    X(glFenceSync, PFNGLFENCESYNCPROC)                                                                      \
    X(glWaitSync, PFNGLWAITSYNCPROC)                                                                        \
    X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC)                                                            \
    X(glDeleteSync, PFNGLDELETESYNCPROC)                                                                    \
    X(glGetStringi, PFNGLGETSTRINGIPROC)

// load leaves a missing entry of this list null without reporting it, so each needs a fallback or
// a refusal where it is used: GLVertexBuffer::upload maps the buffer when glBufferSubData is null,
// and mapRange returns null without glMapBufferRange. A null pointer shows that a function is
// absent, but a non-null one does not prove support, since GLX may return an address for a name
// the context does not have; version or extension checks settle that. A name may stand in only one
// of the three lists, because a repeated one would declare the same member twice.
#define QV_GL_OPTIONAL(X)                                                                                   \
    X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)                                                            \
    X(glTexBuffer, PFNGLTEXBUFFERPROC)                                                                      \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                                                              \
    X(glBufferStorage, PFNGLBUFFERSTORAGEPROC)                                                              \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                                          \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                                          \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                                                    \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                          \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                                    \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                          \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                          \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                            \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                                        \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                                                  \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                                        \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                                  \
    X(glDrawBuffers, PFNGLDRAWBUFFERSPROC)                                                                  \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                                          \
    X(glCopyImageSubData, PFNGLCOPYIMAGESUBDATAPROC)                                                        \
    X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC)                  \
    X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC)                                                            \
    X(glVertexAttribDivisor, PFNGLVERTEXATTRIBDIVISORPROC)                                                  \
    X(glDebugMessageCallback, PFNGLDEBUGMESSAGECALLBACKPROC)                                                \
    X(glDebugMessageInsert, PFNGLDEBUGMESSAGEINSERTPROC)                                                    \
    X(glPushDebugGroup, PFNGLPUSHDEBUGGROUPPROC)                                                            \
    X(glPopDebugGroup, PFNGLPOPDEBUGGROUPPROC)                                                              \
    X(glGetBufferSubData, PFNGLGETBUFFERSUBDATAPROC)

// A plain table of pointers that owns nothing and needs no cleanup; a copy calls the same driver
// functions. Until load has run each pointer is null, and calling through one is undefined
// behaviour. Members carry the GL names, so a call through a reference named gl reads like
// ordinary GL code. On Windows the addresses can depend on the context, so load belongs after a
// context has been made current, and a table filled for one context should not be assumed to fit
// another of a different pixel format or driver.
struct GLEntryPoints {
// Makes one member from each pair: X(glBindBuffer, PFNGLBINDBUFFERPROC) becomes
// PFNGLBINDBUFFERPROC glBindBuffer = nullptr. The null start gives the optional entries a defined
// value to test. The semicolon is part of the macro, so the list expansions below carry none. This
// macro is undefined again after use to keep it out of the including files, whereas the three list
// macros stay defined because load expands them in its own source file.
#define QV_GL_MEMBER(name, type) type name = nullptr;
    // The order of the lists and of the names within them sets the layout of the struct, so adding
    // or moving an entry shifts the members after it and everything that includes this header must
    // be rebuilt together. load fills members by name, not by position, so order does not affect
    // which pointer lands where. It does decide which missing function is reported, as load walks
    // the basic list before the required one.
    QV_GL_BASIC(QV_GL_MEMBER)
    QV_GL_REQUIRED(QV_GL_MEMBER)
    QV_GL_OPTIONAL(QV_GL_MEMBER)
#undef QV_GL_MEMBER

    // Looks every entry up through `lookup` (SDL_GL_GetProcAddress in the
    // program). Returns the name of the first missing basic or required
    // function, or an empty string when all were found.
    std::string load(void* (*lookup)(const char* name));
};

}  // namespace vorl::ras
