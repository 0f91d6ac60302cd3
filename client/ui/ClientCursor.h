// The mouse cursor: a colour image chosen by name. The client game makes one
// ClientCursorImpl at start-up; the client view picks names from its command
// mode and what lies under the pointer, the UI bridge the default one over
// the panels. Each name's image is "/ui/main/shared/img/icons/<name>.png"
// of the mounted content, decoded once and kept until reload (which the game
// runs whenever the mounts change), so a mod's file replaces the stock one.
//
// Names are interned: two names are equal exactly when they are the same
// record of one cursor's table, and the empty text is one shared record.
// The hot spot is the image's centre.
//
// Bounds: a cursor file above 1 MiB, an image above 256 x 256 pixels and a
// name outside [A-Za-z0-9_-] are refused like a missing file (logged, the
// platform's cursor stays); a failed name is tried again on its next use.
//
// Threads: the main thread; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorl {
class Platform;
}

namespace client {

class ClientCursor {
public:
    struct Name {
        const std::string* text = nullptr;  // in the table
        uint64_t hash = 0;                  // std::hash of the text
    };
    // Rows top to bottom of R, G, B, A bytes.
    struct Image {
        std::vector<uint8_t> pixels;
        int32_t width = 0;
        int32_t height = 0;
    };

    static constexpr int32_t kMaxSide = 256;        // pixels
    static constexpr uint64_t kMaxFileBytes = 1 << 20;

    virtual ~ClientCursor() = default;
    virtual const Name* defaultName() const = 0;
    virtual const Name* currentName() const = 0;
    virtual const Image& currentImage() = 0;
    virtual const Name* intern(const std::string& text) = 0;
    // Loaded when needed; the empty image when it cannot be had (logged).
    virtual const Image& image(const Name* name) = 0;
    virtual void setCursor(const Name* name) = 0;
    // Forgets every image and sets the current name's again.
    virtual void reload() = 0;
};

class ClientCursorImpl : public ClientCursor {
public:
    // Shows the default cursor ("cursor") at once.
    explicit ClientCursorImpl(vorl::Platform& platform);

    const Name* defaultName() const override { return defaultCursor; }
    const Name* currentName() const override { return current; }
    const Image& currentImage() override;
    const Name* intern(const std::string& text) override;
    const Image& image(const Name* name) override;
    void setCursor(const Name* name) override;
    void reload() override;

    // "/ui/main/shared/img/icons/" + name + ".png".
    static std::string cursorPath(const std::string& name);
    // Decodes a PNG into RGBA; false (with the reason) for anything else or
    // for more than kMaxSide pixels a side.
    static bool decodeCursor(const uint8_t* bytes, size_t size, Image& out, std::string& why);
    size_t cachedImages() const { return cache.size(); }

private:
    struct NameHash {
        size_t operator()(const Name* n) const { return size_t(n->hash); }
    };
    bool load(const Name* name);

    vorl::Platform& platform;
    std::unordered_map<std::string, std::unique_ptr<Name>> names;
    const Name* defaultCursor = nullptr;
    Image emptyImage;
    std::unordered_map<const Name*, Image, NameHash> cache;
    const Name* current = nullptr;
};

}  // namespace client
