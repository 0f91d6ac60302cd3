/*
 * Joins the scripts and style sheets listed in /ui/boot.json into two files in memory, served as
 * boot/boot.js and boot/boot.css of the bundle protocol. A request first rebuilds both if the
 * dirty flag is set; the build puts the merged locale strings at the head of the script and then
 * appends the listed files. Each ContentBundler keeps its bytes with an MD5 entity tag and the
 * newest modification time, from which serve() answers cache checks. The files a build opens share
 * one ChangeWatcher, whose callback sets the flag again.
 */
#include "client/ui/BundleFileHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"

namespace client {

namespace {

// Compares the last extension of the file name with ext, which must be in lower case and include
// its dot. /a/en.JSON matches .json, but /a/.json does not: stripped of its leading dot the name
// is json, which has no extension.
bool hasExtensionNoCase(const std::string& path, const char* ext)
{
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Leading dots of the name do not start an extension.
    const size_t first = name.find_first_not_of('.');
    if (first == std::string::npos)
        return false;
    name = name.substr(first);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string e = name.substr(dot);
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return e == ext;
}

// True if the path has a backslash, a NUL or a segment of exactly two dots. Segments are compared
// whole, so /ui/../x is caught while /ui/a..b passes.
bool climbs(const std::string& path)
{
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (path.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0 &&
            (slash == std::string::npos ? path.size() - start : slash - start) == 2)
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

}  // namespace

// --- ContentBundler ----------------------------------------------------------

void ContentBundler::reset(int64_t newest)
{
    // A starting value that appendFile() raises to the time of a newer file; -1 serves as unknown,
    // as any real time replaces it.
    newestTime = newest;
    bytes.clear();
    digest = Md5();
    entityTag.clear();
}

// Hashes only the bytes added since `from`, so a long bundle is not hashed again for each file,
// and renews the tag. Every append must end here with the size from before it; bytes left out
// would change the content but not the tag.
void ContentBundler::appended(size_t from)
{
    digest.update(bytes.data() + from, bytes.size() - from);
    entityTag = md5DigestToHex(digest.finish());
}

// Appends the whole file or nothing: the digest is touched only after a full read. Failures are
// logged and returned as false, and the caller decides whether they matter.
bool ContentBundler::appendFile(const std::string& path, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    std::unique_ptr<vorl::File> file;
    try {
        // A refused path leaves file null and so ends in the same message as a missing one.
        if (!climbs(path))
            file = filesystem.open(path, watcher);
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file) {
        KY_LOG(Error) << "ContentBundler::appendFile Unable to find path: " << path;
        return false;
    }
    // A failed query of size or time becomes -1, which the range check below refuses just as it
    // does a file that is too large.
    int64_t size = -1;
    try {
        size = file->size();
        newestTime = std::max(newestTime, file->modificationTime());
    } catch (const std::exception&) {
        size = -1;
    }
    if (size < 0 || size > kMaxFileBytes) {
        KY_LOG(Error) << "ContentBundler::appendFile " << path << " cannot be read whole (" << size << " bytes)";
        return false;
    }
    const size_t from = bytes.size();
    bytes.resize(from + size_t(size));
    int64_t got = 0;
    try {
        got = size > 0 ? file->read(bytes.data() + from, size) : 0;
    } catch (const std::exception&) {
        got = -1;
    }
    if (got != size) {
        // Without this cut, a short read would leave the zeros that resize() added in the bundle.
        bytes.resize(from);
        KY_LOG(Error) << "ContentBundler::appendFile " << path << ": " << got << " of " << size << " bytes read";
        return false;
    }
    // Keeps files apart: a script ending in a line comment without a line feed would otherwise
    // swallow the first line of the next. It goes in before appended() so that the tag covers it.
    bytes.push_back('\n');
    appended(from);
    return true;
}

void ContentBundler::appendText(const std::string& text, bool lineFeed)
{
    const size_t from = bytes.size();
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (lineFeed)
        bytes.push_back('\n');
    appended(from);
}

void ContentBundler::appendJson(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    // No line feed, because buildBundle() ends the statement with a semicolon on the same line.
    appendText(out.str(), false);
}

// Appends the files in list order and stops at the first required one that fails. What was
// appended before it stays in the buffer, so false has to mean a failed build. A leading ~ marks
// an optional file: ~/ui/a.js is opened as /ui/a.js and passed over if that fails.
bool ContentBundler::appendFileList(const ky::Json& list, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    for (uint64_t i = 0; i < list.size(); ++i) {
        std::string path = list.at(i).toString("null");
        const bool optional = !path.empty() && path[0] == '~';
        if (optional)
            path.erase(0, 1);
        if (!appendFile(path, watcher) && !optional)
            return false;
    }
    return true;
}

// --- BundleFileHandler -------------------------------------------------------

BundleFileHandler::BundleFileHandler(vorl::Platform& platform, const std::string& locale)
    : BundleFileHandler(*platform.getFilesystem(), platform.getMainThreadQueue(), locale)
{
}

BundleFileHandler::BundleFileHandler(vorl::Filesystem& filesystem, ky::TaskQueue& mainQueue, const std::string& locale)
    : CoherentUtilProtocol("bundle"), filesystem(filesystem), mainQueue(mainQueue), script(filesystem),
      style(filesystem)
{
    // Nothing is read yet: the locale is kept in this function, which serve() calls when the
    // bundle is dirty.
    rebuild = [this, locale] { buildBundle(locale); };
}

BundleFileHandler::~BundleFileHandler()
{
    // The watcher's callback writes to this object, so it must not run once the handler is gone.
    // The pointer is null if no build ever started.
    if (watcher)
        watcher->cancel();
}

// Accepts 1 to 64 characters. Neither a dot nor a slash passes, so a name that readLocales() joins
// to the root stays a single folder below it.
bool BundleFileHandler::isLocaleName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// Lists the locale folders to read, without duplicates: the fallback, the full locale, then its
// language. With the fallback en-US, de-DE gives en-US, de-DE, de; nb-NO gives en-US, nb-NO, NO;
// and en-US gives en-US, en. A locale without a hyphen adds no language entry.
std::vector<std::string> BundleFileHandler::localeSet(const std::string& fallback, const std::string& locale)
{
    std::vector<std::string> set{fallback};
    if (locale != fallback)
        set.push_back(locale);
    const std::vector<std::string> parts = ky::split(locale, '-');
    if (parts.size() >= 2) {
        // Norwegian's language is in its region: nb-NO and nn-NO read "NO".
        const std::string extra = parts[1] == "NO" || parts[1] == "no" ? parts[1] : parts[0];
        if (std::find(set.begin(), set.end(), extra) == set.end())
            set.push_back(extra);
    }
    return set;
}

// Returns the locale's name and, under "strings", one merged object for each name of localeSet().
// The fallback is held to more than the others: a refused name or a file that does not open throws
// for it, but is only logged and skipped for another locale. A file that opens but cannot be read
// or parsed is skipped for both.
ky::Json BundleFileHandler::readLocales(const ky::Json& i18n, const std::string& locale,
                                        ky::RefNoCount<vorl::ChangeWatcher> fileWatcher)
{
    const std::string fallback = i18n.get("fallbackLng").toString("en-US");
    const std::string root = i18n.get("root").toString("/ui/main/_i18n/locales");
    if (climbs(root)) {
        KY_LOG(Error) << "The locale root " << root << " of /ui/boot.json leaves the content";
        throw std::runtime_error("Unable to read locale files.");
    }
    ky::Json strings = ky::Json::makeObject();
    for (const std::string& name : localeSet(fallback, locale)) {
        if (!isLocaleName(name)) {
            KY_LOG(Error) << "Locale name \"" << name << "\" refused: only letters, digits, '_' and '-'";
            if (name == fallback)
                throw std::runtime_error("Unable to read locale files.");
            continue;
        }
        const std::string directory = root + (root.empty() || root.back() != '/' ? "/" : "") + name;
        std::vector<std::string> files;
        try {
            filesystem.listPaths(directory, files, 0);
        } catch (const std::exception&) {
            // A folder that cannot be listed counts as empty, so its locale still gets an object,
            // with no strings in it.
            files.clear();
        }
        // Name order: a listing's own order is the system's, and the later
        // file's member wins.
        std::sort(files.begin(), files.end());
        ky::Json merged = ky::Json::makeObject();
        for (const std::string& path : files) {
            if (!hasExtensionNoCase(path, ".json"))
                continue;
            std::unique_ptr<vorl::File> file;
            try {
                file = filesystem.open(path, fileWatcher);
            } catch (const std::exception&) {
                file.reset();
            }
            if (!file) {
                KY_LOG(Error) << "Unable to open " << path;
                if (name == fallback)
                    throw std::runtime_error("Unable to read locale files.");
                continue;
            }
            ky::Json value;
            try {
                const int64_t size = file->size();
                // Checked before the string is allocated, since a negative size turned into size_t
                // would ask for an enormous one.
                if (size < 0 || size > ContentBundler::kMaxFileBytes)
                    throw std::runtime_error("too large");
                std::string text(size_t(size), '\0');
                if (file->read(text.data(), size) != size)
                    throw std::runtime_error("short read");
                value = ky::Json::parse(text);
            } catch (const std::exception&) {
                KY_LOG(Error) << "Unable to parse locale file: " << path;
                continue;
            }
            if (value.type() != ky::Json::TYPE_Object)
                continue;
            // The merge is one level deep: a nested object replaces an earlier one of the same key
            // whole and is not joined with it.
            for (auto m = value.object_begin(); m != value.object_end(); ++m)
                merged.set(m->first, m->second);
        }
        strings.set(name, merged);
    }
    ky::Json data = ky::Json::makeObject();
    data.set("locale", locale);
    data.set("strings", strings);
    return data;
}

void BundleFileHandler::buildBundle(std::string locale)
{
    // By value: the rebuild function that may be running now is replaced.
    rebuild = [this, locale] { buildBundle(locale); };
    // The old watcher would go on reporting files that the new bundle may no longer list.
    if (watcher)
        watcher->cancel();
    // The callback only sets the flag and leaves the work to the next request, so several changes
    // in a row cost one rebuild.
    watcher = new vorl::ChangeWatcher([this] { dirty = true; }, mainQueue);
    KY_LOG(Info) << "Caching boot.js & boot.css";
    int64_t bootTime = -1;
    try {
        bootTime = filesystem.modificationTime("/ui/boot.json");
    } catch (const std::exception&) {
        bootTime = -1;
    }
    // Both bundles start from the time of boot.json, since an edit there can change either one
    // without touching a listed file.
    script.reset(bootTime);
    style.reset(bootTime);
    std::unique_ptr<vorl::File> file;
    try {
        file = filesystem.open("/ui/boot.json", watcher.get());
    } catch (const std::exception&) {
        file.reset();
    }
    if (!file)
        throw std::runtime_error("Unable to open /ui/boot.json");
    const int64_t size = file->size();
    if (size < 0 || size > ContentBundler::kMaxFileBytes)
        throw std::runtime_error("Unable to open /ui/boot.json");
    std::string text(size_t(size), '\0');
    if (file->read(text.data(), size) != size)
        throw std::runtime_error("Unable to open /ui/boot.json");
    const ky::Json root = ky::Json::parse(text);
    if (root.type() != ky::Json::TYPE_Object)
        throw std::runtime_error("Expected object as root element of /ui/boot.json");
    if (root.has("i18n")) {
        const ky::Json i18n = root.get("i18n");
        const ky::Json data = readLocales(i18n, locale, watcher.get());
        std::string variable = i18n.get("variable").toString("i18n_data");
        // The variable's name becomes script: an identifier, nothing more.
        bool identifier = !variable.empty() && !std::isdigit(static_cast<unsigned char>(variable[0]));
        // So $t and i18n_data pass, while 2x fails on its first character and a-b on its hyphen.
        for (char c : variable)
            identifier = identifier && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
        if (!identifier) {
            KY_LOG(Error) << "The i18n variable of /ui/boot.json is no script name; i18n_data instead";
            variable = "i18n_data";
        }
        // The strings become one var statement ahead of the listed scripts, which can therefore
        // use them while they load.
        script.appendText("var " + variable + " = ", false);
        script.appendJson(data);
        script.appendText(";", true);
    }
    // A section that is absent is no error and adds nothing; a required file that fails ends the
    // build.
    if (root.has("js") && !script.appendFileList(root.get("js"), watcher.get()))
        throw std::runtime_error("Unable to read files from boot.json for JS section");
    if (root.has("css") && !style.appendFileList(root.get("css"), watcher.get()))
        throw std::runtime_error("Unable to read files from boot.json for CSS section");
    // Cleared last, because a failure above throws past this line: after a failed rebuild in
    // serve() the flag is still set and the next request tries again.
    dirty = false;
}

// Returns false only where the cache check lets the answer go without a body; every other outcome,
// errors included, returns true.
bool BundleFileHandler::serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince,
                              const Request&, Response& response)
{
    const SplitUrl split = splitUrl(url);
    const std::string path = split.authority + split.path;
    if (dirty) {
        try {
            rebuild();
        } catch (const std::exception& e) {
            KY_LOG(Error) << "The boot bundle could not be built for " << url << ": " << e.what();
            respondNotFound(response);
            return true;
        }
    }
    const ContentBundler* bundler = path == "boot/boot.js" ? &script : path == "boot/boot.css" ? &style : nullptr;
    if (!bundler) {
        respondNotFound(response);
        return true;
    }
    // The call stands before the flag so that the headers are set in either case; with the
    // operands swapped, neverNotModified would skip it.
    if (setCacheHeaders(response, requestTag, bundler->getEntityTag(), neverNotModified ? -1 : ifModifiedSince,
                        bundler->getNewestTime(), false) &&
        !neverNotModified)
        return false;
    // The browser applies a style sheet of another origin only with its type.
    setContentType(response, split);
    const std::vector<uint8_t>& bytes = bundler->getBytes();
    uint8_t* body = response.bodyBuffer(bytes.size());
    // A null buffer is an error only when there is something to write; an empty bundle goes on and
    // finishes normally.
    if (!body && !bytes.empty()) {
        response.setStatus(500);
        response.fail();
        return true;
    }
    // memcpy() must not be given a null pointer, even for zero bytes.
    if (!bytes.empty())
        std::memcpy(body, bytes.data(), bytes.size());
    response.finish();
    return true;
}

}  // namespace client
