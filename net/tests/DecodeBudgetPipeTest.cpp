// A typed pipe receiving a message that would cost far more memory than its
// bytes (an upload command whose bundle claims 65,536 entries of no fields per
// package) refuses it as malformed, and a second connection in the same
// process goes on receiving commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireTypeIO.h"
#include "trelproto/records/ClientCommand.h"

namespace {

using nettest::PipePair;
using namespace trelproto;

std::vector<uint8_t> emptyEntriesUpload(size_t packages)
{
    const WireType* empty = internStructWireType({});
    const WireType* package = internStructWireType({FieldSpec(internVectorWireType(empty), internName("entries"))});
    const WireType* bundle = internStructWireType({FieldSpec(internVectorWireType(package), internName("packages"))});
    const WireType* upload = internStructWireType({FieldSpec(bundle, internName("bundle"))});
    const WireType* command = internUnionWireType({{upload, internName("upload_mod_file_data")}});
    SymbolEncodeTable symbols;
    ByteArray out;
    writeWireType(command, out, symbols);
    symbols.write(internName("upload_mod_file_data"), out);
    writeVarUInt64(out, packages);
    for (size_t i = 0; i < packages; ++i)
        out.insert(out.end(), {0x80, 0x80, 0x04});
    return out;
}

ClientCommand upload()
{
    ModDataUploadMessage m;
    m.auth_token = "token";
    m.bundle.packages.resize(1);
    m.bundle.packages[0].entries.push_back({"/modinfo.json", {'{', '}'}, false, 2, false});
    ClientCommand c;
    c.set(ClientCommand::UploadModFileData, m);
    return c;
}

TEST(DecodeBudgetPipe, AmplifyingUploadIsRefusedAndOtherConnectionsGoOn)
{
    PipePair hostile;
    PipePair healthy;
    netutil::TrelProtoPipe hostileIn(hostile.second());
    netutil::TrelProtoPipe healthyOut(healthy.first());
    netutil::TrelProtoPipe healthyIn(healthy.second());

    ASSERT_TRUE(healthyOut.send(upload()));
    hostile.inject(1, emptyEntriesUpload(430));  // 1.3 KB once took seconds and gigabytes
    ClientCommand got;
    EXPECT_THROW(hostileIn.recv(got), net::MessageMalformed);

    ClientCommand fine;
    ASSERT_TRUE(healthyIn.recv(fine));
    EXPECT_EQ(fine, upload());
    ASSERT_TRUE(healthyOut.send(upload()));
    ASSERT_TRUE(healthyIn.recv(fine));
    EXPECT_EQ(fine, upload());
}

} // namespace
