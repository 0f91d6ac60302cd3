/*
 * Checks how bundles of mod files travel between builds and how the content of their entries is
 * unpacked. A sender writes its own schema ahead of the value, and the receiver binds a decoder to
 * that schema by field name, so the two sides may have different fields. The record types declared
 * first stand for senders with fewer or more fields than the receiver. The remaining tests fix the
 * byte layout, cut messages short, and read entries whose size or compressed block does not fit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModTestUtil.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireTypeIO.h"
#include "vorl/resources/ModBundle.h"

// Bundles as other builds would send them: one that lacks fileSize and
// isCompressed, one with an extra field per entry.
namespace oldbuild {

struct Entry {
    std::string fileName;
    std::vector<uint8_t> fileBytes;
    bool isSuppress = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};
// The order of these calls is the order of the fields in the schema and in the encoded value. The
// strings are what the receiver matches, so they must be spelled exactly as in its own record.
template <class V> void visitFields(Entry& m, V&& v)
{
    v("fileName", m.fileName);
    v("fileBytes", m.fileBytes);
    v("isSuppress", m.isSuppress);
}
struct Package {
    std::vector<Entry> entries;
    friend bool operator==(const Package&, const Package&) = default;
};
template <class V> void visitFields(Package& m, V&& v) { v("entries", m.entries); }
struct Bundle {
    std::vector<Package> packages;
    friend bool operator==(const Bundle&, const Bundle&) = default;
};
template <class V> void visitFields(Bundle& m, V&& v) { v("packages", m.packages); }

}  // namespace oldbuild

namespace newbuild {

struct Entry {
    // The extra field comes first, so the decoder has to step over it before it reaches any field
    // it knows. If it skipped the wrong number of bytes, all the fields after it would be read
    // from the wrong place.
    std::string checksum = "abc";
    std::string fileName;
    std::vector<uint8_t> fileBytes;
    bool isSuppress = false;
    uint32_t fileSize = 0;
    bool isCompressed = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};
template <class V> void visitFields(Entry& m, V&& v)
{
    v("checksum", m.checksum);
    v("fileName", m.fileName);
    v("fileBytes", m.fileBytes);
    v("isSuppress", m.isSuppress);
    // The scalar kind is given explicitly here, while the other fields leave it to their C++ type.
    v("fileSize", m.fileSize, trelproto::ScalarKind::UInt32);
    v("isCompressed", m.isCompressed);
}
struct Package {
    std::vector<Entry> entries;
    friend bool operator==(const Package&, const Package&) = default;
};
template <class V> void visitFields(Package& m, V&& v) { v("entries", m.entries); }
struct Bundle {
    std::vector<Package> packages;
    friend bool operator==(const Bundle&, const Bundle&) = default;
};
template <class V> void visitFields(Bundle& m, V&& v) { v("packages", m.packages); }

}  // namespace newbuild

// These specialisations must be declared before anything uses the traits of these types, including
// the instantiations below. A bundle's codec needs the package's, and that one needs the entry's.
template <> struct trelproto::CodecTraits<oldbuild::Entry> : trelproto::RecordCodec<oldbuild::Entry> {};
template <> struct trelproto::CodecTraits<oldbuild::Package> : trelproto::RecordCodec<oldbuild::Package> {};
template <> struct trelproto::CodecTraits<oldbuild::Bundle> : trelproto::RecordCodec<oldbuild::Bundle> {};
template <> struct trelproto::CodecTraits<newbuild::Entry> : trelproto::RecordCodec<newbuild::Entry> {};
template <> struct trelproto::CodecTraits<newbuild::Package> : trelproto::RecordCodec<newbuild::Package> {};
template <> struct trelproto::CodecTraits<newbuild::Bundle> : trelproto::RecordCodec<newbuild::Bundle> {};
// Instantiates the codec members for the test types in this translation unit, which is why the
// codec implementation headers are included above.
template struct trelproto::RecordCodec<oldbuild::Entry>;
template struct trelproto::RecordCodec<oldbuild::Package>;
template struct trelproto::RecordCodec<oldbuild::Bundle>;
template struct trelproto::RecordCodec<newbuild::Entry>;
template struct trelproto::RecordCodec<newbuild::Package>;
template struct trelproto::RecordCodec<newbuild::Bundle>;

namespace {

using vorl::test::lz4Entry;
using vorl::test::rawEntry;
using vorl::test::suppressEntry;

// As a pipe sends it: the sender's schema, then the value.
template <class T> trelproto::ByteArray send(const T& value)
{
    // One symbol table serves both the schema and the value, and the receiver does the same. Both
    // sides must therefore go through schema and value in the same order.
    trelproto::SymbolEncodeTable symbols;
    trelproto::ByteArray out;
    trelproto::writeWireType(trelproto::wireTypeOf<T>(), out, symbols);
    trelproto::encoderFor<T>(trelproto::wireTypeOf<T>())->encode(&value, out, symbols);
    return out;
}

// As the receiver reads it: the schema, a decoder bound by field names.
ModFileData receive(const trelproto::ByteArray& bytes)
{
    trelproto::Reader in(bytes.data(), bytes.size());
    trelproto::SymbolDecodeTable symbols;
    const trelproto::WireType* schema = trelproto::readWireType(in, symbols);
    const trelproto::DecoderImpl* decoder = trelproto::decoderFor<ModFileData>(schema);
    EXPECT_TRUE(decoder);
    ModFileData out;
    // The function returns a value, so it can't use gtest's ASSERT macros, which need a void
    // function. The check above records the failure, and this test keeps a null decoder from being
    // called.
    if (decoder)
        decoder->decode(&out, in, symbols);
    // Nothing may be left over, which also shows that fields the receiver doesn't know were
    // skipped at their full length.
    EXPECT_EQ(in.remaining(), 0u);
    return out;
}

std::string contentOf(const ModFileDataEntry& e)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(modutil::readModFileContent(e, bytes)) << e.fileName;
    // Built from a range, the string keeps zero bytes in the content.
    return std::string(bytes.begin(), bytes.end());
}

TEST(ModBundle, RoundTripsThroughItsInBandSchema)
{
    ModFileData bundle;
    bundle.packages.resize(2);
    bundle.packages[0].entries = {rawEntry("/modinfo.json", "{\"identifier\": \"m\"}"),
                                  lz4Entry("/qv/units/tank.json", std::string(3000, 't').append("end")),
                                  suppressEntry("/qv/units/bot.json"), rawEntry("/qv/empty.json", "")};
    // The length is passed explicitly because the content starts with a zero byte, where a plain C
    // string would end.
    bundle.packages[1].entries = {rawEntry("/ui/main.js", std::string("\0\xff\x01", 3))};

    ModFileData back = receive(send(bundle));
    EXPECT_TRUE(back == bundle);
    ASSERT_EQ(back.packages.size(), 2u);
    const ModFileDataEntry& tank = back.packages[0].entries[1];
    EXPECT_TRUE(tank.isCompressed);
    // For a compressed entry fileSize is the unpacked size, 3000 + 3, while fileBytes holds the
    // smaller block.
    EXPECT_EQ(tank.fileSize, 3003u);
    EXPECT_LT(tank.fileBytes.size(), 3003u);
    EXPECT_EQ(contentOf(tank), std::string(3000, 't').append("end"));
    const ModFileDataEntry& bot = back.packages[0].entries[2];
    EXPECT_TRUE(bot.isSuppress);
    EXPECT_TRUE(bot.fileBytes.empty());
    EXPECT_EQ(bot.fileSize, 0u);
    EXPECT_FALSE(bot.isCompressed);
    EXPECT_EQ(contentOf(back.packages[1].entries[0]), std::string("\0\xff\x01", 3));
}

TEST(ModBundle, WireLayoutIsFieldsInOrderWithoutTags)
{
    trelproto::SymbolEncodeTable symbols;
    trelproto::ByteArray empty;
    ModFileData none;
    trelproto::encoderFor<ModFileData>(trelproto::modFileDataWireType())->encode(&none, empty, symbols);
    // A bundle without packages is a single zero byte, the package count.
    EXPECT_EQ(empty, trelproto::ByteArray{0x00});

    ModFileData one;
    one.packages.resize(1);
    one.packages[0].entries = {rawEntry("/a", "xy")};
    // The size and the flag contradict the raw two-byte content, and the encoder writes them as
    // they are. Four different bytes in the size make their order visible: 0x01020304 goes out as
    // 4, 3, 2, 1.
    one.packages[0].entries[0].fileSize = 0x01020304;
    one.packages[0].entries[0].isCompressed = true;
    trelproto::ByteArray bytes;
    trelproto::encoderFor<ModFileData>(trelproto::modFileDataWireType())->encode(&one, bytes, symbols);
    // packages 1, entries 1, "/a", bytes "xy", isSuppress, fileSize LE, isCompressed.
    EXPECT_EQ(bytes, (trelproto::ByteArray{1, 1, 2, '/', 'a', 2, 'x', 'y', 0, 4, 3, 2, 1, 1}));
}

TEST(ModBundle, OtherBuildsSchemasBindByFieldName)
{
    oldbuild::Bundle old;
    old.packages.resize(1);
    old.packages[0].entries.push_back({"/qv/a.json", {'o', 'l', 'd'}, false});
    old.packages[0].entries.push_back({"/qv/b.json", {}, true});
    ModFileData fromOld = receive(send(old));
    ASSERT_EQ(fromOld.packages.size(), 1u);
    ASSERT_EQ(fromOld.packages[0].entries.size(), 2u);
    // Fields the sender lacks keep the receiver's defaults, so the three bytes are read as raw
    // content even though fileSize is 0.
    const ModFileDataEntry& a = fromOld.packages[0].entries[0];
    EXPECT_EQ(a.fileName, "/qv/a.json");
    EXPECT_FALSE(a.isCompressed) << "a sender without isCompressed sends raw content";
    EXPECT_EQ(a.fileSize, 0u);
    EXPECT_EQ(contentOf(a), "old");
    EXPECT_TRUE(fromOld.packages[0].entries[1].isSuppress);

    ModFileDataEntry packed = lz4Entry("/qv/c.json", "newer content, newer content");
    newbuild::Bundle newer;
    newer.packages.resize(1);
    newer.packages[0].entries.push_back(
        {"sum", packed.fileName, packed.fileBytes, false, packed.fileSize, packed.isCompressed});
    ModFileData fromNew = receive(send(newer));
    ASSERT_EQ(fromNew.packages.size(), 1u);
    ASSERT_EQ(fromNew.packages[0].entries.size(), 1u);
    EXPECT_TRUE(fromNew.packages[0].entries[0] == packed) << "the unknown checksum is skipped";
}

TEST(ModBundle, TruncatedBundlesFailInTheReader)
{
    ModFileData bundle;
    bundle.packages.resize(1);
    bundle.packages[0].entries = {rawEntry("/qv/a.json", "content"), lz4Entry("/qv/b.json", "more content")};
    trelproto::SymbolEncodeTable symbols;
    trelproto::ByteArray bytes;
    const trelproto::WireType* schema = trelproto::modFileDataWireType();
    trelproto::encoderFor<ModFileData>(schema)->encode(&bundle, bytes, symbols);
    // Stops one byte before the full length, which would decode. The final byte is the last
    // entry's isCompressed, so even a message that lacks just that flag has to throw instead of
    // falling back on a default.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        trelproto::Reader in(bytes.data(), cut);
        // A new table for each cut, so nothing learnt from an earlier, shorter prefix carries
        // over.
        trelproto::SymbolDecodeTable incoming;
        ModFileData out;
        EXPECT_THROW(trelproto::decoderFor<ModFileData>(schema)->decode(&out, in, incoming), net::MessageShort) << cut;
    }
}

TEST(ModBundle, EntryContentIsBoundedAndCorruptBlocksFailAlone)
{
    ModFileDataEntry shortBlock = lz4Entry("/qv/short.json", "abc");
    // The block unpacks to 3 bytes while 8 are claimed, and this is an error, not a short result.
    shortBlock.fileSize = 8;
    ModFileDataEntry corrupt = lz4Entry("/qv/corrupt.json", std::string(200, 'z'));
    corrupt.fileBytes.resize(5);
    ModFileDataEntry noBlock = lz4Entry("/qv/none.json", "");
    // Without its block the entry is still marked as compressed. That differs from compressed
    // empty content, where a block exists and unpacks to nothing.
    noBlock.fileBytes.clear();
    ModFileDataEntry overLimit = lz4Entry("/qv/huge.json", "x");
    // Nearly 4 GiB are claimed for a one-byte file, so the size alone has to get the entry
    // refused.
    overLimit.fileSize = 0xfffffff0u;
    ModFileDataEntry emptyBlock = lz4Entry("/qv/empty.json", "");
    ModFileDataEntry suppressed = suppressEntry("/qv/gone.json");
    ModFileDataEntry rawMismatch = rawEntry("/qv/raw.json", "raw bytes");
    // Raw content is taken at the length of fileBytes, so a fileSize of 1000 for 9 bytes has no
    // effect.
    rawMismatch.fileSize = 1000;

    struct Case {
        const char* name;
        // The references point at the entries above, which must outlive the table.
        const ModFileDataEntry& entry;
        bool ok;
        std::string content;
    };
    const Case cases[] = {
        {"block shorter than fileSize", shortBlock, false, ""},
        {"corrupt block", corrupt, false, ""},
        {"compressed without a block", noBlock, false, ""},
        {"fileSize over the limit", overLimit, false, ""},
        {"block of empty content", emptyBlock, true, ""},
        {"suppression", suppressed, true, ""},
        {"raw content whatever fileSize says", rawMismatch, true, "raw bytes"},
    };
    for (const Case& c : cases) {
        // The output starts out filled so that stale bytes would show. The reader has to empty it
        // on failure and for suppressed entries too, not just replace it on success.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_EQ(modutil::readModFileContent(c.entry, out), c.ok) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.content) << c.name;
    }
}

}  // namespace
