/*
 * Drives vorl::FileStream over an in-memory file that logs read lengths, so the tests can check
 * both the bytes delivered and how the stream asked for them. The file runs ahead of the stream by
 * whatever is still buffered, and the tests hold refills, direct reads, seeks and ungets to that
 * rule. The last test reads a real file through PosixFilesystem, first directly and then through a
 * stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FsTestUtil.h"
#include "ky/Ref.h"
#include "vorl/fs/File.h"
#include "vorl/fs/FileStream.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

// A file over a string that records the length of every read asked of it.
class RecordingFile : public vorl::File {
public:
    explicit RecordingFile(std::string bytes) : bytes(std::move(bytes)) {}
    int64_t read(void* buffer, int64_t length) override
    {
        // Logged before the clamp, so it holds what was asked for: at position 4096 of 5000 bytes,
        // a request for 4096 is logged as 4096 though 904 are returned.
        reads.push_back(length);
        int64_t n = std::min<int64_t>(length, int64_t(bytes.size()) - pos);
        if (n <= 0)
            return 0;
        std::memcpy(buffer, bytes.data() + pos, size_t(n));
        pos += n;
        return n;
    }
    int64_t tell() override { return pos; }
    int64_t seek(int64_t offset, int whence) override
    {
        int64_t base = whence == 0 ? 0 : whence == 1 ? pos : int64_t(bytes.size());
        // Targets outside the file are pulled to its ends, so a seek leaves pos between 0 and the
        // size.
        pos = std::clamp<int64_t>(base + offset, 0, int64_t(bytes.size()));
        return pos;
    }
    int64_t size() override { return int64_t(bytes.size()); }
    int64_t modificationTime() override { return -1; }
    std::string name() override { return {}; }

    std::string bytes;
    int64_t pos = 0;
    std::vector<int64_t> reads;
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The i / 251 term keeps blocks apart: i * 7 alone gives the same byte at 0 and at 4096, while
    // here they are 0 and 16.
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 + i / 251);
    return s;
}

TEST(FileStreamTest, ByteReadsRefillInWholeBlocks)
{
    RecordingFile file(pattern(5000));
    vorl::FileStream in(&file);
    std::string got;
    char c;
    while (in.get(c))
        got += c;
    EXPECT_EQ(got, file.bytes);
    // A lower bound, since a further read that finds the end is allowed.
    ASSERT_GE(file.reads.size(), 2u);
    EXPECT_EQ(file.reads[0], 4096);
    EXPECT_EQ(file.reads[1], 4096);
    EXPECT_EQ(file.pos, 5000);
}

TEST(FileStreamTest, LargeBulkReadGoesStraightToTheCaller)
{
    RecordingFile file(pattern(5000));
    vorl::FileStream in(&file);
    std::string out(4500, '\0');
    in.read(out.data(), 4500);
    EXPECT_EQ(in.gcount(), 4500);
    EXPECT_EQ(out, file.bytes.substr(0, 4500));
    // 4500 exceeds the 4096-byte block, so one read of the full length must do, with no
    // block-sized read before it.
    ASSERT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(file.reads[0], 4500);
}

TEST(FileStreamTest, PositionsAccountForBufferedBytes)
{
    RecordingFile file(pattern(10000));
    vorl::FileStream in(&file);
    char ten[10];
    in.read(ten, 10);
    EXPECT_EQ(int(in.tellg()), 10);  // the file is at 4096, 4086 of them unread

    // An absolute seek serves the bytes at that position, not leftovers.
    in.seekg(6000);
    char c = 0;
    in.get(c);
    EXPECT_EQ(c, file.bytes[6000]);
    // The get left the stream at 6001, so three back is 5998.
    in.seekg(-3, std::ios::cur);
    in.get(c);
    EXPECT_EQ(c, file.bytes[5998]);
    in.seekg(-1, std::ios::end);
    in.get(c);
    EXPECT_EQ(c, file.bytes[9999]);
    EXPECT_FALSE(in.get(c));
}

TEST(FileStreamTest, UngetAtTheStartOfAFreshBlockRereadsTheByteBefore)
{
    RecordingFile file(pattern(5000));
    vorl::FileStream in(&file);
    std::string skip(4096, '\0');
    in.read(skip.data(), 4096);  // fills and drains the first block
    char c = 0;
    in.get(c);  // refill: this byte is at the start of the buffer
    EXPECT_EQ(c, file.bytes[4096]);
    // The two ungets take the position from 4097 to 4095; the first stays inside the buffer.
    in.unget();
    in.unget();  // now before the buffer: the file steps back
    ASSERT_TRUE(in.good());
    in.get(c);
    EXPECT_EQ(c, file.bytes[4095]);
    in.get(c);
    EXPECT_EQ(c, file.bytes[4096]);

    // Before the very first byte there is nothing to step back to.
    RecordingFile small("ab");
    vorl::FileStream fresh(&small);
    fresh.unget();
    EXPECT_FALSE(fresh.good());
}

TEST(FileStreamTest, NativeFilesReadSeekAndReportSize)
{
    vorl::test::TempDir dir;
    std::string bytes = pattern(3000);
    dir.write("data.bin", bytes);
    ky::Ref<vorl::PosixFilesystem> fs(new vorl::PosixFilesystem(false));
    fs->mount(dir.path(), "/", false);
    auto file = fs->open("/data.bin", nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 3000);
    EXPECT_GT(file->modificationTime(), 0);
    // 3000 - 100 = 2900, which leaves 100 bytes for the 200-byte read below.
    EXPECT_EQ(file->seek(-100, 2), 2900);
    std::string tail(200, '\0');
    EXPECT_EQ(file->read(tail.data(), 200), 100);
    EXPECT_EQ(tail.substr(0, 100), bytes.substr(2900));
    EXPECT_EQ(file->read(tail.data(), 200), 0);
    EXPECT_EQ(file->seek(10, 0), 10);
    EXPECT_EQ(file->seek(5, 1), 15);
    EXPECT_EQ(file->tell(), 15);
    EXPECT_EQ(file->name(), "");
    // The stream picks up where the file stands, at 15, not at the beginning.
    vorl::FileStream in(file.get());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, bytes.substr(15));
}

}  // namespace
