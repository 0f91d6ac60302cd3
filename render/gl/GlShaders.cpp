/*
 * Compiles shader files, links them in vertex and pixel pairs, and feeds the linked program its
 * uniforms, textures and vertex streams. A builder expands includes and compiles; a program takes
 * two built shaders, links them and reflects the active attributes and uniforms into tables, from
 * which the parameter block, texture block and vertex layout are built. Setters only store values
 * by registry index; GL sees them in the apply methods, and the program has to be in use before
 * the parameter block is applied. The objects reach the rasterizer through owner, which detach
 * clears so that later destructors leave it alone.
 */
#include "render/gl/GlShaders.h"

#include <algorithm>
#include <cstring>

#include "ky/Log.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureBuffer.h"
#include "render/scene/RasMesh.h"
#include "vorl/render/VertexFormat.h"
#include "render/gl/GLBuffers.h"
#include "render/gl/GLRasterizer.h"

namespace vorl::ras {

namespace {

// The whole file, or false when it is missing, too large or unreadable.
bool readWhole(Filesystem& fs, const std::string& path, ky::RefNoCount<ChangeWatcher> watcher, int64_t limit,
               bool logTooLarge, std::string& out)
{
    std::unique_ptr<File> file;
    try {
        file = fs.open(path, watcher);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Shader file " << path << ": " << e.what();
        return false;
    }
    if (!file)
        return false;
    int64_t size = file->size();
    // The limit is inclusive: a file of exactly limit bytes is still read.
    if (size > limit) {
        if (logTooLarge)
            KY_LOG(Info) << "Shader file too large.";
        return false;
    }
    out.assign(size_t(std::max<int64_t>(size, 0)), '\0');
    // A size of zero or less counts as an empty file and succeeds without a read. Otherwise a
    // short read is a failure, though out has already been resized by then.
    return size <= 0 || file->read(out.data(), size) == size;
}

// Include names are appended to "/shaders/", so they have to be relative and use forward slashes.
// "lib/light.glsl" passes; "../light.glsl" and "/light.glsl" do not, and neither does "a..b",
// since two dots in a row are refused anywhere in the name.
bool safeIncludeName(const std::string& name)
{
    return name.find("..") == std::string::npos && name.find('\\') == std::string::npos &&
           (name.empty() || name[0] != '/');
}

}  // namespace

// self is a shared pointer to this builder's address. Change callbacks hold only a weak pointer to
// it, so they can tell whether the builder still exists without keeping it alive.
GlShaderBuilder::GlShaderBuilder(GLRasterizer& owner, ky::RefNoCount<Filesystem> fs, std::string path)
    : owner(&owner), path(std::move(path)), fs(fs.get()), self(std::make_shared<GlShaderBuilder*>(this))
{
    owner.shaderCreated(this);
}

GlShaderBuilder::~GlShaderBuilder()
{
    // Expiring the token first turns a change callback that runs afterwards into a no-op. The GL
    // shader is handed to the rasterizer for later deletion instead of being deleted here. After
    // detach there is no owner and no shader name, so both steps drop out.
    self.reset();
    vorl::release(watcher);
    if (owner) {
        owner->shaderDestroyed(this);
        if (glShader != 0)
            owner->deleteShaderLater(glShader);
    }
}

// Deletes the GL shader at once, unlike the destructor, so it must run on the GL thread. Zeroing
// the name and the owner keeps the destructor from deleting the shader or unregistering a second
// time.
void GlShaderBuilder::detach()
{
    if (owner && glShader != 0)
        owner->glFunctions().glDeleteShader(glShader);
    glShader = 0;
    owner = nullptr;
    vorl::release(watcher);
}

// The last entry fills the gap, so the order of programs is not kept. A program that is not in the
// list is ignored.
void GlShaderBuilder::removeProgram(GlHalShaderProgram* program)
{
    auto it = std::find(programs.begin(), programs.end(), program);
    if (it != programs.end()) {
        *it = programs.back();
        programs.pop_back();
    }
}

// Reads the main file, collects its include directives, and only then assembles source. A failure
// on the way leaves the previous source in place, though name has already changed. Only the main
// file is searched for directives, so an include inside an included file is passed on to GL as it
// stands.
bool GlShaderBuilder::loadSource(const std::string& loadName)
{
    name = loadName;
    if (!owner)
        return false;
    std::string full = "/shaders/" + name;
    std::weak_ptr<GlShaderBuilder*> token = self;
    // The watcher has to exist before the first open, because it is passed to the open of the main
    // file and of each include; an edit to an include matters as much as one to the main file.
    vorl::watch(
        watcher,
        [token] {
            if (auto alive = token.lock())
                (*alive)->onSourceChanged();
        },
        owner->mainQueue());
    std::string main;
    if (!readWhole(*fs, full, watcher.get(), kMaxShaderFile, true, main))
        return false;

    struct Directive {
        std::string include;
        size_t hash;
        size_t closing;
    };
    std::vector<Directive> directives;
    std::map<std::string, std::string> includes;
    int64_t expanded = int64_t(main.size());
    // The search is plain text, so a directive inside a comment is expanded as well. Each one is
    // remembered by the offset of its hash and of its closing quote, which bound the text that the
    // include replaces.
    for (size_t at = 0;;) {
        size_t hash = main.find("#include", at);
        if (hash == std::string::npos)
            break;
        size_t open = main.find('"', hash);
        if (open == std::string::npos)
            return false;
        size_t closing = main.find('"', open + 1);
        if (closing == std::string::npos)
            return false;
        std::string include = main.substr(open + 1, closing - open - 1);
        if (!safeIncludeName(include)) {
            KY_LOG(Error) << "Shader " << name << ": include \"" << include << "\" refused";
            return false;
        }
        // A file included twice is read once, but its size is added to expanded each time because
        // its text is inserted each time.
        auto it = includes.find(include);
        if (it == includes.end()) {
            std::string text;
            if (!readWhole(*fs, "/shaders/" + include, watcher.get(), kMaxShaderInclude, false, text))
                return false;
            // The "#line" that follows an include must start on a line of its own, so text without
            // a final newline gets one. The empty check comes first because back() needs at least
            // one character.
            if (text.empty() || text.back() != '\n')
                text += "\r\n";
            it = includes.emplace(include, std::move(text)).first;
        }
        // The 40 bytes leave room for the two "#line" directives written around the include.
        expanded += int64_t(it->second.size()) + 40;
        if (expanded > kMaxExpandedShader) {
            KY_LOG(Error) << "Shader " << name << ": expanded source over " << kMaxExpandedShader << " bytes";
            return false;
        }
        directives.push_back({include, hash, closing});
        at = closing + 1;
    }

    source.clear();
    source.reserve(size_t(expanded));
    size_t cursor = 0;
    int64_t line = 1;
    int32_t k = 1;
    for (const Directive& d : directives) {
        source.append(main, cursor, d.hash - cursor);
        line += std::count(main.begin() + std::ptrdiff_t(cursor), main.begin() + std::ptrdiff_t(d.hash), '\n');
        source += "#line 1 " + std::to_string(k) + "\r\n";
        source += includes[d.include];
        source += "#line " + std::to_string(line) + " 0\r\n";
        cursor = d.closing + 1;
        ++k;
    }
    source.append(main, cursor, std::string::npos);
    return true;
}

// Needs the GL context, since it creates and compiles the shader directly. loadSource fails
// without an owner, so owner is set once it has succeeded. After a compile error the shader name
// is still held, and the destructor or detach frees it.
bool GlShaderBuilder::build(const std::string& loadName)
{
    if (!loadSource(loadName)) {
        KY_LOG(Info) << "Failed to load shader file: " << loadName;
        return false;
    }
    const GLEntryPoints& gl = owner->glFunctions();
    glShader = gl.glCreateShader(shaderType());
    const GLchar* text = source.c_str();
    GLint length = GLint(source.size());
    gl.glShaderSource(glShader, 1, &text, &length);
    gl.glCompileShader(glShader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(glShader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        failed = false;
        return true;
    }
    GLint logLength = 0;
    gl.glGetShaderiv(glShader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
        std::string log(size_t(logLength), '\0');
        gl.glGetShaderInfoLog(glShader, logLength, nullptr, log.data());
        // The reported length includes the terminating zero, so the string is cut at the first
        // zero before it is logged.
        log.resize(std::strlen(log.c_str()));
        KY_LOG(Error) << "Error compiling shader " << shaderName() << ":\n" << source << log;
    } else {
        KY_LOG(Error) << "Error compiling shader " << shaderName() << ":\n???" << source;
    }
    return false;
}

void GlShaderBuilder::onSourceChanged()
{
    if (!owner)
        return;
    if (failed) {
        // Not in use: the factory builds the path again at its next request.
        changedSinceFailure = true;
        return;
    }
    owner->requestShaderReload(this);
}

// Matches the whole name, case included: "a_TexCoord" is set 0 and "a_TexCoord1" set 1. An unknown
// name still writes both outputs, as SemanticUnknown and 0, so a caller may ignore the result as
// link does.
bool attributeSemantic(const std::string& glslName, int32_t& semantic, int32_t& index)
{
    static const struct {
        const char* name;
        int32_t semantic;
        int32_t index;
    } kNames[] = {
        {"a_Position", SemanticPosition, 0}, {"a_Normal", SemanticNormal, 0},   {"a_Tangent", SemanticTangent, 0},
        {"a_Binormal", SemanticBinormal, 0}, {"a_Color", SemanticColor, 0},     {"a_TexCoord", SemanticTexCoord, 0},
        {"a_TexCoord1", SemanticTexCoord, 1}, {"a_TexCoord2", SemanticTexCoord, 2},
        {"a_TexCoord3", SemanticTexCoord, 3}, {"a_TexCoord4", SemanticTexCoord, 4},
        {"a_TexCoord5", SemanticTexCoord, 5}, {"a_TexCoord6", SemanticTexCoord, 6},
        {"a_TexCoord7", SemanticTexCoord, 7}, {"a_Weights", SemanticWeights, 0},
        {"a_Bones", SemanticBones, 0},       {"a_FColor", SemanticFloatColor, 0},
        {"a_FColor1", SemanticFloatColor, 1},
    };
    for (const auto& n : kNames)
        if (glslName == n.name) {
            semantic = n.semantic;
            index = n.index;
            return true;
        }
    semantic = SemanticUnknown;
    index = 0;
    return false;
}

// GL reports an array uniform by its first element, so "u_Bones[0]" becomes "Bones", the name
// under which the table and the registry know it. The size test keeps n.size() - 3 from wrapping
// around on short names.
std::string uniformParameterName(const std::string& glslName)
{
    std::string n = glslName.rfind("u_", 0) == 0 ? glslName.substr(2) : glslName;
    if (n.size() > 2 && n.compare(n.size() - 3, 3, "[0]") == 0)
        n.resize(n.size() - 3);
    return n;
}

// The answer has three effects in link: the uniform counts against the unit limit, it gets a
// texture unit, and it therefore goes to the texture block instead of the parameter block.
bool isSamplerType(GLenum type)
{
    switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_INT_SAMPLER_1D:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D:
    case GL_INT_SAMPLER_CUBE:
    case GL_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_1D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER: return true;
    default: return false;
    }
}

namespace {

// The vertex layout uses only the count from here; the component type it gives to GL comes from
// the mesh. A type outside the list is described as four floats.
void attributeType(GLenum type, int32_t& component, int32_t& count)
{
    switch (type) {
    case GL_FLOAT: component = ComponentFloat; count = 1; return;
    case GL_FLOAT_VEC2: component = ComponentFloat; count = 2; return;
    case GL_FLOAT_VEC3: component = ComponentFloat; count = 3; return;
    case GL_FLOAT_VEC4: component = ComponentFloat; count = 4; return;
    case GL_INT: component = ComponentInt32; count = 1; return;
    case GL_INT_VEC2: component = ComponentInt32; count = 2; return;
    case GL_INT_VEC3: component = ComponentInt32; count = 3; return;
    case GL_INT_VEC4: component = ComponentInt32; count = 4; return;
    case GL_UNSIGNED_INT: component = ComponentUInt32; count = 1; return;
    case GL_UNSIGNED_INT_VEC2: component = ComponentUInt32; count = 2; return;
    case GL_UNSIGNED_INT_VEC3: component = ComponentUInt32; count = 3; return;
    case GL_UNSIGNED_INT_VEC4: component = ComponentUInt32; count = 4; return;
    default: component = ComponentFloat; count = 4; return;
    }
}

}  // namespace

// --- parameter block ---

namespace {

// A block's item table, indexed by registry index up to the largest the
// program's uniforms (samplers or the others) use, and its active list in
// the uniforms' name order. Values set before are lost.
template <class Item>
void buildBlockItems(ShaderParameterRegistry& registry, const std::map<std::string, ShaderUniform>& uniforms,
                     bool samplers, std::vector<Item>& items, std::vector<Item*>& active)
{
    items.clear();
    active.clear();
    int32_t largest = 0;
    std::vector<std::pair<int32_t, const ShaderUniform*>> used;
    for (const auto& [n, u] : uniforms)
        if ((u.textureUnit != -1) == samplers) {
            int32_t index = registry.getIndex(n);
            largest = std::max(largest, index);
            used.emplace_back(index, &u);
        }
    // The table gets its final size before pointers into it are taken; resizing it later would
    // leave active dangling. If the uniforms have indices 3 and 7, there are 8 items, of which 6
    // have no uniform and count as unused. Even without uniforms there is one item, as largest
    // starts at 0.
    items.resize(size_t(largest) + 1);
    for (const auto& [index, u] : used)
        items[size_t(index)].uniform = u;
    for (const auto& [index, u] : used)
        active.push_back(&items[size_t(index)]);
}

}  // namespace

GlHalParameterBlock::~GlHalParameterBlock()
{
    if (owner)
        owner->forgetObject(this);
}

void GlHalParameterBlock::build(const std::map<std::string, ShaderUniform>& uniforms)
{
    buildBlockItems(owner->getShaderParameterRegistry(), uniforms, false, items, active);
}

// Returns a slot for any index inside the table, even one the program does not use; uses also
// checks for the uniform.
const GlHalParameterBlock::Item* GlHalParameterBlock::item(int32_t index) const
{
    return index >= 0 && size_t(index) < items.size() ? &items[size_t(index)] : nullptr;
}

bool GlHalParameterBlock::uses(int32_t index) const
{
    const Item* it = item(index);
    return it && it->uniform;
}

// The gate for all setters: an index the program has no uniform for gives null, and the setter
// then does nothing. Callers can therefore offer the same parameters to every program.
GlHalParameterBlock::Item* GlHalParameterBlock::settable(int32_t index)
{
    if (index < 0 || size_t(index) >= items.size() || !items[size_t(index)].uniform)
        return nullptr;
    return &items[size_t(index)];
}

// The first setter to reach an item fixes its kind, which decides the GL call in apply. A later
// setter of another type stores its values but does not change the kind.
void GlHalParameterBlock::setMatrix4(int32_t index, const float* m16)
{
    Item* it = settable(index);
    if (!it)
        return;
    if (it->kind == KindUnset)
        it->kind = KindMatrix4;
    it->floats.assign(m16, m16 + 16);
    if (owner)
        owner->invalidateState(5);
}

void GlHalParameterBlock::setMatrix4Array(int32_t index, const float* m16s, int32_t count)
{
    Item* it = settable(index);
    if (!it)
        return;
    if (it->kind == KindUnset)
        it->kind = KindMatrix4Array;
    // No more matrices than the uniform has: GL would reject the whole call.
    int32_t n = std::clamp(count, 0, std::max(it->uniform->arraySize, 1));
    // A count of zero or less leaves the list empty; apply then sends nothing and GL keeps the
    // uniform's earlier value. A count of 80 for a uniform of 64 matrices stores 64, which is 1024
    // floats.
    it->floats.assign(m16s, m16s + size_t(n) * 16);
    if (owner)
        owner->invalidateState(5);
}

void GlHalParameterBlock::setMatrix3(int32_t index, const float* m9)
{
    Item* it = settable(index);
    if (!it)
        return;
    if (it->kind == KindUnset)
        it->kind = KindMatrix3;
    it->floats.assign(m9, m9 + 9);
    if (owner)
        owner->invalidateState(5);
}

void GlHalParameterBlock::setInt4(int32_t index, const int32_t* v4)
{
    Item* it = settable(index);
    if (!it)
        return;
    // The width comes from the uniform's GL type, not from the caller. For a type outside these
    // four the kind stays unset, and apply sends nothing for it.
    if (it->kind == KindUnset) {
        switch (it->uniform->glType) {
        case GL_INT: it->kind = KindInt; break;
        case GL_INT_VEC2: it->kind = KindIVec2; break;
        case GL_INT_VEC3: it->kind = KindIVec3; break;
        case GL_INT_VEC4: it->kind = KindIVec4; break;
        default: break;
        }
    }
    // Copies the full array whatever the uniform's width, so v4 must point to four values even for
    // a single int. setFloat4 has the same rule.
    std::memcpy(it->ints, v4, sizeof it->ints);
    if (owner)
        owner->invalidateState(5);
}

void GlHalParameterBlock::setFloat4(int32_t index, const float* v4)
{
    Item* it = settable(index);
    if (!it)
        return;
    if (it->kind == KindUnset) {
        switch (it->uniform->glType) {
        case GL_FLOAT: it->kind = KindFloat; break;
        case GL_FLOAT_VEC2: it->kind = KindVec2; break;
        case GL_FLOAT_VEC3: it->kind = KindVec3; break;
        case GL_FLOAT_VEC4: it->kind = KindVec4; break;
        default: break;
        }
    }
    it->floats.assign(v4, v4 + 4);
    if (owner)
        owner->invalidateState(5);
}

// glUniform calls write to the program in use, so GlHalShaderProgram::apply has to come first.
// Every active item is sent each time, without comparing it with what GL already holds.
void GlHalParameterBlock::apply()
{
    if (!owner)
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    for (const Item* it : active) {
        GLint loc = it->uniform->location;
        const float* f = it->floats.data();
        const int32_t* i = it->ints;
        switch (it->kind) {
        case KindFloat: gl.glUniform1f(loc, f[0]); break;
        case KindVec2: gl.glUniform2f(loc, f[0], f[1]); break;
        case KindVec3: gl.glUniform3f(loc, f[0], f[1], f[2]); break;
        case KindVec4: gl.glUniform4f(loc, f[0], f[1], f[2], f[3]); break;
        case KindInt: gl.glUniform1i(loc, i[0]); break;
        case KindIVec2: gl.glUniform2i(loc, i[0], i[1]); break;
        case KindIVec3: gl.glUniform3i(loc, i[0], i[1], i[2]); break;
        case KindIVec4: gl.glUniform4i(loc, i[0], i[1], i[2], i[3]); break;
        case KindMatrix4:
            // The kind stays from the first setter while the floats come from the latest, so they
            // may be the 4 of a setFloat4. GL would read 16 here, hence the size check.
            if (it->floats.size() == 16)
                gl.glUniformMatrix4fv(loc, 1, GL_FALSE, f);
            break;
        case KindMatrix4Array:
            if (!it->floats.empty())
                gl.glUniformMatrix4fv(loc, GLsizei(it->floats.size() / 16), GL_FALSE, f);
            break;
        case KindMatrix3:
            if (it->floats.size() == 9)
                gl.glUniformMatrix3fv(loc, 1, GL_FALSE, f);
            break;
        default: break;
        }
    }
}

// --- texture block ---

GlHalTextureBlock::GlHalTextureBlock(GLRasterizer& owner, GlHalParameterBlock& parameters)
    : owner(&owner), parameters(&parameters)
{
    owner.textureBlockCreated(this);
}

GlHalTextureBlock::~GlHalTextureBlock()
{
    if (owner) {
        owner->textureBlockDestroyed(this);
        owner->forgetObject(this);
    }
}

void GlHalTextureBlock::detach()
{
    owner = nullptr;
}

void GlHalTextureBlock::build(const std::map<std::string, ShaderUniform>& uniforms)
{
    buildBlockItems(owner->getShaderParameterRegistry(), uniforms, true, items, active);
}

bool GlHalTextureBlock::uses(int32_t index) const
{
    return index >= 0 && size_t(index) < items.size() && items[size_t(index)].uniform;
}

// The block keeps a plain address and no reference, which is why forget has to be called when the
// object goes away. kind tells what the address is: 0 a texture, 1 a texture buffer, 2 nothing.
void GlHalTextureBlock::setTexture(int32_t index, Texture* texture)
{
    if (index < 0 || size_t(index) >= items.size() || !items[size_t(index)].uniform)
        return;
    Item& it = items[size_t(index)];
    if (it.object == texture && it.kind == 0)
        return;
    it.object = texture;
    it.kind = 0;
    // Fills the sampler's companion "_size" uniform. A 256 by 128 texture gives 256, 128,
    // 0.00390625 and 0.0078125; no texture gives four ones. It is written only when the texture
    // changes, as the same one returns early above.
    if (it.uniform->sizeParameterIndex != -1) {
        float size[4] = {1, 1, 1, 1};
        if (texture) {
            float w = float(texture->width()), h = float(texture->height());
            size[0] = w;
            size[1] = h;
            size[2] = 1 / w;
            size[3] = 1 / h;
        }
        parameters->setFloat4(it.uniform->sizeParameterIndex, size);
    }
    if (owner)
        owner->invalidateState(6);
}

// Works like setTexture but leaves the "_size" parameter as it was.
void GlHalTextureBlock::setTextureBuffer(int32_t index, TextureBuffer* buffer)
{
    if (index < 0 || size_t(index) >= items.size() || !items[size_t(index)].uniform)
        return;
    Item& it = items[size_t(index)];
    if (it.object == buffer && it.kind == 1)
        return;
    it.object = buffer;
    it.kind = 1;
    if (owner)
        owner->invalidateState(6);
}

// Addresses are compared as void pointers, so object must be the same Texture or TextureBuffer
// base pointer that was set; another base of the same object can have a different address. Kind 2
// makes apply skip the unit, and lets a later setTexture with null through, since it no longer
// matches kind 0.
void GlHalTextureBlock::forget(const void* object)
{
    for (Item& it : items)
        if (it.object == object) {
            it.object = nullptr;
            it.kind = 2;
        }
}

// Kind 0 with a null address is still passed on, so setting no texture reaches the rasterizer. A
// forgotten item is skipped and leaves its unit as it is.
void GlHalTextureBlock::apply()
{
    if (!owner)
        return;
    for (const Item* it : active) {
        int32_t unit = it->uniform->textureUnit;
        if (unit < 0)
            continue;
        if (it->kind == 0)
            owner->setTexture(unit, static_cast<Texture*>(const_cast<void*>(it->object)), true);
        else if (it->kind == 1)
            owner->setTextureBuffer(unit, static_cast<TextureBuffer*>(const_cast<void*>(it->object)), true);
    }
}

// --- vertex layout ---

GlHalVertexLayout::~GlHalVertexLayout()
{
    if (owner)
        owner->forgetObject(this);
}

namespace {

// One bound vertex stream. Without elements it offers no attributes, and without a buffer apply
// passes over it.
struct Source {
    int32_t format = -1;
    const std::vector<ShaderAttribute>* elements = nullptr;
    int32_t stride = 0;
    GLVertexBuffer* buffer = nullptr;
};

// A wrapped source takes precedence and is then the only stream. Otherwise the result follows the
// order of the bound sources, and a source that is no mesh buffer still takes a place, because
// bindings refer to streams by position.
std::vector<Source> boundSources(GLRasterizer& rasterizer)
{
    std::vector<Source> out;
    auto from = [](int32_t format, const std::vector<ShaderAttribute>& elements, VertexBuffer* storage) {
        Source s;
        s.format = format;
        s.elements = &elements;
        s.stride = vertexFormatStride(format);
        s.buffer = dynamic_cast<GLVertexBuffer*>(storage);
        return s;
    };
    if (auto* wrapped = dynamic_cast<RasMeshWrappedVertexBuffer*>(rasterizer.boundWrappedSource())) {
        out.push_back(from(wrapped->format(), wrapped->attributes(), wrapped->rasterizerBuffer()));
        return out;
    }
    for (VertexBuffer* v : rasterizer.boundVertexSources()) {
        if (auto* mesh = dynamic_cast<RasMeshVertexBuffer*>(v))
            out.push_back(from(mesh->format(), mesh->attributes(), mesh->rasterizerBuffer()));
        else
            out.push_back(Source{});  // not a mesh buffer: no elements
    }
    return out;
}

// The type indexes the table directly, so the table must keep the order of the component
// constants; a value out of range is read as float. Normalising scales to the type's range: an
// unsigned byte of 255 reaches the shader as 1.0, or as 255.0 without it.
void glComponentType(int32_t type, GLenum& glType, bool& normalised)
{
    static const GLenum kTypes[] = {GL_FLOAT,         GL_HALF_FLOAT,     GL_INT,
                                    GL_UNSIGNED_INT,  GL_SHORT,          GL_UNSIGNED_SHORT,
                                    GL_BYTE,          GL_UNSIGNED_BYTE,  GL_BYTE,
                                    GL_UNSIGNED_BYTE, GL_UNSIGNED_INT_10_10_10_2, GL_UNSIGNED_INT_10F_11F_11F_REV};
    if (type < 0 || type > ComponentPacked111110F)
        type = ComponentFloat;
    glType = kTypes[type];
    normalised = type == ComponentInt8Norm || type == ComponentUInt8Norm;
}

}  // namespace

// Matches the program's attributes with the elements of the bound streams and caches the result
// per list of formats. It has to run again after the bound sources change and before apply, which
// relies on the stream positions stored here.
void GlHalVertexLayout::select()
{
    if (!owner)
        return;
    std::vector<Source> sources = boundSources(*owner);
    if (sources.empty())
        return;  // keep the last choice
    // The order of formats is part of the key: {3, 7} and {7, 3} are separate entries, since each
    // binding stores the position of its stream.
    std::vector<int32_t> key;
    for (const Source& s : sources)
        key.push_back(s.format);
    auto it = layouts.find(key);
    if (it == layouts.end()) {
        std::vector<Binding> bindings;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!sources[i].elements)
                continue;
            for (const ShaderAttribute& a : attributes) {
                if (a.location == -1)
                    continue;
                // If two streams offer the same semantic and index, both get a binding. apply
                // walks the streams in order, so the later one is what GL ends up using.
                for (const ShaderAttribute& e : *sources[i].elements) {
                    if (e.semantic != a.semantic || e.semanticIndex != a.semanticIndex || e.location == -1)
                        continue;
                    Binding b{};
                    b.location = GLuint(a.location);
                    b.componentCount = a.componentCount;
                    glComponentType(e.componentType, b.glType, b.normalised);
                    // In a mesh's element, location is the byte offset within the vertex, whereas
                    // in the program's attribute it is the GL location. In both, -1 means absent.
                    b.offset = e.location;
                    b.stride = sources[i].stride;
                    b.source = i;
                    bindings.push_back(b);
                }
            }
        }
        it = layouts.emplace(std::move(key), std::move(bindings)).first;
    }
    chosen = &it->second;
}

// Looks up the bound streams afresh, since the cached bindings hold formats and positions but no
// buffers. Meshes that share a format list can thus share one entry.
void GlHalVertexLayout::apply()
{
    if (!owner || !chosen)
        return;
    std::vector<Source> sources = boundSources(*owner);
    if (sources.empty())
        return;
    const GLEntryPoints& gl = owner->glFunctions();
    uint64_t& enabled = owner->enabledAttributes();
    uint64_t now = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].buffer)
            continue;
        bool bound = false;
        for (const Binding& b : *chosen) {
            // The enabled set is a 64-bit mask, so higher locations cannot be tracked and are
            // passed over.
            if (b.source != i || b.location >= 64)
                continue;
            // glVertexAttribPointer captures the array buffer bound at that moment, so the
            // stream's buffer is bound before its first pointer is set. A stream that no attribute
            // uses is not uploaded here.
            if (!bound) {
                sources[i].buffer->upload();  // binds it as the array buffer
                bound = true;
            }
            if (!(enabled & (1ull << b.location)))
                gl.glEnableVertexAttribArray(b.location);
            gl.glVertexAttribPointer(b.location, b.componentCount, b.glType, b.normalised ? GL_TRUE : GL_FALSE,
                                     b.stride, reinterpret_cast<const void*>(intptr_t(b.offset)));
            now |= 1ull << b.location;
        }
    }
    // Arrays left on by an earlier layout are turned off, as GL would go on fetching from their
    // old buffers. If locations 0, 1 and 3 were enabled and only 0 and 1 are used now, 3 is
    // disabled. The mask belongs to the rasterizer, so it carries over to the next layout.
    for (GLuint l = 0; l < 64; ++l)
        if ((enabled & (1ull << l)) && !(now & (1ull << l)))
            gl.glDisableVertexAttribArray(l);
    enabled = now;
}

// --- program ---

GlHalShaderProgram::GlHalShaderProgram(GLRasterizer& owner) : owner(&owner)
{
    owner.programCreated(this);
}

GlHalShaderProgram::~GlHalShaderProgram()
{
    // The shaders keep plain pointers to their programs, so this one has to be taken out of both
    // lists before it goes.
    if (vs)
        vs->removeProgram(this);
    if (ps)
        ps->removeProgram(this);
    if (owner) {
        owner->programDestroyed(this);
        owner->forgetObject(this);
        if (glProgram != 0)
            owner->deleteProgramLater(glProgram);
    }
    // The texture block holds a plain pointer to the parameter block, so it is released first.
    textures = nullptr;
    parameters = nullptr;
    layout = nullptr;
}

// Deletes the program at once, so it must run on the GL thread. The layout and both blocks have
// their own owner pointers and are detached along with it.
void GlHalShaderProgram::detach()
{
    if (owner && glProgram != 0)
        owner->glFunctions().glDeleteProgram(glProgram);
    glProgram = 0;
    owner = nullptr;
    if (layout)
        layout->detach();
    if (parameters)
        parameters->detach();
    if (textures)
        textures->detach();
}

// Takes the stripped name, "Color" for "u_Color". The pointer is good until the next successful
// link clears the table.
const ShaderUniform* GlHalShaderProgram::uniform(const std::string& name) const
{
    auto it = uniformTable.find(name);
    return it == uniformTable.end() ? nullptr : &it->second;
}

// Needs an attached owner. The parameter block is made first because the texture block writes
// sizes into it. The program registers with both shaders even if the link then fails; the
// destructor or another init takes it out again.
bool GlHalShaderProgram::init(ky::Ref<GlHalVertexShader> vertex, ky::Ref<GlHalPixelShader> pixel)
{
    if (vs)
        vs->removeProgram(this);
    if (ps)
        ps->removeProgram(this);
    vs = std::move(vertex);
    ps = std::move(pixel);
    parameters = new GlHalParameterBlock(*owner);
    textures = new GlHalTextureBlock(*owner, *parameters);
    if (vs)
        vs->addProgram(this);
    if (ps)
        ps->addProgram(this);
    return link();
}

// Everything that can fail happens on a new GL program, before any member is touched. A failed
// relink therefore leaves the earlier program, its tables and its layout in use.
bool GlHalShaderProgram::link()
{
    if (!owner || !vs || !ps || vs->glName() == 0 || ps->glName() == 0)
        return false;
    const GLEntryPoints& gl = owner->glFunctions();
    GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vs->glName());
    gl.glAttachShader(program, ps->glName());
    gl.glLinkProgram(program);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        KY_LOG(Info) << "Failed to link shader program: vertex shader " << vs->shaderName() << " and pixel shader "
                     << ps->shaderName();
        char log[2048] = {};
        gl.glGetProgramInfoLog(program, GLsizei(sizeof log), nullptr, log);
        KY_LOG(Info) << log;
        gl.glDeleteProgram(program);
        return false;
    }

    // Every sampler needs a unit of its own.
    GLint uniformCount = 0, samplerLimit = 0;
    gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    gl.glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &samplerLimit);
    // The limit is the smaller of the driver's and kTextureUnits; a driver answer of zero or less
    // counts as kTextureUnits.
    samplerLimit = std::min<GLint>(samplerLimit > 0 ? samplerLimit : RasterizerImpl::kTextureUnits,
                                   RasterizerImpl::kTextureUnits);
    int32_t samplers = 0;
    for (GLint i = 0; i < uniformCount; ++i) {
        char nameBuffer[256] = {};
        GLint size = 0;
        GLenum type = 0;
        gl.glGetActiveUniform(program, GLuint(i), GLsizei(sizeof nameBuffer), nullptr, &size, &type, nameBuffer);
        if (isSamplerType(type))
            ++samplers;
    }
    if (samplers > samplerLimit) {
        KY_LOG(Error) << "Failed to link shader program: vertex shader " << vs->shaderName() << " and pixel shader "
                      << ps->shaderName() << " use " << samplers << " samplers, more than the " << samplerLimit
                      << " texture units";
        gl.glDeleteProgram(program);
        return false;
    }

    // From here on the link has succeeded and the old state is replaced. The old program is handed
    // over for later deletion; on a first link there is none.
    if (glProgram != 0)
        owner->deleteProgramLater(glProgram);
    glProgram = program;

    GLint attributeCount = 0;
    gl.glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributeCount);
    // The sampler units below are set with glUniform1i, which writes to the program in use.
    gl.glUseProgram(program);
    attributeList.clear();
    for (GLint i = 0; i < attributeCount; ++i) {
        char nameBuffer[256] = {};
        GLint size = 0;
        GLenum type = 0;
        gl.glGetActiveAttrib(program, GLuint(i), GLsizei(sizeof nameBuffer - 1), nullptr, &size, &type, nameBuffer);
        std::string n = nameBuffer;
        // Built-in inputs such as gl_VertexID are not fed from vertex buffers.
        if (n.rfind("gl_", 0) == 0)
            continue;
        ShaderAttribute a;
        a.name = n;
        attributeSemantic(n, a.semantic, a.semanticIndex);
        attributeType(type, a.componentType, a.componentCount);
        a.location = gl.glGetAttribLocation(program, nameBuffer);
        attributeList.push_back(std::move(a));
    }
    // A new link can move the attribute locations, so the layout is made anew instead of keeping
    // bindings cached for the old ones.
    layout = new GlHalVertexLayout(*owner, attributeList);

    // The blocks' items point into this table. Until both are rebuilt below they hold pointers to
    // removed entries, so nothing may return or set a value in between.
    uniformTable.clear();
    nextTextureUnit = 0;
    for (GLint i = 0; i < uniformCount; ++i) {
        char nameBuffer[256] = {};
        GLint size = 0;
        GLenum type = 0;
        gl.glGetActiveUniform(program, GLuint(i), GLsizei(sizeof nameBuffer - 1), nullptr, &size, &type, nameBuffer);
        GLint location = gl.glGetUniformLocation(program, nameBuffer);
        int32_t unit = -1;
        if (isSamplerType(type)) {
            // Units are handed out in the order GL lists the samplers: if uniforms 1 and 4 are
            // samplers, they get units 0 and 1. The program keeps these values, so setting them
            // once per link is enough.
            unit = nextTextureUnit++;
            gl.glUniform1i(location, unit);
        }
        ShaderUniform u;
        u.name = uniformParameterName(nameBuffer);
        u.location = location;
        u.arraySize = size;
        u.glType = type;
        u.textureUnit = unit;
        uniformTable[u.name] = u;
    }
    ShaderParameterRegistry& registry = owner->getShaderParameterRegistry();
    // Runs after the table is complete, because GL may list "u_Base_size" after "u_Base". With
    // both present, the sampler "Base" stores the registry index of "Base_size", which setTexture
    // then fills.
    for (auto& [n, u] : uniformTable) {
        if (u.textureUnit == -1)
            continue;
        if (uniformTable.count(n + "_size"))
            u.sizeParameterIndex = registry.getIndex(n + "_size");
    }
    parameters->build(uniformTable);
    textures->build(uniformTable);
    // The link made the program current behind the state cache.
    owner->invalidateState(4);
    return true;
}

// Has to precede the parameter block's apply. It sends the program each time; after detach it does
// nothing.
void GlHalShaderProgram::apply()
{
    if (owner)
        owner->glFunctions().glUseProgram(glProgram);
}

}  // namespace vorl::ras
