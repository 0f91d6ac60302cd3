// The OpenGL shaders and programs: vertex and pixel shaders loaded from
// "/shaders/" with their includes pasted in between #line directives, and
// programs that link two of them and reflect their attributes and uniforms
// into the shader parameter registry's indices, with the parameter block,
// texture block and vertex layout each program owns.
//
// Limits: a main file of at most 1 MiB, an include of at most 128 KiB, an
// expanded source of at most 4 MiB (a file of includes cannot grow without
// bound); include names with "..", "\" or a leading "/" are refused.
//
// A shader rebuilds when a file it read changes; a failed rebuild keeps the
// last good GL shader, and a failed relink keeps the last good GL program.
// Objects that outlive their rasterizer are detached by its teardown and make
// no GL call afterwards.
//
// Threads: the GL thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "render/ras/HalObjects.h"
#include "render/gl/GLEntryPoints.h"

namespace vorl {
class ChangeWatcher;
class Filesystem;
}  // namespace vorl

namespace vorl::ras {

class GLRasterizer;
class GlHalShaderProgram;

inline constexpr int64_t kMaxShaderFile = 1048576;
inline constexpr int64_t kMaxShaderInclude = 131072;
inline constexpr int64_t kMaxExpandedShader = 4 * 1048576;

class GlShaderBuilder {
public:
    GlShaderBuilder(GLRasterizer& owner, ky::RefNoCount<Filesystem> fs, std::string path);
    virtual ~GlShaderBuilder();
    GlShaderBuilder(const GlShaderBuilder&) = delete;
    GlShaderBuilder& operator=(const GlShaderBuilder&) = delete;

    virtual GLenum shaderType() const = 0;
    const std::string& shaderName() const { return path; }

    // Loads and compiles; false (logged) when either fails.
    bool build(const std::string& name);
    // Reads the file and its includes into `source`.
    bool loadSource(const std::string& name);
    // A file the last load read changed (main thread).
    void onSourceChanged();

    const std::string& expandedSource() const { return source; }
    GLuint glName() const { return glShader; }
    const std::string& loadName() const { return name; }
    const std::vector<GlHalShaderProgram*>& linkedPrograms() const { return programs; }
    void addProgram(GlHalShaderProgram* program) { programs.push_back(program); }
    void removeProgram(GlHalShaderProgram* program);

    // For the rasterizer's reload and teardown.
    void clearSource() { source.clear(); }
    void setGlName(GLuint name) { glShader = name; }
    GLRasterizer* rasterizer() const { return owner; }
    void detach();
    // A shader whose build failed waits for a change of its files before the
    // factory tries the path again.
    bool failedAndUnchanged() const { return failed && !changedSinceFailure; }
    void markFailed() { failed = true; changedSinceFailure = false; }

private:
    GLRasterizer* owner;
    std::string path;
    std::string source;
    GLuint glShader = 0;
    std::vector<GlHalShaderProgram*> programs;
    ky::Ref<ChangeWatcher> watcher;
    ky::Ref<Filesystem> fs;
    std::string name;
    bool failed = false;
    bool changedSinceFailure = false;
    // Lets a posted change callback see whether this builder still exists.
    std::shared_ptr<GlShaderBuilder*> self;
};

class GlHalVertexShader : public HalVertexShader, public GlShaderBuilder {
public:
    GlHalVertexShader(GLRasterizer& owner, ky::RefNoCount<Filesystem> fs, std::string path)
        : GlShaderBuilder(owner, fs, std::move(path))
    {
    }
    GLenum shaderType() const override { return GL_VERTEX_SHADER; }
    void apply() override {}
};

class GlHalPixelShader : public HalPixelShader, public GlShaderBuilder {
public:
    GlHalPixelShader(GLRasterizer& owner, ky::RefNoCount<Filesystem> fs, std::string path)
        : GlShaderBuilder(owner, fs, std::move(path))
    {
    }
    GLenum shaderType() const override { return GL_FRAGMENT_SHADER; }
    void apply() override {}
};

// The attribute's semantic and index from its GLSL name; false when unknown.
bool attributeSemantic(const std::string& glslName, int32_t& semantic, int32_t& index);
// The parameter name of a uniform's GLSL name: without a leading "u_" and a
// trailing "[0]".
std::string uniformParameterName(const std::string& glslName);
bool isSamplerType(GLenum type);

class GlHalParameterBlock : public HalParameterBlock {
public:
    enum Kind : int32_t {
        KindFloat = 0,
        KindVec2 = 1,
        KindVec3 = 2,
        KindVec4 = 3,
        KindInt = 4,
        KindIVec2 = 5,
        KindIVec3 = 6,
        KindIVec4 = 7,
        KindMatrix4 = 8,
        KindMatrix4Array = 9,
        KindMatrix3 = 10,
        KindUnset = 11,
    };
    struct Item {
        int32_t kind = KindUnset;
        const ShaderUniform* uniform = nullptr;
        std::vector<float> floats;
        int32_t ints[4] = {};
    };

    explicit GlHalParameterBlock(GLRasterizer& owner) : owner(&owner) {}
    ~GlHalParameterBlock() override;
    void build(const std::map<std::string, ShaderUniform>& uniforms);
    void apply() override;
    void setMatrix4(int32_t index, const float* m16) override;
    void setMatrix4Array(int32_t index, const float* m16s, int32_t count) override;
    void setMatrix3(int32_t index, const float* m9) override;
    void setInt4(int32_t index, const int32_t* v4) override;
    void setFloat4(int32_t index, const float* v4) override;
    bool uses(int32_t index) const override;

    size_t itemCount() const { return items.size(); }
    const Item* item(int32_t index) const;
    void detach() { owner = nullptr; }

private:
    Item* settable(int32_t index);

    GLRasterizer* owner;
    std::vector<Item> items;
    std::vector<Item*> active;
};

class GlHalTextureBlock : public HalTextureBlock {
public:
    struct Item {
        int32_t kind = 2;  // 0 texture, 1 texture buffer, 2 nothing
        const ShaderUniform* uniform = nullptr;
        const void* object = nullptr;
    };

    GlHalTextureBlock(GLRasterizer& owner, GlHalParameterBlock& parameters);
    ~GlHalTextureBlock() override;
    void build(const std::map<std::string, ShaderUniform>& uniforms);
    void apply() override;
    void setTexture(int32_t index, Texture* texture) override;
    void setTextureBuffer(int32_t index, TextureBuffer* buffer) override;
    bool uses(int32_t index) const override;
    // The object is being deleted: no item may name it any more.
    void forget(const void* object);
    void detach();

private:
    GLRasterizer* owner;
    GlHalParameterBlock* parameters;
    std::vector<Item> items;
    std::vector<Item*> active;
};

// The bindings of a program's attributes onto the elements of the bound
// vertex sources (mesh vertex buffers, or one wrapped buffer), matched by
// semantic and index. Bindings are kept per combination of the sources'
// formats, and each source is bound as the array buffer for its own.
class GlHalVertexLayout : public HalVertexLayout {
public:
    struct Binding {
        GLuint location;
        int32_t componentCount;
        GLenum glType;
        bool normalised;
        int64_t offset;
        int32_t stride;
        size_t source;  // index among the bound sources
    };

    GlHalVertexLayout(GLRasterizer& owner, std::vector<ShaderAttribute> attributes)
        : owner(&owner), attributes(std::move(attributes))
    {
    }
    ~GlHalVertexLayout() override;
    void select() override;
    void apply() override;
    const std::vector<ShaderAttribute>& programAttributes() const { return attributes; }
    const std::vector<Binding>* selected() const { return chosen; }
    void detach() { owner = nullptr; }

private:
    GLRasterizer* owner;
    std::vector<ShaderAttribute> attributes;
    std::map<std::vector<int32_t>, std::vector<Binding>> layouts;
    const std::vector<Binding>* chosen = nullptr;
};

class GlHalShaderProgram : public HalShaderProgram {
public:
    explicit GlHalShaderProgram(GLRasterizer& owner);
    ~GlHalShaderProgram() override;

    bool init(ky::Ref<GlHalVertexShader> vs, ky::Ref<GlHalPixelShader> ps);
    // Links into a new GL program; on failure the last good one stays.
    bool link();
    void apply() override;
    HalVertexLayout* getVertexLayout() override { return layout.get(); }
    HalParameterBlock* getParameterBlock() override { return parameters.get(); }
    HalTextureBlock* getTextureBlock() override { return textures.get(); }

    GLuint glName() const { return glProgram; }
    const std::vector<ShaderAttribute>& attributes() const { return attributeList; }
    const std::map<std::string, ShaderUniform>& uniforms() const { return uniformTable; }
    const ShaderUniform* uniform(const std::string& name) const;
    GlHalVertexShader* vertexShader() const { return vs.get(); }
    GlHalPixelShader* pixelShader() const { return ps.get(); }
    // Teardown: the GL name is gone and nothing calls into the rasterizer.
    void detach();

private:
    GLRasterizer* owner;
    ky::Ref<GlHalVertexShader> vs;
    ky::Ref<GlHalPixelShader> ps;
    ky::Ref<GlHalVertexLayout> layout;
    ky::Ref<GlHalParameterBlock> parameters;
    ky::Ref<GlHalTextureBlock> textures;
    GLuint glProgram = 0;
    std::vector<ShaderAttribute> attributeList;
    std::map<std::string, ShaderUniform> uniformTable;
    int32_t nextTextureUnit = 0;
};

}  // namespace vorl::ras
