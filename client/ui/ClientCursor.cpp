/*
 * Turns a cursor name into pixels and hands them to the platform. A text becomes a record through
 * intern, setCursor asks image for that record's picture, and image has load read, check and
 * decode the file unless the cache already holds it. Records stay through a reload and are
 * compared by address, while pictures are dropped. A name that fails to load is logged and yields
 * the shared empty image.
 */
#include "client/ui/ClientCursor.h"

#include <cctype>
#include <functional>
#include <memory>

#include "client/ui/StbImage.h"
#include "ky/Log.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"

namespace client {

namespace {

const ClientCursor::Name* emptyName()
{
    // Both are static, so the record's pointer to its text stays valid and each caller gets the
    // same address.
    static const std::string text;
    static const ClientCursor::Name name{&text, std::hash<std::string>()(text)};
    return &name;
}

// Without '/' and '.' a name cannot lead the path out of the icons folder: "a/../b" fails at its
// slash. The cast is needed because isalnum is undefined for negative char values.
bool isCursorName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

ClientCursorImpl::ClientCursorImpl(vorl::Platform& platform) : platform(platform)
{
    defaultCursor = intern("cursor");
    current = emptyName();
    setCursor(defaultCursor);
}

std::string ClientCursorImpl::cursorPath(const std::string& name) { return "/ui/main/shared/img/icons/" + name + ".png"; }

const ClientCursor::Name* ClientCursorImpl::intern(const std::string& text)
{
    if (text.empty())
        return emptyName();
    auto found = names.find(text);
    if (found != names.end())
        return found->second.get();
    auto name = std::make_unique<Name>();
    const Name* out = name.get();
    // The record points at the map's own key, so it can be filled only after emplace. Neither
    // moves when the table grows: unordered_map keeps its nodes in place and the record sits
    // behind a unique_ptr.
    auto placed = names.emplace(text, std::move(name)).first;
    placed->second->text = &placed->first;
    placed->second->hash = std::hash<std::string>()(text);
    return out;
}

const ClientCursor::Image& ClientCursorImpl::currentImage()
{
    auto found = cache.find(current);
    return found == cache.end() ? emptyImage : found->second;
}

bool ClientCursorImpl::decodeCursor(const uint8_t* bytes, size_t size, Image& out, std::string& why)
{
    int w = 0, h = 0, channels = 0;
    if (size == 0 || size > kMaxFileBytes || !stbimage::info(bytes, size, w, h, channels)) {
        why = "not a PNG image";
        return false;
    }
    // Checked before decoding, so an oversized image is turned down before its pixels are
    // unpacked; out is written only on success.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        why = "an image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels, above " +
              std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide);
        return false;
    }
    std::vector<uint8_t> pixels;
    if (!stbimage::decodeRgba(bytes, size, pixels, w, h)) {
        why = "a PNG image that does not decode";
        return false;
    }
    out.pixels = std::move(pixels);
    out.width = w;
    out.height = h;
    return true;
}

bool ClientCursorImpl::load(const Name* name)
{
    if (cache.count(name))
        return true;
    const std::string& text = *name->text;
    if (!isCursorName(text))
        return false;
    std::unique_ptr<vorl::File> file;
    try {
        file = platform.getFilesystem()->open(cursorPath(text), nullptr);
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file)
        return false;
    int64_t size = -1;
    try {
        size = file->size();
    } catch (const std::exception&) {
    }
    // A size call that threw leaves -1 and ends here too, without the message about the limit.
    if (size <= 0 || uint64_t(size) > kMaxFileBytes) {
        if (size > 0)
            KY_LOG(Error) << "Cursor file " << cursorPath(text) << " holds " << size << " bytes, above " << kMaxFileBytes;
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int64_t got = 0;
    try {
        got = file->read(bytes.data(), size);
    } catch (const std::exception&) {
        got = -1;
    }
    if (got != size)
        return false;
    Image decoded;
    std::string why;
    if (!decodeCursor(bytes.data(), bytes.size(), decoded, why)) {
        KY_LOG(Error) << "Cursor file " << cursorPath(text) << ": " << why;
        return false;
    }
    cache[name] = std::move(decoded);
    return true;
}

const ClientCursor::Image& ClientCursorImpl::image(const Name* name)
{
    if (!name)
        name = emptyName();
    // A failed name is not cached: its next use reads the file again.
    if (!load(name)) {
        KY_LOG(Error) << "Unable to load requested cursor '" << *name->text << "'";
        return emptyImage;
    }
    // After a successful load the entry exists, so this adds nothing; the reference holds until
    // reload clears the cache.
    return cache[name];
}

void ClientCursorImpl::setCursor(const Name* name)
{
    if (!name)
        name = emptyName();
    const Image& img = image(name);
    platform.setCursorImage(img.pixels.empty() ? nullptr : img.pixels.data(), img.width, img.height, 4,
                            img.width / 2, img.height / 2);
    // Kept even when the image failed, so reload tries the same name again.
    current = name;
}

void ClientCursorImpl::reload()
{
    cache.clear();
    const Name* remembered = current;
    current = emptyName();
    setCursor(remembered);
}

}  // namespace client
