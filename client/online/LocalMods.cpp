/*
 * Finds mods in local folders, decides their mount order, and turns the ordered ones either into
 * redirects in the client's filesystem or into packages that can be sent. Loading fills a list of
 * mods and, from the JSON list file, a separate list of indices into it; mounting and packing both
 * walk those indices, so a mod without an index is known but has no effect. Loading must therefore
 * come first. Problems with a single mod or file are logged and passed over, so one bad folder
 * does not stop the others.
 */
#include "client/online/LocalMods.h"

#include <lz4.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <unordered_map>

#include "ky/Log.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/DirEntry.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollectionImpl.h"

namespace modutil {

namespace {

// With equal lengths, a prefix match is a whole match: "Client" equals "client", but "client2"
// does not.
bool sameContext(ky::StringRange a, ky::StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

// Adds a slash only when the folder does not end in a separator, so "/mods/a" and "/mods/a/" both
// give "/mods/a/modinfo.json". An empty folder gives a path from the root.
std::string joinVirtual(const std::string& folder, const char* name)
{
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        return folder + name;
    return folder + "/" + name;
}

// The whole file, or false when it cannot be opened or read whole.
bool readWhole(vorl::Filesystem& fs, const std::string& path, std::string& out)
{
    std::unique_ptr<vorl::File> file = fs.open(path, nullptr);
    if (!file)
        return false;
    const int64_t size = file->size();
    // Tested before the cast below, which would turn a negative size into a huge allocation.
    if (size < 0)
        return false;
    out.assign(size_t(size), '\0');
    // An empty file succeeds without a read. After a short read the text holds unfilled zero
    // bytes, so callers use it only when the result is true.
    return size == 0 || file->read(out.data(), size) == size;
}

// Both callers run this inside a try block, so text that makes the parser throw is logged there
// and does not end the loading.
ky::Json readJson(const std::string& text)
{
    std::istringstream in(text);
    return ky::Json::read(in);
}

}  // namespace

// Returns null for a folder that gives no usable mod: the info file is unreadable or invalid, the
// mod is switched off, or its context differs from the expected one. The caller just moves on to
// the next folder.
std::shared_ptr<const ModInfo> loadLocalModInfo(vorl::Filesystem& fs, const std::string& folder,
                                                ky::StringRange expectedContext)
{
    // The last path component, used only in log messages: "/client_mods/foo" is reported as "foo".
    const size_t cut = folder.find_last_of("/\\:");
    const std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
    std::string text;
    if (!readWhole(fs, joinVirtual(folder, "modinfo.json"), text)) {
        KY_LOG(Error) << "Could not open modinfo.json file for " << name;
        return nullptr;
    }
    auto info = std::make_shared<ModInfo>();
    info->systemPath = folder;  // for a local mod: its folder's virtual path
    try {
        const ky::Json object = readJson(text);
        if (object.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "   : mod config requires a valid json object at the root";
            return nullptr;
        }
        // A mod without this key counts as enabled. When the key is there, only the boolean true
        // will do: false, the number 1 or the text "true" all drop the mod, without a log line.
        const ky::Json enabled = object.get("enabled");
        if (object.has("enabled") && !(enabled.type() == ky::Json::TYPE_Boolean && enabled.toBool(false)))
            return nullptr;
        if (!parseModInfo(object, *info))
            return nullptr;
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Failed to read modinfo.json file for " << name;
        KY_LOG(Error) << e.what();
        return nullptr;
    }
    if (!sameContext(info->context, expectedContext)) {
        KY_LOG(Info) << "    : skipping due to unsupported context; found \"" << printableForLog(info->context)
                     << "\", expected \"" << expectedContext << "\"";
        return nullptr;
    }
    return info;
}

MountedLocalModCollection::MountedLocalModCollection(ModInfos mods, std::vector<std::string> paths,
                                                     ky::Ref<vorl::Filesystem> fs)
    : mods(std::move(mods)), paths(std::move(paths)), filesystem(std::move(fs))
{
}

ky::Json MountedLocalModCollection::toJson() const { return modInfosToJson(mods); }

ky::Json LoadedLocalModCollection::toJson() const { return modInfosToJson(mods); }

// Never returns null. Whatever goes wrong with the list file, the mods found so far stay in the
// collection; what suffers is the mount order, which may be empty or cut short.
std::shared_ptr<LoadedLocalModCollection> LoadedLocalModCollection::load(vorl::Filesystem& fs,
                                                                         const std::vector<std::string>& searchPaths,
                                                                         const std::string& listPath,
                                                                         ky::StringRange context)
{
    auto c = std::make_shared<LoadedLocalModCollection>();
    // Maps an identifier to the index of the first mod that carries it.
    std::unordered_map<std::string, size_t> identifiers;
    // Sorting is done within one search path, and the paths keep the order given. A mod in an
    // earlier path thus comes first in load order and keeps its identifier against one in a later
    // path.
    for (const std::string& path : searchPaths) {
        c->searchPaths.push_back(path);
        std::vector<vorl::DirEntry> entries;
        if (!fs.list(path, entries, 0)) {
            KY_LOG(Info) << "LoadedLocalModCollection::loadLocalModCollection: Failed listDir call for \"" << path
                         << "\"; no mods will be loaded from this path";
            continue;
        }
        // By name: the order must not depend on the machine's listing.
        std::sort(entries.begin(), entries.end(),
                  [](const vorl::DirEntry& a, const vorl::DirEntry& b) { return a.path < b.path; });
        for (const vorl::DirEntry& e : entries) {
            if (e.kind != vorl::DirEntry::Directory)
                continue;
            std::shared_ptr<const ModInfo> info = loadLocalModInfo(fs, e.path, context);
            if (!info)
                continue;
            // Added before the identifier is checked, so the index stored below is the new last
            // one. A duplicate stays in the list, but the map keeps pointing to the first: with
            // identifiers a, b, a the map holds a = 0 and b = 1, and index 2 can never enter the
            // mount order.
            c->mods.push_back(info);
            if (!identifiers.emplace(info->identifier, c->mods.size() - 1).second)
                KY_LOG(Error) << "Cannot load mod " << e.path << " with identifier \"" << info->identifier
                              << "\", a mod with that identifier already exists";
        }
    }
    // Without mods there is nothing to order, so a missing list file is not worth a warning.
    if (identifiers.empty())
        return c;
    std::string text;
    if (!readWhole(fs, listPath, text)) {
        KY_LOG(Warn) << "LoadedLocalModCollection::loadLocalModCollection: Could not open " << listPath
                     << " file; mods will not be mounted";
        return c;
    }
    try {
        const ky::Json list = readJson(text);
        if (list.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "   : mod config requires a valid json object at the root";
            return c;
        }
        // Without an array here the mount order stays empty, and nothing is mounted or packed.
        const ky::Json order = list.get("mount_order");
        if (order.type() != ky::Json::TYPE_Array)
            return c;
        // One flag per mod, so that an index enters the mount order at most once, whether it is
        // listed twice or also covered by "*".
        std::vector<bool> placed(c->mods.size(), false);
        bool rest = false;
        for (uint64_t i = 0; i < order.size(); ++i) {
            const std::string id = order.at(i).toString("null");
            if (id == "*") {
                // Only remembered here and carried out after the loop, so the place of "*" in the
                // array does not matter: for mods a, b, c the order "*", "b" gives b, a, c.
                rest = true;
                continue;
            }
            auto found = identifiers.find(id);
            if (found == identifiers.end()) {
                KY_LOG(Warn) << "Could not find loaded mod with identifier \"" << id
                             << "\" listed in mod order array; skipping...";
            } else if (placed[found->second]) {
                KY_LOG(Warn) << "Mod with identifier \"" << id << "\" was already listed in mod order array; skipping...";
            } else {
                placed[found->second] = true;
                c->mountOrder.push_back(found->second);
            }
        }
        // The rest in load order (the first mod of each identifier).
        if (rest)
            for (size_t i = 0; i < c->mods.size(); ++i)
                if (!placed[i] && identifiers[c->mods[i]->identifier] == i) {
                    // Reached only by the first mod of an identifier, since the map holds that
                    // one's index; later duplicates fail the comparison above.
                    placed[i] = true;
                    c->mountOrder.push_back(i);
                }
    } catch (const std::exception& e) {
        // Indices added before the exception stay, so the mods listed ahead of the trouble are
        // still mounted.
        KY_LOG(Error) << "Failed to read " << listPath << " file; mod initialization may be non-deterministic";
        KY_LOG(Error) << e.what();
    }
    return c;
}

// Null means that the mounts were locked and nothing was changed. Otherwise a collection comes
// back, even an empty one. Mods are handled in mount order, which decides who wins when two hold
// the same file.
std::shared_ptr<MountedLocalModCollection> LoadedLocalModCollection::mountToFilesystem(ky::Ref<vorl::Filesystem> fs) const
{
    if (fs->isMountingLocked()) {
        KY_LOG(Error) << "LoadedLocalModCollectionImpl::mountToFilesystem: Provided filesystem object has its mounts "
                         "locked; cannot mount mod collection";
        return nullptr;
    }
    ModInfos mounted;
    for (size_t index : mountOrder) {
        if (index >= mods.size()) {
            KY_LOG(Error) << "LoadedLocalModCollectionImpl::mountToFilesystem: Out-of-bounds mod index in mount order "
                          << index << ", count is " << mods.size() << ", skipping.";
            continue;
        }
        const std::shared_ptr<const ModInfo>& mod = mods[index];
        // Added before its folder is listed, so a mod whose listing fails still appears in the
        // result, though it redirects no files.
        mounted.push_back(mod);
        const std::string& root = mod->systemPath;
        std::vector<vorl::DirEntry> files;
        if (!fs->list(root, files, 1)) {
            KY_LOG(Error) << "LoadedLocalModCollectionImpl::mountToFilesystem: Invalid system path " << root;
            continue;
        }
        for (const vorl::DirEntry& f : files) {
            // A path no longer than the root has no relative part; skipping it also keeps the look
            // at the first character below within the text.
            if (f.kind != vorl::DirEntry::File || f.path.size() <= root.size())
                continue;
            // For the root "/client_mods/foo", the file "/client_mods/foo/ui/a.js" becomes
            // "/ui/a.js". If the root ends in a slash, the cut takes that slash away and the next
            // step puts it back.
            std::string relative = f.path.substr(root.size());
            if (relative[0] != '/')
                relative.insert(relative.begin(), '/');
            // A later redirect of the same path replaces the earlier one:
            // later mods win.
            fs->redirect(f.path, relative);
        }
    }
    return std::make_shared<MountedLocalModCollection>(std::move(mounted), searchPaths, fs);
}

// Packs the mods of the mount order for sending, reading their files through the given filesystem.
// The limits on files and bytes span all mods together, so earlier mods are served first. A file
// that breaks a limit is left out by itself, and the rest of its mod is still packed.
std::shared_ptr<LoadedRemoteModCollectionImpl> LoadedLocalModCollection::makeRemoteModCollection(vorl::Filesystem& fs,
                                                                                                 bool compress) const
{
    static const char kWhere[] = "LoadedLocalModCollectionImpl::makeRemoteModCollection: ";
    ModInfos packed;
    ModPackages packages;
    // Counts the uncompressed sizes of the files read so far, over all mods; compression does not
    // make room for more.
    uint64_t bytes = 0;
    uint64_t files = 0;
    std::vector<uint8_t> scratch, packedScratch;
    for (size_t index : mountOrder) {
        if (index >= mods.size()) {
            KY_LOG(Error) << kWhere << "Out-of-bounds mod index in mount order " << index << ", count is "
                          << mods.size() << ", skipping.";
            continue;
        }
        // A copy without its closing separator, so that cutting it off a path leaves the leading
        // slash: "/server_mods/foo/" and "/server_mods/foo" both give "/a.json". The second copy
        // serves only to recognise a closing backslash as well.
        std::string root = mods[index]->systemPath;
        std::string slashed = root;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (!slashed.empty() && slashed.back() == '/')
            root.pop_back();
        std::vector<vorl::DirEntry> listing;
        if (!fs.list(root, listing, 1)) {
            KY_LOG(Error) << kWhere << "Failed listDir call for mod path \"" << root << "\"";
            // Skips both additions at the end of the loop, so the mod is missing from the
            // descriptions as well as from the packages.
            continue;
        }
        ModFileDataPackage package;
        for (const vorl::DirEntry& e : listing) {
            if (e.kind != vorl::DirEntry::File || e.path.size() <= root.size())
                continue;
            ModFileDataEntry entry;
            entry.fileName = e.path.substr(root.size());
            std::replace(entry.fileName.begin(), entry.fileName.end(), '\\', '/');
            // A file ending in ".hide" stands for the name before it: "/ui/a.js.hide" becomes an
            // entry "/ui/a.js" marked as suppressing, with no bytes read. The ending goes before
            // the path check, so the check sees the name that is sent.
            const bool suppress = entry.fileName.size() >= 5 &&
                                  entry.fileName.compare(entry.fileName.size() - 5, 5, ".hide") == 0;
            if (suppress)
                entry.fileName.resize(entry.fileName.size() - 5);
            // What the server would refuse is not sent.
            if (const char* why = modPathRefusal(entry.fileName)) {
                KY_LOG(Error) << kWhere << "Left out " << printableForLog(e.path) << ": " << why;
                continue;
            }
            // Refused paths were passed over before this and do not count. A file left out later
            // for its size has already used up its place.
            if (++files > kModBundleLimits.maxFiles) {
                KY_LOG(Error) << kWhere << "Left out " << e.path << ": the bundle holds " << kModBundleLimits.maxFiles
                              << " files already";
                continue;
            }
            entry.isSuppress = suppress;
            if (!suppress) {
                std::unique_ptr<vorl::File> file = fs.open(e.path, nullptr);
                if (!file) {
                    KY_LOG(Error) << kWhere << "Unable to open file " << e.path;
                } else {
                    const int64_t size = file->size();
                    // The entry keeps the size in 32 bits; without this test the cast below would
                    // cut it short.
                    if (size > int64_t(0xFFFFFFFFll)) {
                        KY_LOG(Error) << kWhere << "Left out " << e.path << ": " << size
                                      << " bytes, more than a bundle entry holds";
                        continue;
                    }
                    // Tested before reading, so a file that does not fit costs no read. Later,
                    // smaller files may still fit, as the loop goes on.
                    if (bytes + uint64_t(std::max<int64_t>(size, 0)) > kModBundleLimits.maxBytes) {
                        KY_LOG(Error) << kWhere << "Left out " << e.path << ": the bundle would exceed "
                                      << kModBundleLimits.maxBytes << " bytes";
                        continue;
                    }
                    // Read into one buffer reused across files; an entry keeps
                    // only the bytes it stores (a fresh 1 MiB buffer per file
                    // cost more in page faults than LZ4 did).
                    const size_t n = size_t(std::max<int64_t>(size, 0));
                    // The buffer only grows. After a larger file it still holds old bytes beyond
                    // n, so everything below works with the file's own size and not the buffer's.
                    if (scratch.size() < n)
                        scratch.resize(n);
                    // An empty file is not read: 0 bytes wanted and 0 got pass the comparison. A
                    // negative size also gives 0 here, differs, and is logged as incomplete.
                    const int64_t got = size > 0 ? file->read(scratch.data(), size) : 0;
                    if (got != size) {
                        KY_LOG(Error) << kWhere << "Incomplete read of file " << e.path << ", " << got << " of "
                                      << size << " bytes";
                    } else {
                        bytes += uint64_t(size);
                        entry.fileSize = uint32_t(size);
                        bool stored = false;
                        // The upper bound is LZ4's largest input size; beyond it the bound
                        // function returns 0. It also keeps the casts to int in range. Files of 9
                        // bytes or fewer are stored as they are.
                        if (compress && size > 9 && size <= 0x7E000000) {
                            // The worst-case size for data that does not shrink, 1019 for 1000
                            // bytes, so LZ4 does not run out of room.
                            const size_t bound = size_t(LZ4_compressBound(int(size)));
                            if (packedScratch.size() < bound)
                                packedScratch.resize(bound);
                            const int packedBytes =
                                LZ4_compress_default(reinterpret_cast<const char*>(scratch.data()),
                                                     reinterpret_cast<char*>(packedScratch.data()), int(size),
                                                     int(bound));
                            // LZ4 returns 0 on failure; the entry then stays unmarked and gets the
                            // raw bytes below. A packed result is kept even when it is no smaller
                            // than the file.
                            if (packedBytes > 0) {
                                entry.fileBytes.assign(packedScratch.begin(), packedScratch.begin() + packedBytes);
                                entry.isCompressed = true;
                                stored = true;
                            } else {
                                KY_LOG(Error) << "LZ4_compress failed for " << entry.fileName;
                            }
                        }
                        if (!stored)
                            entry.fileBytes.assign(scratch.begin(), scratch.begin() + ptrdiff_t(n));
                    }
                }
            }
            package.entries.push_back(std::move(entry));
        }
        // A mod goes with its package, so that description i stays package i.
        packed.push_back(mods[index]);
        packages.push_back(std::move(package));
    }
    return std::make_shared<LoadedRemoteModCollectionImpl>(std::move(packed), std::move(packages));
}

}  // namespace modutil
