// What the server mounts where in its virtual filesystem: the stock media at
// "/", development trees when asked for, the content a game names (the
// expansion) at "/qv/", the server scripts at "/server-script/", the download
// folder at "/download/" and zip archives where their list says. Each call
// starts from an empty mount table, so the result depends only on the
// settings and the list.
//
// Threads: the caller's (construction on the main thread; later under the
// server critical section). The filesystem serialises its own mount table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorl {
class Filesystem;
}

struct ContentMountSettings {
    std::string mediaDirectory;     // native; empty: the program's parent is unknown (fatal)
    std::string devTreeRoot;        // native; the root of a development tree
    bool devTree = false;           // the program runs from a development tree
    std::string downloadDirectory;  // native, mounted without change watching
    bool contentDev = false;        // --content-dev
    std::optional<std::string> qvUrl, scriptUrl, mountZips;  // --qvurl, --scripturl, --mount-zips

    // From the program's place and the options; the download folder lies in
    // the user data folder unless --download-dir says otherwise.
    static ContentMountSettings fromProgram(const std::string& userDataDirectory);
};

// The content names a game may ask for, with their development and media
// folder names; a row whose media folder is empty mounts nothing.
struct ContentRow {
    const char* name;
    const char* devDirectory;
    const char* mediaDirectory;
};
const std::vector<ContentRow>& contentTable();

// Rebuilds the whole mount table. A name without a row is logged ("Requested
// mounting of content that has no mapping: ") and ends it at once with
// false: the names after it, the development scripts, --scripturl, the
// download folder and the zips are not mounted (the media root, development
// content, --qvurl and the names before it stay). True when every name was
// found.
bool mountContent(vorl::Filesystem& fs, const ContentMountSettings& settings, const std::vector<std::string>& names);
