// A page's request as the interface's file handler sees it: the first line
// a URL, each later line a header ("Range: bytes=5-"), over a few real
// files; and the same bytes as an HTTP date, as base64 and as a frame. A
// page may send anything: refusing is fine; crashing, reading out of bounds
// or answering twice is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/ui/Dates.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/chromium/Base64.h"
#include "client/ui/chromium/FrameDecoder.h"
#include "ky/Utf.h"
#include "vorl/fs/Filesystem.h"

namespace {

// Header names match exactly, case included, because the map is keyed by the raw text before the
// colon. An absent header leaves `value` as it was.
class Request : public Coherent::UI::ResourceRequest {
public:
    bool hasHeader(ky::StringRange name) const override { return headers.count(name.toString()) > 0; }
    bool header(ky::StringRange name, std::string& value) const override
    {
        auto it = headers.find(name.toString());
        if (it == headers.end())
            return false;
        value = it->second;
        return true;
    }
    std::map<std::string, std::string> headers;
};

// Counts finish and fail in one number, so the caller can tell no answer (0) and a double answer
// (2) from the single one it requires. Status and headers are dropped.
class Response : public Coherent::UI::ResourceResponse {
public:
    void setHeader(const std::string&, const std::string&) override {}
    void setStatus(int32_t) override {}
    uint8_t* bodyBuffer(uint64_t size) override
    {
        // Bodies above 64 MiB get null instead of memory, which keeps a huge requested size from
        // exhausting the process.
        if (size > (64u << 20))
            return nullptr;
        body.assign(size_t(size), 0);
        return body.data();
    }
    void finish() override { ++answers; }
    void fail() override { ++answers; }
    std::vector<uint8_t> body;
    int answers = 0;
};

// The files, in a folder of their own removed at exit.
struct Folder {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qv-ui-fuzz-" + std::to_string(std::random_device()()));
    ~Folder()
    {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor that runs at exit.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

vorl::Filesystem& files()
{
    // Declared before `fs`, so it is destroyed after it: the filesystem's reference is dropped
    // before the folder is deleted. Both are built on the first call and shared by every later
    // input.
    static Folder folder;
    static ky::Ref<vorl::Filesystem> fs = [] {
        const std::filesystem::path& root = folder.root;
        std::filesystem::create_directories(root / "ui/main");
        // Each temporary stream closes at the end of its statement, so both files are fully
        // written before the mount.
        std::ofstream(root / "ui/main/main.html") << "<p>main</p>";
        std::ofstream(root / "ui/main/v.webm") << std::string(5000, 'v');
        ky::Ref<vorl::Filesystem> made = vorl::createNativeFilesystem(false);
        made->mount(root.string(), "/", false);
        return made;
    }();
    return *fs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Request request;
    std::string url;
    size_t start = 0;
    // `<=` gives empty input one pass, with an empty URL. Once the last line is taken, `start` is
    // size + 1 and the loop ends.
    for (bool first = true; start <= text.size(); first = false) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (first) {
            url = line;
        } else {
            const size_t colon = line.find(':');
            // Drops at most one space after the colon: "Range: bytes=5-" stores "bytes=5-" under
            // "Range". For "A:" the substring starts at the line's end and is empty. A repeated
            // name keeps its last value.
            if (colon != std::string::npos)
                request.headers[line.substr(0, colon)] = line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' '));
        }
        start = end + 1;
    }
    std::u16string url16;
    try {
        url16 = ky::utf8ToUtf16(url);
    } catch (const std::exception&) {
        return 0;
    }
    for (bool cache : {false, true}) {
        client::SynchronousFileHandler handler("coui", &files(), "", cache);
        // The second read goes through the same handler, so with `cache` on it can meet whatever
        // the first one left. The response is new each time, so its count starts at 0.
        for (int i = 0; i < 2; ++i) {
            Response response;
            handler.readFile(url16, request, response);
            if (response.answers != 1)
                __builtin_trap();
        }
    }
    client::dates::parseHttpDate(text.c_str());
    std::vector<uint8_t> bytes;
    client::chromium::base64Decode(text, bytes);
    // 4 × 4 × 4 = 64 bytes, tied to the 4, 4 passed to decodeFrame below; change them together.
    std::vector<uint8_t> frame(4 * 4 * 4);
    std::string error;
    client::chromium::decodeFrame(data, size, frame.data(), 4, 4, true, error);
    return 0;
}
