// The "bundle" scheme: two files built in memory from the list in
// "/ui/boot.json", bundle://boot/boot.js and bundle://boot/boot.css, each the
// listed files one after another (each ended by a line feed), boot.js first
// holding one line that assigns every translated string of the locale:
//
//   // /ui/boot.json
//   {"i18n": {"fallbackLng": "en-US", "variable": "i18n_data", "root": "/ui/main/_i18n/locales"},
//    "js": ["/ui/main/shared/js/a.js", "~/ui/main/shared/js/optional.js"],
//    "css": ["/ui/main/shared/css/a.css"]}
//
// A leading "~" marks a file optional. Locale data is the strings of the
// fallback locale, the requested one and its language (de-DE: en-US, de-DE
// and de; nb-NO: en-US, nb-NO and NO), each merged from the ".json" files of
// <root>/<name>/ in name order. Each file carries an entity tag (the MD5 of
// its bytes) and the newest modification time of what went into it, so the
// kit's cache asks again cheaply (304). A change to any file a build read
// makes the next request build again.
//
// Locale names and the root are parts of paths: a name outside
// [A-Za-z0-9_-] and a root with a ".." segment or a backslash are refused
// (logged). A build that fails answers 404, logged, and is tried again at
// the next request.
//
// Threads: the main thread (reads, builds and the change callback).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/ui/FileHandlers.h"
#include "client/ui/Md5.h"
#include "ky/Json.h"
#include "ky/Ref.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
class ChangeWatcher;
class Filesystem;
class Platform;
}  // namespace vorl

namespace client {

// One bundle file: its bytes, their running digest and the newest time.
class ContentBundler {
public:
    static constexpr int64_t kMaxFileBytes = 64ll << 20;  // one appended file

    explicit ContentBundler(vorl::Filesystem& filesystem) : filesystem(filesystem) {}

    void reset(int64_t newestTime);
    // False (logged) when the file cannot be read.
    bool appendFile(const std::string& path, ky::RefNoCount<vorl::ChangeWatcher> watcher);
    void appendText(const std::string& text, bool lineFeed);
    void appendJson(const ky::Json& value);
    // Every element in order; false at the first required file that fails.
    bool appendFileList(const ky::Json& list, ky::RefNoCount<vorl::ChangeWatcher> watcher);

    const std::vector<uint8_t>& getBytes() const { return bytes; }
    const std::string& getEntityTag() const { return entityTag; }
    int64_t getNewestTime() const { return newestTime; }

private:
    void appended(size_t from);

    vorl::Filesystem& filesystem;
    int64_t newestTime = -1;
    std::vector<uint8_t> bytes;
    Md5 digest;
    std::string entityTag;
};

class BundleFileHandler : public CoherentUtilProtocol {
public:
    // The platform's filesystem and main thread queue.
    BundleFileHandler(vorl::Platform& platform, const std::string& locale);
    // The change callbacks run on `mainQueue`.
    BundleFileHandler(vorl::Filesystem& filesystem, ky::TaskQueue& mainQueue, const std::string& locale);
    ~BundleFileHandler() override;

    // Builds both files for the locale (which later rebuilds keep); throws
    // std::runtime_error when the configuration cannot be read.
    void buildBundle(std::string locale);
    bool serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince, const Request& request,
               Response& response) override;

    // The locale set (fallback first) for a requested locale.
    static std::vector<std::string> localeSet(const std::string& fallback, const std::string& locale);
    static bool isLocaleName(const std::string& name);

    // The next request builds again (the mounts changed).
    void markDirty() { dirty = true; }
    bool isDirty() const { return dirty; }
    const ContentBundler& getScript() const { return script; }
    const ContentBundler& getStyle() const { return style; }

private:
    ky::Json readLocales(const ky::Json& i18n, const std::string& locale, ky::RefNoCount<vorl::ChangeWatcher> watcher);

    vorl::Filesystem& filesystem;
    ky::TaskQueue& mainQueue;
    ky::Ref<vorl::ChangeWatcher> watcher;
    ContentBundler script, style;
    std::function<void()> rebuild;
    bool dirty = true;
};

}  // namespace client
