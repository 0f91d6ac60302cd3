// What the client mounts where: the content directories of one content set,
// the mod folders and the download folder, the interface's memory files and
// zip overlays on top, and the boot settings that choose the content.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/ui/BundleFileHandler.h"
#include "client/ui/ClientCursor.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/UIBridge.h"
#include "client/game/StartupTables.h"
#include "client/game/TaskQueueStall.h"
#include "vorl/threads/ThreadPool.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/SpecialDir.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/platform/Platform.h"
#include "vorl/resources/SpecLib.h"

namespace co = clientoptions;

namespace client {

namespace {

// The stock media folder: the install directory's "media", beside the
// programs' folders, which both programs mount at "/". Empty when the
// program's place is unknown.
std::string resourceDirectory()
{
    const std::string parent = ky::executableParentDirectory();
    return parent.empty() ? std::string() : ky::joinNativePath(parent, "media");
}

// "/" + root unless it begins with "/" already; the empty root is "/".
std::string zipMountRoot(const std::string& root)
{
    // "ui/main" becomes "/ui/main". zipMounts keeps the root as the caller gave it, so this is
    // applied both at the first mount and at each replay.
    return !root.empty() && root[0] == '/' ? root : "/" + root;
}

// The text as JSON; a text that is no JSON is logged with the operation's
// name and reads as null.
ky::Json parseLogged(const std::string& text, const char* operation)
{
    // Both callers reject null by its type, so a broken text is logged twice, once here and once
    // there, and the call returns false.
    try {
        return ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << operation << ": invalid JSON: " << e.what();
        return ky::Json();
    }
}

}  // namespace

// Takes one object, or an array of them, that maps paths to contents: {"/a.js": "text", "/b.js":
// false} mounts the first file and suppresses the second. The result is false only when there is
// no memory filesystem or the outer value has the wrong type; skipped items and members are logged
// and still leave it true.
bool ClientGame::fileMountMemoryFiles(const std::string& json)
{
    vorl::MemoryFilesystem* memoryFs = platform->getFilesystem()->asMemoryFilesystem();
    if (!memoryFs) {
        KY_LOG(Error) << "ClientGame::fileMountMemoryFiles: Platform Filesystem is not a MemoryFilesystem; memory files "
                         "are not supported";
        return false;
    }
    const ky::Json value = parseLogged(json, "ClientGame::fileMountMemoryFiles");
    // A single object is treated as an array of one, so the loop below serves both forms. Objects
    // are applied in array order.
    std::vector<ky::Json> objects;
    if (value.type() == ky::Json::TYPE_Array) {
        for (uint64_t i = 0; i < value.size(); ++i) {
            if (value.at(i).type() == ky::Json::TYPE_Object)
                objects.push_back(value.at(i));
            else
                KY_LOG(Error) << "ClientGame::fileMountMemoryFiles: Array item must be an object";
        }
    } else if (value.type() == ky::Json::TYPE_Object) {
        objects.push_back(value);
    } else {
        KY_LOG(Error) << "ClientGame::fileMountMemoryFiles: Argument must be an object or array of objects";
        return false;
    }
    for (const ky::Json& object : objects) {
        for (auto member = object.object_begin(); member != object.object_end(); ++member) {
            const std::string& path = member->first;
            const ky::Json& file = member->second;
            try {
                if (file.type() == ky::Json::TYPE_String) {
                    const std::string bytes = file.toString();
                    // The size goes along with the pointer, so a zero byte inside the contents
                    // does not mark their end.
                    memoryFs->mountMemoryFile(path, bytes.data(), bytes.size());
                } else if (file.type() == ky::Json::TYPE_Boolean && !file.toBool()) {
                    memoryFs->suppressFile(path);
                } else {
                    KY_LOG(Error) << "ClientGame::fileMountMemoryFiles: File item value must be a string (for file "
                                     "contents) or false (to suppress the file)";
                }
            } catch (const std::exception& e) {
                // A path the memory layer refuses (empty, a directory, under
                // "/nomod/"): that member only is skipped.
                KY_LOG(Error) << "ClientGame::fileMountMemoryFiles: skipped " << path << ": " << e.what();
            }
        }
    }
    // Sent once after the whole batch, so the interface does not reload for each file.
    notifyMountsChanged();
    return true;
}

void ClientGame::fileUnmountAllMemoryFiles()
{
    vorl::MemoryFilesystem* memoryFs = platform->getFilesystem()->asMemoryFilesystem();
    if (!memoryFs) {
        KY_LOG(Error) << "ClientGame::fileUnmountAllMemoryFiles: Platform Filesystem is not a MemoryFilesystem; memory "
                         "files are not supported";
        return;
    }
    memoryFs->unmountAllMemoryFiles();
    // The zip list has to be emptied together with the mounts, or the next mountContent would
    // bring the zips back through replayZipMounts.
    zipMounts.clear();
    notifyMountsChanged();
}

// Mounts one zip and records it in zipMounts for mountContent to replay after it has unmounted
// everything. A failed mount is not recorded. Callers that mount several zips pass notify as false
// and call notifyMountsChanged themselves at the end.
bool ClientGame::fileMountZipFile(const std::string& zipPath, const std::string& root, bool notify)
{
    vorl::MemoryFilesystem* memoryFs = platform->getFilesystem()->asMemoryFilesystem();
    if (!memoryFs) {
        KY_LOG(Error) << "ClientGame::fileMountZipFile: Platform Filesystem is not a MemoryFilesystem; zip files are "
                         "not supported";
        return false;
    }
    if (!memoryFs->mountZip(zipPath, zipMountRoot(root)))
        return false;
    // A pair that is mounted again moves to the end of the list instead of appearing twice, so the
    // replay follows the order of the latest mounts: A, B, A leaves B, A.
    std::erase(zipMounts, std::make_pair(zipPath, root));
    zipMounts.emplace_back(zipPath, root);
    if (notify)
        notifyMountsChanged();
    return true;
}

// Mounts each item in turn and carries on past bad ones. False means that at least one item
// failed, or that the argument was no array; the items that succeeded stay mounted and recorded.
bool ClientGame::zipMountMany(const std::string& json)
{
    const ky::Json list = parseLogged(json, "ClientGame::zipMountMany");
    if (list.type() != ky::Json::TYPE_Array) {
        KY_LOG(Error) << "ClientGame::zipMountMany: Argument must be an array of objects";
        return false;
    }
    bool result = true;
    for (uint64_t i = 0; i < list.size(); ++i) {
        const ky::Json item = list.at(i);
        if (item.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "ClientGame::zipMountMany: Array item must be an object";
            result = false;
            continue;
        }
        // A member that is not a string reads as empty and is then refused by the checks below.
        const std::string path = item.get("path").type() == ky::Json::TYPE_String ? item.get("path").toString() : "";
        const std::string root = item.get("root").type() == ky::Json::TYPE_String ? item.get("root").toString() : "";
        if (path.empty()) {
            KY_LOG(Error) << "ClientGame::zipMountMany: path cannot be empty";
            result = false;
        } else if (root.empty()) {
            KY_LOG(Error) << "ClientGame::zipMountMany: root cannot be empty";
            result = false;
        } else if (!fileMountZipFile(path, root, false)) {
            result = false;
        }
    }
    // Needed even when result is false, since other items of the batch may have been mounted.
    notifyMountsChanged();
    return result;
}

// Reads the whole archive into memory through the platform's filesystem and lists its entries as a
// JSON array. Every failure gives an empty string, which a caller can tell from the empty array of
// an archive without entries.
std::string ClientGame::zipCatalog(const std::string& zipPath)
{
    try {
        std::unique_ptr<vorl::File> file = platform->getFilesystem()->open(zipPath, nullptr);
        if (!file)
            return {};
        const int64_t size = file->size();
        // An archive larger than a zip overlay may be is not read either.
        if (size < 22 || size > vorl::MemoryFilesystemImpl::kMaxZipMountBytes)
            return {};
        std::string data(size_t(size), '\0');
        // A short read counts as a failure, so libzip is never given a partly filled buffer.
        if (file->read(data.data(), size) != size)
            return {};
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer. The source reads straight from data, which
        // must therefore stay alive and unchanged until the archive is discarded.
        zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            return {};
        }
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (!archive) {
            // A failed open leaves the source with the caller, who must free it. After a
            // successful open it belongs to the archive, and freeing it here as well would be a
            // double free.
            zip_source_free(source);
            return {};
        }
        ky::Json entries = ky::Json::makeArray();
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            // An entry that cannot be examined or has no name is left out, so the array may be
            // shorter than count and its positions are not zip indices.
            if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
                continue;
            ky::Json entry = ky::Json::makeObject();
            entry.set("name", stat.name);
            // Entries of zero or unknown size, such as directories, carry neither "size" nor
            // "crc32". When the size is known but the checksum is not, "crc32" is 0. A double
            // holds any 32-bit checksum exactly.
            if ((stat.valid & ZIP_STAT_SIZE) && stat.size != 0) {
                entry.set("size", double(stat.size));
                entry.set("crc32", double((stat.valid & ZIP_STAT_CRC) ? stat.crc : 0));
            }
            zip_uint32_t commentLength = 0;
            const char* comment = zip_file_get_comment(archive, zip_uint64_t(i), &commentLength, 0);
            if (comment && commentLength > 0)
                entry.set("comment", std::string(comment, commentLength));
            entries.push_back(entry);
        }
        zip_discard(archive);  // frees the source too
        std::ostringstream out;
        entries.write(out, -1);
        return out.str();
    } catch (const std::exception& e) {
        KY_LOG(Error) << "ClientGame::zipCatalog: " << zipPath << ": " << e.what();
        return {};
    }
}

// To be called after the mounts have changed, once for each batch. Each part is checked for null
// first, so mounting also works while the interface's objects do not exist.
void ClientGame::notifyMountsChanged()
{
    // Files under the interface may have changed: the start-up bundle is
    // built again at its next request, the cursors are read again, and the
    // icon atlases' pages draw their icons again.
    if (bundleFiles)
        bundleFiles->markDirty();
    if (cursor)
        cursor->reload();
    for (ClientIconAtlas* atlas : {iconAtlas.get(), specialIconAtlas.get()})
        if (atlas && atlas->getView())
            atlas->getView()->load(atlas->getView()->url());
}

// Null stands for no zips at all. Otherwise the result is an array of [zip, root] pairs in mount
// order, with the roots as the callers wrote them.
ky::Json ClientGame::zipMountsJson() const
{
    if (zipMounts.empty())
        return ky::Json();
    ky::Json list = ky::Json::makeArray();
    for (const auto& [zip, root] : zipMounts) {
        ky::Json pair = ky::Json::makeArray();
        pair.push_back(zip);
        pair.push_back(root);
        list.push_back(pair);
    }
    return list;
}

// Puts the recorded zips back after mountContent has unmounted everything. The list itself is not
// changed, so a zip that fails to mount here is tried again at the next content switch.
void ClientGame::replayZipMounts()
{
    vorl::MemoryFilesystem* memoryFs = platform->getFilesystem()->asMemoryFilesystem();
    if (!memoryFs)
        return;
    for (const auto& [zip, root] : zipMounts)
        memoryFs->mountZip(zip, zipMountRoot(root));
}

// Turns a mount's exception into a log line and false, so one bad directory does not keep the
// caller from mounting the rest.
bool ClientGame::mountLogged(vorl::Filesystem& fs, const std::string& directory, const std::string& mountPoint,
                             bool watch)
{
    try {
        fs.mount(directory, mountPoint, watch);
        return true;
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Could not mount " << directory << " as " << mountPoint << ": " << e.what();
        return false;
    }
}

// "BEST" picks the first row of the content table, and a name in the table stands for itself.
// Anything else gives the empty string, which mountContent takes as no extra content.
std::string ClientGame::resolveContentName(const std::string& name)
{
    const auto& table = extraContentTable();
    if (name == "BEST")
        return table.empty() ? std::string() : table.begin()->first;
    if (table.count(name))
        return name;
    return {};
}

// A setting that is absent or not a string counts as "BEST". A stored string that the table does
// not know gives the empty id instead; it does not fall back to "BEST".
std::string ClientGame::getActiveContent() const
{
    const ky::Json stored = bootSettings.get("active_content");
    return resolveContentName(stored.type() == ky::Json::TYPE_String ? stored.toString() : "BEST");
}

// Replaces every mount with those of one content set; the empty id mounts the stock media without
// an extra set. An unknown id is refused before anything is unmounted, so the old mounts survive
// it. After that point there is no way back: a failed mount makes the result false, but the
// remaining mounts are still made and activeContent still changes.
bool ClientGame::mountContent(const std::string& id)
{
    const auto& table = extraContentTable();
    auto row = table.find(id);
    if (!id.empty() && row == table.end()) {
        KY_LOG(Error) << "Requested mounting of content that has no mapping: " << id;
        return false;
    }
    // &= on a bool does not short-circuit, so each mountLogged call below runs even after an
    // earlier one has failed.
    bool mounted = true;
    {
        // Lives only to the end of this inner block, which covers the time when mounts are missing
        // or incomplete. The notification and the spec tag come after it has ended.
        TaskQueueStall stall(*loaderPool);
        vorl::Filesystem& fs = *platform->getFilesystem();
        // Saved before unmountAll and restored after the last mount; both calls must enclose the
        // whole exchange.
        fs.saveWatchers();
        // Every mount and its cached listings go.
        fs.unmountAll();

        const std::string resources = resourceDirectory();
        const bool contentDev = co::contentDev.isSet;
        const bool devTree = ky::isDevTree();
        const std::string devRoot = ky::devTreeRootDirectory();
        // Developer folders need both the option and a real development tree. With the option
        // alone an error is logged and the ordinary mounts are made.
        const bool devMounts = contentDev && devTree;
        if (contentDev && !devTree)
            KY_LOG(Error) << "Will not mount dev mode mounts, because it does not look like we're in a Perforce "
                             "build.";

        mounted &= mountLogged(fs, resources, "/", true);
        if (devMounts)
            mounted &= mountLogged(fs, ky::joinNativePath(devRoot, "content"), "/qv/", true);
        if (co::qvUrl.isSet) {
            KY_LOG(Warn) << "You are using a deprecated --qvurl, you should be using "
                         << "--content-dev";
            mounted &= mountLogged(fs, co::value(co::qvUrl), "/qv/", true);
        }
        // Here row can be end() only for the empty id, since unknown ids have returned above. A
        // row without a release directory adds neither its release nor its development folder.
        if (row != table.end() && !row->second.releaseDirectory.empty()) {
            // An expansion that is not installed adds nothing to mount.
            const std::string release = ky::joinNativePath(resources, row->second.releaseDirectory);
            // A missing expansion is logged but leaves mounted true, so choosing content that is
            // not installed still succeeds with the stock files alone.
            if (ky::fileExists(release))
                mounted &= mountLogged(fs, release, "/qv/", true);
            else
                KY_LOG(Info) << "Content " << id << " is not installed (" << release << ")";
            if (devMounts)
                mounted &= mountLogged(fs, ky::joinNativePath(devRoot, row->second.devDirectory), "/qv/", true);
        }
        if (devMounts)
            mounted &= mountLogged(fs, ky::joinNativePath(devRoot, "ui"), "/ui/", true);
        if (co::uiUrl.isSet)
            mounted &= mountLogged(fs, co::value(co::uiUrl), "/ui/", true);
        if (devMounts)
            mounted &= mountLogged(fs, ky::joinNativePath(ky::joinNativePath(devRoot, "engine"), "shaders/gl"),
                                   "/shaders/", true);
        if (co::shaderUrl.isSet)
            mounted &= mountLogged(fs, co::value(co::shaderUrl), "/shaders/", true);

        // unmountAll also took away the mod folders, the download folder and the zips, so all
        // three are put back here, the zips last. Failed mod mounts are only logged and do not
        // affect the result.
        mountModDirectories(fs);
        downloadManager->attachFilesystem(fs);
        if (fs.asMemoryFilesystem())
            replayZipMounts();
        fs.restoreWatchers();
        // Set even when a mount failed, because the previous content is no longer mounted either
        // way.
        activeContent = id;
    }
    notifyMountsChanged();
    if (context->specLib)
        applyUnitSpecTag(context->unitSpecTag);
    return mounted;
}

// Mounts the client, server and stock mod folders, all without watching. Nothing is returned: a
// folder that cannot be mounted is logged and the others still go in.
void ClientGame::mountModDirectories(vorl::Filesystem& fs)
{
    const std::string userData = platform->getUserDataDirectory();
    const std::string clientMods = ky::joinNativePath(userData, "client_mods");
    // "client_mods" is preferred when it exists; otherwise "mods" is mounted at the same place,
    // whether or not that folder exists.
    mountLogged(fs, ky::fileExists(clientMods) ? clientMods : ky::joinNativePath(userData, "mods"), "/client_mods/",
                false);
    mountLogged(fs, ky::joinNativePath(userData, "server_mods"), "/server_mods/", false);
    std::string stockMods;
    if (co::contentDev.isSet) {
        if (ky::isDevTree())
            stockMods = ky::joinNativePath(ky::devTreeRootDirectory(), "stockmods");
        else
            KY_LOG(Error) << "Will not mount dev mode mounts, because it does not look like we're in a Perforce "
                             "build.";
    }
    // Reached with an empty path when --content-dev is not set, or is set outside a development
    // tree; both cases use the folder in the install's media directory.
    if (stockMods.empty()) {
        const std::string resources = resourceDirectory();
        if (resources.empty())
            KY_LOG(Error) << "Could not find the resource directory.";
        else
            stockMods = ky::joinNativePath(resources, "stockmods");
    }
    if (!stockMods.empty())
        mountLogged(fs, stockMods, "/stock_mods/", false);
}

// The new id must be in bootSettings before applyActiveContent runs, because that reads the choice
// back from there. The early return compares the stored text, not what it resolves to: with "BEST"
// stored, naming the very content it stands for still saves and mounts again.
void ClientGame::setActiveContent(const std::string& id)
{
    const ky::Json stored = bootSettings.get("active_content");
    if (stored.type() == ky::Json::TYPE_String && stored.toString() == id)
        return;
    bootSettings.set("active_content", id);
    saveBootSettings();
    applyActiveContent();
}

// Mounts the content that the boot settings choose and tells the interface. The payload is the
// resolved id, so "BEST" is never sent, and the message goes out even when mounting failed.
void ClientGame::applyActiveContent()
{
    const std::string id = getActiveContent();
    // Local mods are read from the mounted folders, so they are reloaded only after the exchange
    // has succeeded, and not at all under --nomods.
    if (mountContent(id) && !co::nomods.isSet)
        reloadLocalMods();
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", "active_content_updated");
    message.set("payload", id);
    if (uiBridge)
        uiBridge->sendJsonMessage(message);
}

// Switches content without touching the boot settings or sending a message. getActiveContent keeps
// returning the stored choice, and the next applyActiveContent mounts that again.
bool ClientGame::mountContentUntilReset(const std::string& id)
{
    const bool ok = mountContent(id);
    if (ok && !co::nomods.isSet)
        reloadLocalMods();
    return ok;
}

std::string ClientGame::bootSettingsPath() const
{
    return ky::joinNativePath(platform->getUserDataDirectory(), "boot_settings.json");
}

// The result is an object in every case, so callers can set members on it straight away. A file
// that cannot be opened gives an empty object without a warning, as on a first start.
ky::Json ClientGame::readBootSettings(const std::string& path)
{
    std::ifstream in;
    ky::openIfstream(in, path);
    if (!in)
        return ky::Json::makeObject();
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    try {
        // Valid JSON of another type, such as an array, falls through to the same handling as a
        // parse error.
        ky::Json value = ky::Json::parse(text.str());
        if (value.type() == ky::Json::TYPE_Object)
            return value;
    } catch (const std::exception&) {
    }
    // Not an object: the next save would write over the player's file, so a
    // copy of it is kept beside it first.
    KY_LOG(Warn) << "Ignoring invalid boot config at path: " << path;
    // With an error code the copy does not throw: a failure is logged and start-up goes on with
    // empty settings. An earlier ".bad" file is overwritten, so only the latest one is kept.
    std::error_code ec;
    std::filesystem::copy_file(path, path + ".bad", std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        KY_LOG(Error) << "Could not keep a copy of " << path << ": " << ec.message();
    return ky::Json::makeObject();
}

void ClientGame::saveBootSettings()
{
    // Written whole to a file of its own, then renamed over the settings: a
    // crash in the middle leaves the old file, never half of the new one.
    const std::string path = bootSettingsPath();
    const std::string temporary = path + ".tmp";
    std::ofstream out;
    ky::openOfstream(out, temporary, std::ios::trunc);
    if (!out) {
        KY_LOG(Error) << "Unable to open boot config for writing: " << path;
        return;
    }
    bootSettings.write(out, 4);
    out << '\n';
    // Closing flushes the buffered text, so a failure such as a full disk may show only now. The
    // stream is therefore tested after the close and before the rename.
    out.close();
    std::error_code ec;
    // The comma expression renames only when the stream is good, and then tests ec for the
    // rename's own failure. Either failure leaves the old settings file in place.
    if (!out || (std::filesystem::rename(temporary, path, ec), ec)) {
        KY_LOG(Error) << "Unable to open boot config for writing: " << path;
        std::filesystem::remove(temporary, ec);
        return;
    }
    // The interface's start-up bundle, for the (perhaps new) locale.
    if (bundleFiles) {
        // The settings are already on disk here, so a failed build is logged and does not undo the
        // save. A save that failed has returned earlier and builds no bundle.
        try {
            bundleFiles->buildBundle(getCurrentLocale());
        } catch (const std::exception& e) {
            KY_LOG(Error) << "The boot bundle could not be built: " << e.what();
        }
    }
}

}  // namespace client
