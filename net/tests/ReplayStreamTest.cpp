// A replay read as a stream: frames written through the gzip pipe come back
// one by one, and a file cut short still gives every whole frame before the
// cut, then a failed pipe.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"

namespace {

std::vector<uint8_t> frameBody(int i)
{
    std::vector<uint8_t> m(200 + i % 50);
    for (size_t k = 0; k < m.size(); ++k)
        m[k] = uint8_t(i * 31 + k * 7 + (k >> 3) * i);
    return m;
}

std::string writeReplay(int frames)
{
    std::string file;
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&](const uint8_t* b, size_t n) { file.append(reinterpret_cast<const char*>(b), n); });
    {
        netutil::GzipWriteMsgPipe pipe(gz);
        for (int i = 0; i < frames; ++i)
            EXPECT_TRUE(pipe.send(frameBody(i)));
    }
    gz->finish();
    return file;
}

int readFrames(const std::string& file, bool& failed)
{
    std::istringstream source(file);
    vorl::GZipInputStream inflated(source);
    netutil::IStreamMsgPipe pipe(inflated);
    std::vector<uint8_t> m;
    int n = 0;
    while (pipe.recv(m)) {
        EXPECT_EQ(m, frameBody(n)) << "frame " << n;
        ++n;
    }
    failed = pipe.failed();
    return n;
}

TEST(ReplayStream, WholeFramesBeforeTheDamageThenTheError)
{
    const std::string file = writeReplay(2000);
    bool failed = true;
    EXPECT_EQ(readFrames(file, failed), 2000);
    EXPECT_FALSE(failed);

    const int recovered = readFrames(file.substr(0, file.size() - 200), failed);
    EXPECT_TRUE(failed) << "a cut file is damage, not a clean end";
    EXPECT_GT(recovered, 1900);
    EXPECT_LT(recovered, 2000);
}

}  // namespace
