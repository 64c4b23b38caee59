// The operation mapping on an in-memory data engine with a recording link: client writes
// as Set operations closed by one TransactionEnd, the value encodings both ways, received
// status operations and multi-part sets.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sysenv/testing/LogCapture.h"
#include "link/SsDataTables.h"
#include "SsOpInterface.h"
#include "talon/CServerDataEngine.h"
#include "talon/COpS.h"
#include "talon/CTxn.h"
#include "talon/CVarSpecFactory.h"

using Talon::COid;
using Talon::CParam;
using Bytes = std::vector<unsigned char>;

namespace {

// Given both to the interface and to each LogCapture, so the log checks look at the lines this
// interface writes.
const char* const kCategory = "kestrel.test.ssop";

// Replaces the link at the single point where operations leave, so everything above it runs as
// usual. Sent operations are kept as serialised bytes, which lets the tests compare exactly what
// would go out on the wire.
class RecordingSsOp : public SsOpInterface {
 public:
  explicit RecordingSsOp(Talon::CServerDataEngine& engine) : SsOpInterface(engine, kCategory, COid(1)) {}
  // The operation is serialised during the call because only a reference is passed in. In a record
  // with one index byte, the first byte is the type, the second the op id, the fifth the index and
  // the sixth the data length, with the data after it.
  void SendOpToSS(SsOp& op) override {
    Bytes record;
    op.GetSerializedOp(record);
    std::lock_guard<std::mutex> g(m_lock);
    m_sent.push_back(record);
  }
  void HandleUnmappedSetting(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    unmapped.push_back(op.Label() + op.Inst().OidStr());
  }
  void HandleOpMulti(const unsigned& opId, const unsigned char* data, unsigned size) override {
    // Copies the bytes, so the joined set stays valid after the caller's buffer has gone.
    joined.push_back({opId, Bytes(data, data + size)});
  }
  void HandleEvent(const std::string&, const COid&, const std::string&, const std::string&, const CParam&) override {}

  // Swaps the list out under the lock, so each call returns only what was sent since the last one
  // and leaves nothing for the next check.
  std::vector<Bytes> Take() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Bytes> out;
    out.swap(m_sent);
    return out;
  }
  // Shows how many parts the base class is still holding, so a test can tell a dropped set from
  // one that is merely waiting for more.
  size_t MultiParts() const { return m_multiOpParts.size(); }

  std::vector<std::string> unmapped;
  std::vector<std::pair<unsigned, Bytes>> joined;

 private:
  std::mutex m_lock;
  std::vector<Bytes> m_sent;
};

// A TransactionEnd is its type byte, 6, followed by zeros: it carries no op id, no index and no
// data.
const Bytes kEnd{6, 0, 0, 0, 0};

// A test group with one item of each value type, as settings (op ids 50..) and statuses (70..).
struct TestTable {
  TestTable() {
    const std::pair<const char*, DataVarType_e> types[] = {
        {"I32", VT_INT32}, {"U32", VT_UINT32}, {"I8", VT_INT8},   {"U8", VT_UINT8},   {"I16", VT_INT16},
        {"U16", VT_UINT16}, {"Bool", VT_BOOL}, {"Mac", VT_MAC},  {"Ip", VT_IP},      {"Text", VT_STRING},
        {"U64", VT_UINT64}};
    // A status has the id of its setting plus 20. U8 is the fourth type, so its setting is 53 and
    // its status 73; Text is the tenth, with 59 and 79. Changing the order of the types shifts the
    // ids the tests spell out.
    unsigned id = 50;
    for (const auto& t : types) {
      items.push_back(new COpSsData(std::string("ssopSet") + t.first, id, CIndex(1, VT_UINT8), t.second));
      items.push_back(new COpSsData(std::string("ssopGet") + t.first, id + 20, CIndex(1, VT_UINT8), t.second));
      ++id;
    }
    items.push_back(new COpSsData("ssopReset", 90, CIndex(1, VT_UINT8), VT_UINT8));
    // The table is passed on as a bare pointer without a length, so this null entry has to stay
    // last. The loops over the vector itself must cope with it.
    items.push_back(nullptr);
  }
  ~TestTable() {
    for (COpSsData* i : items) delete i;
  }
  std::vector<COpSsData*> items;
};

class SsOpInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Talon::CVarSpecFactory::GetVarSpec("unitStatus");  // the shipped model first; ours stay
    Talon::CVarSpecFactory::DeclareGroup("SsopTest", false);
    for (COpSsData* item : m_table.items) {
      if (!item) continue;
      const std::string& name = item->GetName();
      // The kind is taken from the name: the first seven letters decide for a setting, the one
      // reset item is an action and the rest are statuses. The reset begins with ssopRes, so the
      // prefix test does not catch it.
      Talon::SchemaType_e kind = name.compare(0, 7, "ssopSet") == 0 ? Talon::SCHEMA_SETTING
                                 : name == "ssopReset"               ? Talon::SCHEMA_ACTION
                                                                     : Talon::SCHEMA_STATUS;
      Talon::CVarSpecFactory::DeclareVar("SsopTest", Talon::CVarSpec(name, kind));
    }
    // Declared in the model but absent from the table, so the engine accepts a write to it while
    // the interface finds no op id for it.
    Talon::CVarSpecFactory::DeclareVar("SsopTest", Talon::CVarSpec("ssopUnmapped", Talon::SCHEMA_SETTING));
    Talon::CVarSpecFactory::DeclareGroup("SelectedAudio", false);
    for (const char* label : {"selectedaudioPid", "selectedaudioType", "selectedaudioPidPresence", "selectedaudioSyncStatus"})
      Talon::CVarSpecFactory::DeclareVar("SelectedAudio", Talon::CVarSpec(label, Talon::SCHEMA_STATUS));
    m_engine.reset(new Talon::CServerDataEngine(""));
    m_ss.reset(new RecordingSsOp(*m_engine));
    // The index byte tells instances of one group apart on the link. The same audio table is
    // created twice, with index 0 for instance 1.1 and index 1 for 1.2, so one op id serves both.
    unsigned zero[] = {0}, one[] = {1};
    m_ss->CreateGroupData("SsopTest", m_table.items.data(), COid(1), zero, CParam(), CParam(), 1, CParam());
    m_ss->CreateGroupData("SelectedAudio", selectedAudioSsData, COid(1, 1), zero, CParam(), CParam(), 1, CParam());
    m_ss->CreateGroupData("SelectedAudio", selectedAudioSsData, COid(1, 2), one, CParam(), CParam(), 1, CParam());
    // From here on the engine's transactions reach the interface, which is what turns a client
    // write into operations on the link.
    m_engine->RegTalonEventHandler(m_ss.get());
  }
  void TearDown() override {
    // The interface holds on to the engine it was built with, so it goes first. The table is a
    // member of the fixture and outlives both.
    m_ss.reset();
    m_engine.reset();
  }
  // Puts all the writes into one transaction at instance 1, so however many there are, a single
  // TransactionEnd is expected after them.
  Talon::CRet Txn(std::initializer_list<std::pair<const char*, const char*>> writes) {
    Talon::CTxn txn;
    for (const auto& w : writes) txn.AddOp(Talon::COp(w.first, COid(1), CParam(w.second)));
    return m_engine->ExecuteTxn(Talon::DB_AUTH_USER, txn);
  }
  std::string Read(const char* label, const COid& inst) {
    return m_engine->GetVar(Talon::DB_AUTH_USER, label, inst).Val().ToString();
  }
  // Builds an operation as if it had come from the link. The index list is free, so a test can
  // also pass an empty one or one that matches no instance.
  static XP::CSharedPtr<SsOp> Received(OpType_e type, unsigned opId, Bytes index, Bytes data) {
    XP::CSharedPtr<SsOp> op(new SsOp(type, opId));
    op->SetIndexList(index);
    op->SetDataU8(data.data(), static_cast<unsigned>(data.size()));
    return op;
  }

  TestTable m_table;
  std::unique_ptr<Talon::CServerDataEngine> m_engine;
  std::unique_ptr<RecordingSsOp> m_ss;
};

TEST_F(SsOpInterfaceTest, ATransactionSendsItsSetsThenOneTransactionEnd) {
  ASSERT_TRUE(Txn({{"ssopSetU8", "7"}, {"ssopSetU16", "4660"}}).Success());
  // The operations keep the order of the writes, and numbers go out high byte first: 4660 is
  // 0x1234 and becomes 0x12, 0x34.
  EXPECT_EQ(m_ss->Take(), (std::vector<Bytes>{{0, 53, 0, 1, 0, 1, 7}, {0, 55, 0, 1, 0, 2, 0x12, 0x34}, kEnd}));

  // Only an unmapped setting: it reaches HandleUnmappedSetting, nothing goes out.
  LogCapture log(kCategory);
  ASSERT_TRUE(Txn({{"ssopUnmapped", "x"}}).Success());
  EXPECT_TRUE(m_ss->Take().empty());
  EXPECT_EQ(m_ss->unmapped, std::vector<std::string>{"ssopUnmapped.1"});
  EXPECT_TRUE(log.Has("Unable to Find Mapped Setting ssopUnmapped.1"));
  EXPECT_EQ(Read("ssopUnmapped", COid(1)), "x");

  // An action goes out with the value written, then reads "0".
  ASSERT_TRUE(Txn({{"ssopReset", "3"}}).Success());
  // The 3 is sent before the variable falls back to 0; sending after the fallback would put a 0 in
  // the last byte.
  EXPECT_EQ(m_ss->Take(), (std::vector<Bytes>{{0, 90, 0, 1, 0, 1, 3}, kEnd}));
  EXPECT_EQ(Read("ssopReset", COid(1)), "0");

  // A forced end goes out with nothing sent; the flag is clear after every end.
  m_ss->SendTransactionEndToSs(false);
  // The unforced call just before finds nothing pending and sends nothing, so the one record taken
  // below belongs to this forced call.
  m_ss->SendTransactionEndToSs(true);
  EXPECT_EQ(m_ss->Take(), std::vector<Bytes>{kEnd});
  m_ss->SendOpSyncToSs();
  EXPECT_EQ(m_ss->Take(), (std::vector<Bytes>{{7, 0, 0, 0, 0}}));
}

TEST_F(SsOpInterfaceTest, SettingValuesInTheirLinkEncoding) {
  // Signed numbers go out in two's complement, so -2 in four bytes is FF FF FF FE. A MAC address
  // travels as text, padded and in capitals, 17 bytes in all. A value that cannot be encoded, such
  // as the MAC zz or any 64-bit number, still sends its operation, with no data.
  struct Case {
    const char* label;
    const char* value;
    Bytes data;
  } cases[] = {
      {"ssopSetI32", "-2", {0xFF, 0xFF, 0xFF, 0xFE}},
      {"ssopSetU32", "755097634", {0x2D, 0x01, 0xE0, 0x22}},
      {"ssopSetI8", "-1", {0xFF}},
      {"ssopSetI8", "127", {0x7F}},
      {"ssopSetU8", "255", {0xFF}},
      {"ssopSetU8", "256", {0x00}},  // cut to the low bits: the model's range keeps it out
      {"ssopSetI16", "-32768", {0x80, 0x00}},
      {"ssopSetU16", "8191", {0x1F, 0xFF}},
      {"ssopSetBool", "true", {1}},
      {"ssopSetBool", "0", {0}},
      {"ssopSetMac", "0:1:2:a:b:c", {'0', '0', ':', '0', '1', ':', '0', '2', ':', '0', 'A', ':', '0', 'B', ':', '0', 'C'}},
      {"ssopSetMac", "zz", {}},
      {"ssopSetIp", "192.168.37.95", {192, 168, 37, 95}},
      {"ssopSetText", "BBC1", {'B', 'B', 'C', '1'}},
      {"ssopSetText", "", {}},
      {"ssopSetU64", "5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + "=" + c.value);
    // Goes straight to the encoder and past the engine, so a value the model would refuse, such as
    // 256 for a U8, gets there too.
    m_ss->CreateAndSendOpToSs(&m_ss->GetMappedSetting<COpSsData>(Talon::CVar(c.label, COid(1)))->GetData(), CParam(c.value));
    std::vector<Bytes> sent = m_ss->Take();
    // Exactly one record: sending a single operation this way adds no TransactionEnd.
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0];
    ASSERT_GE(r.size(), 6u);
    // The op id is taken from the record itself, so this line checks only the bytes around it; the
    // ids are checked by the transaction test.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0, r[1], 0, 1}));
    EXPECT_EQ(r[5], c.data.size());
    EXPECT_EQ(Bytes(r.begin() + 6, r.end()), c.data);
  }
}

TEST_F(SsOpInterfaceTest, StatusDataAsTextForEveryTypeAndLength) {
  // The 16 and 32-bit numbers need exactly their own length, and any other gives 0. The 8-bit ones
  // read the first byte and ignore the rest, so C8 01 is 200. A boolean is 1 for any byte but 0,
  // and a short address reads as 0.0.0.0.
  struct Case {
    DataVarType_e type;
    Bytes data;
    const char* text;
  } cases[] = {
      {VT_INT32, {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
      {VT_INT32, {0xFF, 0xFE}, "0"},
      {VT_UINT32, {0xFF, 0xFF, 0xFF, 0xFE}, "4294967294"},
      {VT_UINT32, {1, 2, 3, 4, 5}, "0"},
      {VT_INT8, {0x80}, "-128"},
      {VT_INT8, {}, "0"},
      {VT_UINT8, {0xC8, 0x01}, "200"},
      {VT_UINT8, {}, "0"},
      {VT_INT16, {0xFF, 0xFF}, "-1"},
      {VT_INT16, {0x01}, "0"},
      {VT_UINT16, {0x01, 0x00}, "256"},
      {VT_UINT16, {0x01, 0x00, 0x00}, "0"},
      {VT_BOOL, {0x05}, "1"},
      {VT_BOOL, {0x00}, "0"},
      {VT_BOOL, {}, "0"},
      {VT_MAC, {'0', '0', '1', '1', '2', '2', 'a', 'a', 'b', 'b', 'c', 'c'}, "00:11:22:AA:BB:CC"},
      {VT_MAC, {'z'}, ""},
      {VT_IP, {10, 0, 0, 72}, "10.0.0.72"},
      {VT_IP, {10, 0}, "0.0.0.0"},
      {VT_STRING, {'B', 'B', 'C'}, "BBC"},
      {VT_STRING, {}, ""},
      {VT_UINT64, {0, 0, 0, 0, 0, 0, 0, 1}, "UNHANDLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " with " << c.data.size() << " bytes");
    // The type is passed in, so the decoding does not depend on the op id, and the 1 used here
    // need not be mapped.
    EXPECT_EQ(m_ss->GetOpDataAsString(Received(Set, 1, {0}, c.data), c.type), c.text);
  }
}

TEST_F(SsOpInterfaceTest, ReceivedStatusesArePublishedAtTheirInstance) {
  LogCapture log(kCategory);
  // Op 213 at index 0 is the first decoder's PID; index 1 the second's.
  m_ss->HandleStatusUpdate(Received(Set, 213, {0}, {0x01, 0x00}));
  // The same op id with index 1 lands on the second decoder: 0x1FFF is 8191, while the first keeps
  // the 256 it got from 01 00.
  m_ss->HandleStatusUpdate(Received(Set, 213, {1}, {0x1F, 0xFF}));
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 1)), "256");
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 2)), "8191");

  // Index bytes that no instance carries, unknown op ids, Add/Remove and other types change
  // nothing and are logged.
  m_ss->HandleStatusUpdate(Received(Set, 213, {2}, {0x00, 0x07}));
  m_ss->HandleStatusUpdate(Received(Set, 213, {}, {0x00, 0x07}));
  m_ss->HandleStatusUpdate(Received(Set, 218, {0}, {0x00, 0x07}));
  m_ss->HandleStatusUpdate(Received(Add, 213, {0}, {0x00, 0x07}));
  m_ss->HandleStatusUpdate(Received(Remove, 213, {0}, {}));
  m_ss->HandleStatusUpdate(Received(RemoveAll, 213, {0}, {}));
  m_ss->HandleStatusUpdate(Received(static_cast<OpType_e>(4), 213, {0}, {0x00, 0x07}));
  m_ss->HandleStatusUpdate(Received(static_cast<OpType_e>(0xEE), 213, {0}, {0x00, 0x07}));
  // The refused operations that carry data hold 0x0007, so a 7 at either instance would show that
  // one of them had been applied.
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 1)), "256");
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 2)), "8191");
  // The log line gives the index in brackets and the data bytes in decimal, so the refused
  // operation can be recognised from the log alone.
  EXPECT_TRUE(log.Has("StatusOpSet pMappedData is NULL! opId 213 (2 ) did not properly map. Data: 0 7 "));
  EXPECT_TRUE(log.Has("opId 218 (0 ) did not properly map"));
  EXPECT_TRUE(log.Has("StatusOpAdd Unhandled Add - opId 213 (0 ) Data: 0 7 "));
  EXPECT_TRUE(log.Has("StatusOpRemove Unhandled Remove - opId 213"));
  EXPECT_TRUE(log.Has("StatusOpRemoveAll Unhandled Remove All - opId 213"));
  // Publishing a received status must not send anything back, although the interface is also
  // registered as the engine's event handler.
  EXPECT_TRUE(m_ss->Take().empty());
}

TEST_F(SsOpInterfaceTest, TextThatIsNotUtf8IsPublishedAsReceivedAndReadsAsJson) {
  // The byte 0xFF never occurs in valid UTF-8, so this text cannot be taken for a proper string.
  const Bytes raw{'A', 0xFF, 'B'};
  m_ss->HandleStatusUpdate(Received(Set, 79, {0}, raw));  // ssopGetText
  Talon::CRet read = m_engine->GetVars(Talon::DB_AUTH_USER, CParam("ssopGetText.1"));
  EXPECT_EQ(read.Val()["ssopGetText"][".1"].ToString(), std::string(raw.begin(), raw.end()));
  CParam back;
  // Only the parsing is checked: one odd byte from the link must not make the whole reply
  // unreadable for a client.
  EXPECT_TRUE(back.Deserialize(read.Serialize()));
}

TEST_F(SsOpInterfaceTest, MultiPartSetsAreJoinedInOrderAndBrokenOnesDropped) {
  LogCapture log(kCategory);
  // The index of a part is the pair of count and part number, with parts numbered from 1. So
  // part(3, 1, ...) opens a set of three and part(3, 3, ...) completes it.
  auto part = [](unsigned count, unsigned n, Bytes data, unsigned opId = 300) {
    return Received(Multi, opId, {static_cast<unsigned char>(count), static_cast<unsigned char>(n)}, data);
  };
  m_ss->HandleStatusUpdate(part(3, 1, {1}));
  m_ss->HandleStatusUpdate(part(3, 2, {2, 3}));
  m_ss->HandleStatusUpdate(part(3, 3, {4}));
  // Asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(m_ss->joined.size(), 1u);
  EXPECT_EQ(m_ss->joined[0], (std::pair<unsigned, Bytes>{300, {1, 2, 3, 4}}));
  EXPECT_EQ(m_ss->MultiParts(), 0u);  // released once joined

  // A new part 1 starts over; what came before is dropped.
  m_ss->HandleStatusUpdate(part(3, 1, {9}));
  // This part 1 arrives while a set of three is still open with the byte 9 in it. The joined
  // result is 5, 6, so the 9 was thrown away.
  m_ss->HandleStatusUpdate(part(2, 1, {5}));
  m_ss->HandleStatusUpdate(part(2, 2, {6}));
  ASSERT_EQ(m_ss->joined.size(), 2u);
  EXPECT_EQ(m_ss->joined[1].second, (Bytes{5, 6}));

  // Out of sequence: a skipped part, another count, another op id, a part beyond the count,
  // an index that is no [count, part] pair. Each drops the set; nothing is joined.
  const std::vector<std::vector<XP::CSharedPtr<SsOp>>> broken = {
      {part(3, 1, {1}), part(3, 3, {3})},
      {part(3, 1, {1}), part(4, 2, {2}), part(4, 3, {3}), part(4, 4, {4})},
      {part(2, 1, {1}), part(2, 2, {2}, 301)},
      {part(2, 3, {1})},
      {part(2, 1, {1}), Received(Multi, 300, {2}, {2})},
      {part(1, 0, {1})},
  };
  // The sets follow each other on one interface, so the check after each also proves that the next
  // starts clean. In the second set, parts 3 and 4 of the new count must not start anything, as
  // only a part 1 opens a set.
  for (const auto& set : broken) {
    for (const auto& op : set) m_ss->HandleStatusUpdate(op);
    EXPECT_EQ(m_ss->MultiParts(), 0u);
  }
  EXPECT_EQ(m_ss->joined.size(), 2u);

  // A complete set without data is refused.
  m_ss->HandleStatusUpdate(part(1, 1, {}));
  // The set is complete with its only part, so what stops it is the empty data and not a missing
  // part.
  EXPECT_EQ(m_ss->joined.size(), 2u);
  EXPECT_TRUE(log.Has("StatusOpMultiCombiner Ignoring OpId 300 with a data size 0!"));
}

TEST_F(SsOpInterfaceTest, FeaturesAreTheGroupsStatusItemsWithoutATransactionEnd) {
  // Gives two statuses known values, so their records below can be told from those of items that
  // were never set.
  m_engine->UpdateVar("ssopGetU8", COid(1), "3");
  m_engine->UpdateVar("ssopGetBool", COid(1), "1");
  m_ss->SendFeaturesToSs("SsopTest", COid(1), m_table.items.data());
  std::vector<Bytes> sent = m_ss->Take();
  ASSERT_EQ(sent.size(), 11u);  // the status items only, in table order
  // The settings have ids 50 to 60, so this rules them out. The action, with id 90, would pass
  // here and is excluded by the count of 11 above.
  for (const Bytes& r : sent) EXPECT_GE(r[1], 70);
  // The position follows the table: U8 is the fourth type, so its status is record 3 with id 73,
  // and Bool, the seventh, is record 6 with id 76.
  EXPECT_EQ(sent[3], (Bytes{0, 73, 0, 1, 0, 1, 3}));
  EXPECT_EQ(sent[6], (Bytes{0, 76, 0, 1, 0, 1, 1}));

  // A group nothing created sends nothing.
  m_ss->SendFeaturesToSs("AvSsConfig", COid(1), avSsConfigSsData);
  EXPECT_TRUE(m_ss->Take().empty());

  // The second argument decides whether a TransactionEnd follows the request. The request itself
  // is the same both times: op id 4, index 1 and one data byte of 1.
  m_ss->RequestSsStatus(4, true);
  m_ss->RequestSsStatus(4, false);
  EXPECT_EQ(m_ss->Take(), (std::vector<Bytes>{{0, 4, 0, 1, 1, 1, 1}, kEnd, {0, 4, 0, 1, 1, 1, 1}}));
  // Neither marks the transaction: its end sends nothing.
  m_ss->SendTransactionEndToSs(false);
  EXPECT_TRUE(m_ss->Take().empty());
}

}  // namespace
