/*
 * Turns a mod file bundle into mod descriptions and filtered packages, places their files in an
 * in-memory filesystem and later takes them out again. Loading checks the bundle's limits, then
 * reads each package's /modinfo.json and drops its refused entries. Mounting creates a second
 * object that shares the packages and records, under lowercased paths, what it placed and what was
 * there before. Unmounting, at the latest in that object's destructor, uses both records to bring
 * the earlier placements back.
 */
#include <stdexcept>
#include <string>
#include <utility>

#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollectionImpl.h"

namespace modutil {

namespace {

bool equalsNoCase(ky::StringRange a, ky::StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

// A peer decides how many entries fail: name the first few, count the rest,
// so that one bundle cannot flood the log.
class SkipLog {
public:
    static constexpr int kNamed = 16;

    // With 20 failures, 16 get their own line and this one reports the other 4. It runs on every
    // way out of the scope that owns the log, early returns included.
    ~SkipLog()
    {
        if (unnamed > 0)
            KY_LOG(Warn) << "... and " << unnamed << " more mod files skipped or mounted empty";
    }
    // True while lines may still name the file; counts the file either way.
    bool nameNext()
    {
        if (named == kNamed) {
            ++unnamed;
            return false;
        }
        ++named;
        return true;
    }
    void skip(const char* what, const std::string& path, const char* why)
    {
        if (nameNext())
            KY_LOG(Warn) << what << " mod file \"" << printableForLog(path) << "\": " << why;
    }

private:
    int named = 0;
    int unnamed = 0;
};

// The package without the entries a mod may not touch.
ModFileDataPackage withoutRefusedEntries(const ModFileDataPackage& package, SkipLog& skips)
{
    ModFileDataPackage kept;
    kept.entries.reserve(package.entries.size());
    for (const ModFileDataEntry& e : package.entries) {
        if (const char* why = modPathRefusal(e.fileName)) {
            skips.skip("Refusing", e.fileName, why);
            continue;
        }
        kept.entries.push_back(e);
    }
    return kept;
}

}  // namespace

// A null result makes the caller leave out this one package, while an exception from the parser is
// not caught here and makes it refuse the whole bundle.
std::shared_ptr<const ModInfo> loadRemoteModInfo(const ModFileDataPackage& package, ky::StringRange expectedContext)
{
    auto info = std::make_shared<ModInfo>();
    const ModFileDataEntry* file = nullptr;
    for (const ModFileDataEntry& e : package.entries) {
        if (equalsNoCase(e.fileName, "/modinfo.json")) {
            file = &e;
            break;
        }
    }
    // A package with no mod info, or an empty one, still loads: it gets a default ModInfo and
    // never reaches the context check.
    if (!file || file->fileBytes.empty())
        return info;

    std::vector<uint8_t> bytes;
    if (!readModFileContent(*file, bytes))
        KY_LOG(Error) << "LZ4_decompress_safe failed for " << printableForLog(file->fileName);
    ky::Json object = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (object.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "   : mod config requires a valid json object at the root";
        return nullptr;
    }
    if (!parseModInfo(object, *info))
        return nullptr;
    if (!equalsNoCase(info->context, expectedContext)) {
        KY_LOG(Info) << "    : skipping due to unsupported context; found \"" << printableForLog(info->context)
                     << "\", expected \"" << expectedContext << "\"";
        return nullptr;
    }
    KY_LOG(Info) << "Loaded remote mod : " << printableForLog(info->identifier);
    return info;
}

std::shared_ptr<LoadedRemoteModCollectionImpl> loadRemoteModCollection(const ModFileData& bundle,
                                                                       ky::StringRange expectedContext)
{
    if (const char* why = modBundleRefusal(bundle)) {
        KY_LOG(Error) << "Refusing mod file bundle: " << why;
        return nullptr;
    }
    ModInfos mods;
    ModPackages packages;
    // Shared by all packages, so the limit on named files holds for the whole bundle, not for each
    // package.
    SkipLog skips;
    for (const ModFileDataPackage& package : bundle.packages) {
        std::shared_ptr<const ModInfo> info;
        try {
            info = loadRemoteModInfo(package, expectedContext);
        } catch (const std::exception& e) {
            // Text that is not JSON at all: refuse the whole bundle rather
            // than guess which mods belong together.
            KY_LOG(Error) << "Refusing mod file bundle: /modinfo.json could not be read";
            KY_LOG(Error) << "    : " << printableForLog(e.what());
            return nullptr;
        }
        // Skipping before both push_backs keeps the two vectors in step: mods[i] describes
        // packages[i].
        if (!info)
            continue;
        mods.push_back(std::move(info));
        packages.push_back(withoutRefusedEntries(package, skips));
    }
    return std::make_shared<LoadedRemoteModCollectionImpl>(std::move(mods), std::move(packages));
}

ky::Json modInfosToJson(const ModInfos& mods)
{
    ky::Json out = ky::Json::makeArray();
    for (const auto& m : mods) {
        ky::Json o = ky::Json::makeObject();
        o.set("identifier", m->identifier);
        o.set("context", m->context);
        o.set("display_name", m->display_name);
        o.set("author", m->author);
        o.set("description", m->description);
        o.set("version", m->version);
        o.set("signature", m->signature);
        ky::Json deps = ky::Json::makeArray();
        for (const std::string& d : m->dependencies)
            deps.push_back(d);
        o.set("dependencies", deps);
        out.push_back(o);
    }
    return out;
}

// The packages move into shared, constant storage, so that each mounted collection can refer to
// the same file bytes without copying them and may outlive this object.
LoadedRemoteModCollectionImpl::LoadedRemoteModCollectionImpl(ModInfos mods, ModPackages packages)
    : mods(std::move(mods)), packages(std::make_shared<const ModPackages>(std::move(packages)))
{
}

ky::Json LoadedRemoteModCollectionImpl::toJson() const { return modInfosToJson(mods); }

std::shared_ptr<MountedRemoteModCollection> LoadedRemoteModCollectionImpl::mountToFilesystem(
    ky::Ref<vorl::MemoryFilesystem> fs) const
{
    auto mounted = std::make_shared<MountedRemoteModCollectionImpl>(mods, packages, fs);
    // Declared after the collection, so it unlocks first: the collection's destructor calls
    // unmount(), which takes this same mutex.
    std::lock_guard<std::mutex> guard(mounted->mutex);
    std::vector<uint8_t> bytes;
    SkipLog skips;
    // Last package first: the first package's file is placed last and wins.
    for (auto p = packages->rbegin(); p != packages->rend(); ++p) {
        for (const ModFileDataEntry& e : p->entries) {
            // Checked again here: a collection may be built without loading.
            if (const char* why = modPathRefusal(e.fileName)) {
                skips.skip("Refusing", e.fileName, why);
                continue;
            }
            // Names that differ only in case, such as "/ui/A.js" and "/ui/a.js", share one record.
            std::string key = ky::toLower(e.fileName);
            try {
                // Only the first touch of a path saves what was there. If two packages hold
                // "/ui/a.js", the second one handled finds the key in placed; saving again would
                // record the other package's file, and unmount() would bring that back instead of
                // the original.
                if (!mounted->placed.count(key) && !mounted->shadowed.count(key)) {
                    if (auto before = fs->memoryPlacement(e.fileName))
                        mounted->shadowed.emplace(key, std::move(*before));
                }
                if (e.isSuppress) {
                    fs->suppressFile(e.fileName);
                } else {
                    // A failed read leaves bytes empty, so the file is still mounted, without
                    // content. nameNext() is reached only on failure, so good files don't use up
                    // the named lines.
                    if (!readModFileContent(e, bytes) && skips.nameNext())
                        KY_LOG(Error) << "LZ4_decompress_safe failed for " << printableForLog(e.fileName);
                    fs->mountMemoryFile(e.fileName, bytes.data(), bytes.size());
                }
            } catch (const std::runtime_error& error) {
                skips.skip("Could not mount", e.fileName, error.what());
                continue;
            }
            // Reached only once the filesystem has accepted the entry. A path whose every attempt
            // threw stays out of placed, and unmount() leaves it alone even if shadowed has an
            // entry for it.
            mounted->placed.insert(std::move(key));
        }
    }
    // Until this is set, unmount() returns without doing anything.
    mounted->mounted = true;
    return mounted;
}

MountedRemoteModCollectionImpl::MountedRemoteModCollectionImpl(ModInfos mods,
                                                               std::shared_ptr<const ModPackages> packages,
                                                               ky::Ref<vorl::MemoryFilesystem> filesystem)
    : mods(std::move(mods)), packages(std::move(packages)), filesystem(std::move(filesystem))
{
}

// The files stay mounted no longer than the last reference to this object.
MountedRemoteModCollectionImpl::~MountedRemoteModCollectionImpl() { unmount(); }

ky::Json MountedRemoteModCollectionImpl::toJson() const { return modInfosToJson(mods); }

void MountedRemoteModCollectionImpl::unmount()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Makes a second call harmless, including the destructor's after an explicit unmount.
    if (!mounted)
        return;
    for (const std::string& path : placed) {
        filesystem->unmountMemoryFile(path);
        // No saved entry means that no earlier memory placement was found at mount time, so
        // removing the file is enough.
        auto before = shadowed.find(path);
        if (before == shadowed.end())
            continue;
        // Caught per path, so that one failed restore doesn't keep the remaining paths from being
        // removed and restored.
        try {
            if (before->second.suppressed)
                filesystem->suppressFile(path);
            else
                filesystem->mountMemoryFile(path, before->second.bytes->data(), before->second.bytes->size());
        } catch (const std::runtime_error& error) {
            KY_LOG(Error) << "Could not restore " << printableForLog(path) << ": " << error.what();
        }
    }
    placed.clear();
    shadowed.clear();
    mounted = false;
}

}  // namespace modutil
