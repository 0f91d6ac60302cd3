// The interface's file calls: loads and saves through file tokens or the
// platform's dialogs, the user data directory's listing, loads and
// deletes, and two queries on the virtual filesystem.
//
// A call is kept by its async tag from its binding to its answer. Its file
// work runs on the loader pool with copies of what it needs (path,
// contents), and posts its result back to the main thread, where the call
// is looked up by tag again: a call answered (or ended with the game) in
// between is gone, and the late result is dropped. Every call answers once:
// null on failure, also when the game ends first.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sstream>

#include "client/game/ClientGame.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"
#include "vorl/threads/ThreadPool.h"

namespace client {

namespace {

struct Outcome {
    bool ok = false;
    std::string bytes;                // a load's
    std::vector<std::string> paths;   // a listing's
};

Outcome readWhole(const std::string& path)
{
    Outcome out;
    std::ifstream in;
    ky::openIfstreamBinaryAtEnd(in, path);
    if (!in.is_open())
        return out;
    const std::streamoff size = in.tellg();
    if (size < 0 || size > ClientGame::kMaxFileLoadBytes) {
        KY_LOG(Error) << "client::ClientGame file load: " << path << " is larger than "
                      << ClientGame::kMaxFileLoadBytes << " bytes; not read";
        return out;
    }
    out.bytes.assign(size_t(size), '\0');
    in.seekg(0);
    in.read(out.bytes.data(), size);
    out.ok = in.gcount() == size;
    return out;
}

Outcome writeWhole(const std::string& path, const std::string& contents)
{
    Outcome out;
    std::ofstream o;
    ky::openOfstream(o, path, std::ios::binary | std::ios::trunc);
    if (!o.is_open())
        return out;
    o.write(contents.data(), std::streamsize(contents.size()));
    o.close();
    out.ok = !o.fail();
    return out;
}

Outcome listDirectory(const std::string& directory)
{
    Outcome out;
    out.ok = true;  // an unreadable directory lists as empty
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error), end;
    for (; !error && it != end; it.increment(error))
        out.paths.push_back(ky::joinNativePath(directory, it->path().filename().string()));
    if (error) {
        KY_LOG(Error) << "Error reading " << directory << ": " << error.value();
        out.paths.clear();
    }
    return out;
}

}  // namespace

bool ClientGame::isPlainFileName(const std::string& name)
{
    // A NUL would end the name early at the system's call (deleting "a" for
    // "a\0b"), and ".." anywhere is refused however it is placed.
    static const std::string kSeparators("/\\:\0", 4);
    return !name.empty() && name != "." && name.find("..") == std::string::npos &&
           name.find_first_of(kSeparators) == std::string::npos;
}

int32_t ClientGame::startFileCall(std::unique_ptr<FileCall> call)
{
    const int32_t tag = nextFileTag++;
    FileCall& c = *call;
    fileCalls[tag] = std::move(call);
    if (c.dialog) {
        auto [path, resolved] = resolveFileToken(c.name);
        if (resolved) {
            c.path = path;
        } else {
            // The dialog belongs to the main thread, between frames.
            std::shared_ptr<ClientGame*> token = alive;
            platform->getMainThreadQueue().enqueue([token, tag] {
                ClientGame* game = *token;
                if (!game)
                    return;
                auto it = game->fileCalls.find(tag);
                if (it == game->fileCalls.end())
                    return;
                FileCall& call = *it->second;
                const vorl::FileDialogResult chosen = call.kind == FileCall::Save
                                                          ? game->platform->showSaveFileDialog(call.name)
                                                          : game->platform->showOpenFileDialog(call.name);
                if (chosen.status != vorl::FileDialogResult::Chosen) {
                    game->completeFileCall(tag, ky::Json());
                    return;
                }
                call.path = chosen.path;
                game->runFileCall(tag);
            });
            return tag;
        }
    }
    runFileCall(tag);
    return tag;
}

void ClientGame::runFileCall(int32_t tag)
{
    const FileCall& call = *fileCalls.at(tag);
    std::shared_ptr<ClientGame*> token = alive;
    ky::ThreadSafeTaskQueue& main = platform->getMainThreadQueue();
    // Copies: the loader thread never reads the call.
    loaderPool->enqueue([token, tag, &main, kind = call.kind, path = call.path, contents = call.contents] {
        Outcome out;
        try {
            out = kind == FileCall::Load ? readWhole(path)
                  : kind == FileCall::Save ? writeWhole(path, contents)
                                           : listDirectory(path);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::ClientGame file call " << tag << ": " << e.what();
            out = Outcome();
        }
        main.enqueue([token, tag, kind, path, out = std::move(out)] {
            ClientGame* game = *token;
            if (!game || !game->fileCalls.count(tag))
                return;  // answered already, or the game ended
            if (!out.ok) {
                game->completeFileCall(tag, ky::Json());
                return;
            }
            ky::Json result = ky::Json::makeObject();
            if (kind == FileCall::List) {
                ky::Json files = ky::Json::makeArray();
                for (const std::string& p : out.paths)
                    files.push_back(ky::Json(p));
                result.set("files", files);
            } else {
                result.set("name", ky::Json(game->makeFileToken(path)));
                if (kind == FileCall::Load)
                    result.set("contents", ky::Json(out.bytes));
            }
            game->completeFileCall(tag, result);
        });
    });
}

void ClientGame::completeFileCall(int32_t tag, const ky::Json& result)
{
    if (!fileCalls.erase(tag))
        return;  // answered once only
    ky::Json payload = ky::Json::makeObject();
    payload.set("tag", ky::Json(tag));
    payload.set("result", result.toString("null"));
    if (!result.isNull())
        payload.set("success", ky::Json(true));
    if (uiBridge)
        uiBridge->sendMessage("async_result", payload);
}

void ClientGame::completeAllFileCalls()
{
    while (!fileCalls.empty())
        completeFileCall(fileCalls.begin()->first, ky::Json());
}

int32_t ClientGame::fileLoadDialog(const std::string& name)
{
    auto call = std::make_unique<FileCall>();
    call->kind = FileCall::Load;
    call->dialog = true;
    call->name = name;
    return startFileCall(std::move(call));
}

int32_t ClientGame::fileSaveDialog(const std::string& name, const std::string& contents)
{
    auto call = std::make_unique<FileCall>();
    call->kind = FileCall::Save;
    call->dialog = true;
    call->name = name;
    call->contents = contents;
    return startFileCall(std::move(call));
}

int32_t ClientGame::fileListReplayDir()
{
    auto call = std::make_unique<FileCall>();
    call->kind = FileCall::List;
    call->path = platform->getUserDataDirectory();
    return startFileCall(std::move(call));
}

int32_t ClientGame::fileLoadFromReplayDir(const std::string& name)
{
    if (!isPlainFileName(name)) {
        // A name that leaves the directory is no file of it.
        const int32_t tag = nextFileTag++;
        fileCalls[tag] = std::make_unique<FileCall>();
        std::shared_ptr<ClientGame*> token = alive;
        platform->getMainThreadQueue().enqueue([token, tag] {
            if (*token)
                (*token)->completeFileCall(tag, ky::Json());
        });
        return tag;
    }
    auto call = std::make_unique<FileCall>();
    call->kind = FileCall::Load;
    call->name = name;
    call->path = ky::joinNativePath(platform->getUserDataDirectory(), name);
    return startFileCall(std::move(call));
}

void ClientGame::fileDeleteFromReplayDir(const std::string& name)
{
    // A plain name of the folder itself, and none that is hidden.
    if (!isPlainFileName(name) || name.front() == '.') {
        std::ostringstream quoted;
        ky::Json(name).write(quoted, -1);  // a NUL or control byte shows escaped
        KY_LOG(Error) << "file.deleteFromReplayDir: refused, not a plain file name: " << quoted.str();
        return;
    }
    const std::string path = ky::joinNativePath(platform->getUserDataDirectory(), name);
    const bool deleted = ky::deleteFile(path);
    std::printf("vorl::osutil::deleteFile%s%s\n", deleted ? " Deleted file: " : " Could not delete file: ",
                path.c_str());
}

std::string ClientGame::fileList(const std::string& path, bool recursive)
{
    vorl::Filesystem& fs = *platform->getFilesystem();
    std::vector<std::string> names;
    try {
        if (!fs.listPaths(path, names, recursive ? 1 : 0))
            return {};
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::ClientGame::fileList " << path << ": " << e.what();
        return {};
    }
    ky::Json list = ky::Json::makeArray();
    for (std::string& name : names) {
        if (fs.isDirectory(name) && (name.empty() || name.back() != '/'))
            name += '/';
        list.push_back(ky::Json(name));
    }
    return list.toString("[]");
}

bool ClientGame::fileExists(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    try {
        return platform->getFilesystem()->exists(path);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace client
