/*
 * Turns the program's options and location into a settings value, then rebuilds the virtual
 * filesystem's mount table from it in a fixed order. The options are read when the settings are
 * made; the mounting step works from that value and the list of content names. Each name is looked
 * up in a constant table that gives its folder under the media directory and its folder under the
 * development tree. A folder that fails to mount is logged and the rest go on, while an unknown
 * content name ends the work early.
 */
#include "server/app/ContentMounts.h"

#include <stdexcept>

#include "ky/Fatal.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Path.h"
#include "ky/SpecialDir.h"
#include "server/app/ServerOptions.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"

namespace {

// A mount the platform refuses (a relative folder given as an option) is
// logged and skipped; the other mounts go on.
void mountLogged(vorl::Filesystem& fs, const std::string& native, const char* mountPoint, bool watch)
{
    // A failure ends here and is not reported to the caller, so mountContent can return true
    // although a folder is missing.
    try {
        fs.mount(native, mountPoint, watch);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Could not mount " << native << " at " << mountPoint << ": " << e.what();
    }
}

// An option given with an empty value still yields a filled optional holding an empty string;
// callers test presence, not content.
std::optional<std::string> given(const ky::CommandLineOption& option)
{
    return option.isSet ? std::optional<std::string>(option.valueString()) : std::nullopt;
}

}  // namespace

const std::vector<ContentRow>& contentTable()
{
    static const std::vector<ContentRow> table = {{"QVExpansion1", "content_ex1", "qv_ex1"}};
    return table;
}

ContentMountSettings ContentMountSettings::fromProgram(const std::string& userDataDirectory)
{
    ContentMountSettings s;
    const std::string parent = ky::executableParentDirectory();
    // With no parent the field stays empty, which is the mark mountContent tests for its fatal
    // error.
    if (!parent.empty())
        s.mediaDirectory = ky::joinNativePath(parent, "media");
    s.devTreeRoot = ky::devTreeRootDirectory();
    s.devTree = ky::isDevTree();
    s.downloadDirectory = serveroptions::downloadDir.isSet ? serveroptions::downloadDir.valueString()
                                                           : ky::joinNativePath(userDataDirectory, "/download/");
    s.contentDev = serveroptions::contentDev.isSet;
    s.qvUrl = given(serveroptions::qvUrl);
    s.scriptUrl = given(serveroptions::scriptUrl);
    s.mountZips = given(serveroptions::mountZips);
    return s;
}

bool mountContent(vorl::Filesystem& fs, const ContentMountSettings& s, const std::vector<std::string>& names)
{
    // Tested before unmountAll, so a missing media directory is met while the old mount table is
    // still in place.
    if (s.mediaDirectory.empty())
        ky::fatal("Could not find the media base directory.");
    fs.unmountAll();
    mountLogged(fs, s.mediaDirectory, "/", true);

    const bool devMounts = s.contentDev && s.devTree;
    if (s.contentDev) {
        if (s.devTree)
            mountLogged(fs, ky::joinNativePath(s.devTreeRoot, "content"), "/qv/", true);
        else
            KY_LOG(Error) << "Will not mount dev mode mounts, because it does not look like we're in a Perforce build.";
    }
    if (s.qvUrl) {
        KY_LOG(Warn) << "You are using a deprecated --qvurl, you should be using --content-dev";
        mountLogged(fs, *s.qvUrl, "/qv/", true);
    }

    // With the table's one row, "QVExpansion1" mounts qv_ex1 from the media directory at "/qv/",
    // and with devMounts also content_ex1 from the development tree. A name listed twice is
    // mounted twice.
    for (const std::string& name : names) {
        const ContentRow* row = nullptr;
        for (const ContentRow& r : contentTable())
            if (name == r.name)
                row = &r;
        // Content a game asks for and this server does not have: the game
        // is not the one asked for, so nothing after the request is mounted
        // for it either.
        if (!row) {
            KY_LOG(Error) << "Requested mounting of content that has no mapping: " << ky::escaped(name);
            return false;
        }
        // An empty media folder skips the row's development folder too, because this comes before
        // the devMounts test.
        if (!*row->mediaDirectory)
            continue;
        mountLogged(fs, ky::joinNativePath(s.mediaDirectory, row->mediaDirectory), "/qv/", true);
        if (devMounts)
            mountLogged(fs, ky::joinNativePath(s.devTreeRoot, row->devDirectory), "/qv/", true);
    }

    if (devMounts)
        mountLogged(fs, ky::joinNativePath(ky::joinNativePath(s.devTreeRoot, "server"), "script"), "/server-script/",
                    true);
    if (s.scriptUrl)
        mountLogged(fs, *s.scriptUrl, "/server-script/", true);
    mountLogged(fs, s.downloadDirectory, "/download/", false);

    if (s.mountZips) {
        ky::Json zips;
        try {
            zips = ky::Json::parse(*s.mountZips);
        } catch (const std::exception&) {
            // Text that does not parse goes on to the array test below instead of throwing out of
            // the function after the mounts are done.
            zips = ky::Json();
        }
        // A null result means zips cannot be mounted here; a well-formed list is then passed over
        // without a log line.
        vorl::MemoryFilesystem* memory = fs.asMemoryFilesystem();
        if (zips.type() != ky::Json::TYPE_Array) {
            KY_LOG(Error) << "Invalid zip mount list specified: " << *s.mountZips;
        } else if (memory) {
            for (uint64_t i = 0; i < zips.size(); ++i) {
                const ky::Json pair = zips.at(i);
                // Each entry is a pair of strings, archive then mount point, such as ["a.zip",
                // "/x/"]. Other entries are skipped silently, and a zip that fails to mount does
                // not change the return value.
                if (pair.type() != ky::Json::TYPE_Array || pair.at(0).type() != ky::Json::TYPE_String ||
                    pair.at(1).type() != ky::Json::TYPE_String)
                    continue;
                const std::string zip = pair.at(0).toString(), at = pair.at(1).toString();
                if (memory->mountZip(zip, at))
                    KY_LOG(Info) << "Mounted zip file " << zip << " as " << at;
                else
                    KY_LOG(Info) << "Failed mounting zip file " << zip << " as " << at;
            }
        }
    }
    return true;
}
