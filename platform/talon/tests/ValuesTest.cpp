// Value types: CParam order, missing members, conversions, JSON and file forms; COid
// text forms and encodings; CRet defaults.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "talon/COid.h"
#include "talon/COp.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTxn.h"

using namespace Talon;

namespace {
// Checks the value types by their visible results: a value is built, changed or converted, then
// compared with a literal type, text or number, often with a default no conversion would give. The
// tests share no objects, so their order does not matter. Those that write files work in a fresh
// directory from mkdtemp and empty it before rmdir. ASSERT_ stops a test where later lines need
// the result, while EXPECT_ lets it go on. The enumeration here serves only the assignment test.
enum Sample_e { SAMPLE_A = 1, SAMPLE_C = 3 };
}

TEST(CParamTest, ObjectMembersIterateInByteWiseKeyOrder) {
  CParam p;
  p[".1.2"] = "b";
  p[".1.10"] = "a";
  p[".2"] = "c";
  p["B"] = 1;
  p["a"] = 2;
  ASSERT_EQ(p.Length(), 5u);
  // '.' < 'B' < 'a', and ".1.10" < ".1.2" byte by byte.
  EXPECT_EQ(p.GetKey(0), ".1.10");
  EXPECT_EQ(p.GetKey(1), ".1.2");
  EXPECT_EQ(p.GetKey(2), ".2");
  EXPECT_EQ(p.GetKey(3), "B");
  EXPECT_EQ(p.GetKey(4), "a");
  // An integer index on an object picks a member by its place in key order, not insertion order:
  // place 0 is ".1.10", added second.
  EXPECT_EQ(p[0].ToString(), "a");
  // Five members end at place 4; asking one past the end gives an empty key instead of failing.
  EXPECT_EQ(p.GetKey(5), "");
  // The text form keeps that order.
  EXPECT_EQ(p.Serialize(), R"({".1.10":"a",".1.2":"b",".2":"c","B":1,"a":2})");
}

TEST(CParamTest, MissingMembersReadEmptyAndDoNotAppear) {
  CParam doc;
  ASSERT_TRUE(doc.Deserialize(R"({"Unit": {"UnitSerial": "S1"}, "n": 5})"));
  // Reading through a const reference selects the const operator[], so the checks on absent
  // members cover read-only access. The write further down goes through doc itself.
  const CParam& c = doc;
  EXPECT_TRUE(c["Boards"].IsNull());
  EXPECT_EQ(c["Boards"].Length(), 0u);
  // A missing member reads as an empty value, and looking up a key or an index in that gives
  // another empty value, so the default comes out at the end of the chain.
  EXPECT_EQ(c["Boards"]["x"][3].ToString("dflt"), "dflt");
  EXPECT_EQ(c["n"]["deeper"].ToInt32(-1), -1);  // member of a scalar
  EXPECT_EQ(c["n"].Length(), 0u);
  EXPECT_FALSE(c.KeyExists("Boards"));
  EXPECT_EQ(c.Length(), 2u);
  // Writing creates.
  doc["Boards"]["1"]["Serial"] = "X";
  EXPECT_EQ(doc["Boards"]["1"]["Serial"].ToString(), "X");
  EXPECT_EQ(doc.Length(), 3u);
}

// Text converts to a number only if the whole of it is one and it fits the target: "12abc" and "
// 12" give the defaults, and "4294967296" is one too large for 32 bits unsigned but fits int64_t.
// A negative value gives the default for unsigned. The default for bool is true, so only the rows
// expecting false show that a conversion took place.
TEST(CParamTest, ConversionsAndDefaults) {
  struct Case {
    CParam value;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    bool b;
    std::string s;
  };
  // Defaults passed below: ToInt32(-7), ToUInt32(77), ToInt64(-9), ToBool(true), ToString("d").
  const Case cases[] = {
      {CParam("12"), 12, 12, 12, true, "12"},
      {CParam("-3"), -3, 77, -3, true, "-3"},
      {CParam("12abc"), -7, 77, -9, true, "12abc"},
      {CParam(" 12"), -7, 77, -9, true, " 12"},
      {CParam(""), -7, 77, -9, true, ""},
      {CParam("4294967295"), -7, 4294967295u, 4294967295LL, true, "4294967295"},
      {CParam("4294967296"), -7, 77, 4294967296LL, true, "4294967296"},
      {CParam(42), 42, 42, 42, true, "42"},
      {CParam(-1), -1, 77, -1, true, "-1"},
      {CParam(true), 1, 1, 1, true, "true"},
      {CParam(false), 0, 0, 0, false, "false"},
      {CParam("false"), -7, 77, -9, false, "false"},
      {CParam("TRUE"), -7, 77, -9, true, "TRUE"},
      {CParam("0"), 0, 0, 0, false, "0"},
      {CParam(2.5), 2, 2, 2, true, "2.5"},
      {CParam(), -7, 77, -9, true, "d"},
      {CParam(PARAM_OBJECT), -7, 77, -9, true, "d"},
      {CParam(PARAM_LIST), -7, 77, -9, true, "d"},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source lines, so the trace adds the row's JSON text to tell them
    // apart.
    SCOPED_TRACE(c.value.Serialize());
    EXPECT_EQ(c.value.ToInt32(-7), c.i32);
    EXPECT_EQ(c.value.ToUInt32(77), c.u32);
    EXPECT_EQ(c.value.ToInt64(-9), c.i64);
    EXPECT_EQ(c.value.ToBool(true), c.b);
    EXPECT_EQ(c.value.ToString("d"), c.s);
  }
  EXPECT_EQ(CParam("18446744073709551615").ToUInt64(1), 18446744073709551615ull);
  EXPECT_EQ(CParam(18446744073709551615ull).ToUInt64(1), 18446744073709551615ull);
  // 2^64-1 is above the int64_t maximum, so the default 5 comes back rather than a wrapped -1.
  EXPECT_EQ(CParam(18446744073709551615ull).ToInt64(5), 5);
}

TEST(CParamTest, AssignmentsStoreTheKindTheCallerMeans) {
  CParam p;
  p = SAMPLE_C;  // an enumeration is an integer, not a text
  EXPECT_EQ(p.GetType(), PARAM_INT);
  EXPECT_EQ(p.ToInt32(), 3);
  // Through a signed 16-bit type 65535 would turn into -1; the check below shows that the unsigned
  // value is kept.
  p = static_cast<unsigned short>(65535);
  EXPECT_EQ(p.GetType(), PARAM_INT);
  EXPECT_EQ(p.ToInt32(), 65535);
  p = static_cast<unsigned char>(200);
  EXPECT_EQ(p.ToInt32(), 200);
  p = COid(1, 7);  // an id is its text form
  EXPECT_EQ(p.GetType(), PARAM_STRING);
  EXPECT_EQ(p.ToString(), ".1.7");
  p = "literal";
  EXPECT_EQ(p.GetType(), PARAM_STRING);
  p = true;
  EXPECT_EQ(p.GetType(), PARAM_BOOL);
  // The text constructor with its parse flag off keeps "3.140" as text.
  EXPECT_EQ(CParam("3.140", false).ToString(), "3.140");
  EXPECT_EQ(CParam("{\"a\":1}", true)["a"].ToInt32(), 1);
  // With the parse flag on, text that is not valid JSON gives an empty value, not the text itself.
  EXPECT_TRUE(CParam("{broken", true).IsNull());
  // An operation converts to an object with the members label, inst and value; the id in inst is
  // stored in its text form.
  CParam op = COp("srtinputPort", COid(1), CParam("5000"));
  EXPECT_EQ(op["label"].ToString(), "srtinputPort");
  EXPECT_EQ(op["inst"].ToString(), ".1");
  EXPECT_EQ(op["value"].ToString(), "5000");
}

TEST(CParamTest, ListsAndPositions) {
  CParam req;
  req.AddParam(CParam("inputsrcId.%", false));
  req.AddParam("inputBackupSrc.0");
  EXPECT_TRUE(req.IsList());
  EXPECT_EQ(req.Length(), 2u);
  EXPECT_EQ(req[1].ToString(), "inputBackupSrc.0");
  EXPECT_TRUE(req[5].IsNull());
  CParam list;
  list[2] = "x";  // index write grows a list
  EXPECT_EQ(list.Length(), 3u);
  EXPECT_TRUE(list[0].IsNull());
  CParam scalar("one");
  scalar.AddParam("two");  // a scalar becomes a list holding it
  EXPECT_EQ(scalar.Serialize(), R"(["one","two"])");
  CParam typed(PARAM_LIST);
  // The literal 6 pins the number behind PARAM_LIST, so renumbering the enumeration fails here.
  EXPECT_EQ(typed.GetType(), 6);
  EXPECT_EQ(CParam(PARAM_OBJECT).Serialize(), "{}");
  // Clear without an argument drops the kind as well as the content; it does not leave an empty
  // list.
  typed.Clear();
  EXPECT_EQ(typed.GetType(), PARAM_EMPTY);
}

TEST(CParamTest, JsonRoundTripAndFiles) {
  // The keys are already sorted and there are no spaces, so Serialize can give back the same
  // bytes. The large number does not fit int64_t and would lose digits as a double.
  const std::string text = R"({"a":[1,-2,3.5,true,null,"x"],"b":{"c":18446744073709551615},"d":""})";
  CParam p;
  ASSERT_TRUE(p.Deserialize(text));
  EXPECT_EQ(p.Serialize(), text);
  EXPECT_FALSE(p.Deserialize("{\"a\":"));
  EXPECT_EQ(p.Serialize(), text);  // a failed parse leaves the value unchanged
  // Hostile nesting is refused rather than converted; brackets inside texts do not count.
  EXPECT_FALSE(p.Deserialize(std::string(100000, '[') + std::string(100000, ']')));
  CParam deepOk;
  EXPECT_TRUE(deepOk.Deserialize(std::string(200, '[') + std::string(200, ']')));
  // The real depth here is 1. The text ends in an escaped quote before its closing quote, so a
  // scan that took the escaped one as the end would misjudge what follows.
  EXPECT_TRUE(deepOk.Deserialize("[\"" + std::string(1000, '[') + "\\\"\"]"));

  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/tpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/doc.json";
  ASSERT_TRUE(p.SerializeToFile(path));
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(path));
  EXPECT_EQ(back, p);
  EXPECT_FALSE(back.DeserializeFile(std::string(dir) + "/missing.json"));
  {
    // The enclosing block destroys the stream, which flushes and closes the file before it is read
    // below.
    std::ofstream bad(std::string(dir) + "/bad.json");
    bad << "not json";
  }
  CParam untouched("keep");
  EXPECT_FALSE(untouched.DeserializeFile(std::string(dir) + "/bad.json"));
  EXPECT_EQ(untouched.ToString(), "keep");
  EXPECT_FALSE(p.SerializeToFile(std::string(dir) + "/no/such/dir/x.json"));
  std::remove(path.c_str());
  std::remove((std::string(dir) + "/bad.json").c_str());
  rmdir(dir);
}

TEST(CParamTest, SerializeToFileMakesTheFileWithTheModeAsked) {
  char dir[] = "/tmp/tpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/doc.json";
  // The umask would hide bits from the mode asked for: under 022, 0666 would show as 0644. It
  // belongs to the whole process, so it is put back once the modes are checked.
  mode_t old = umask(0);
  CParam p(R"({"user": "a"})", true);
  struct stat st;
  ASSERT_TRUE(p.SerializeToFile(path, false, 0600, false));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 07777 drops the file type bits that stat also reports in st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(p.SerializeToFile(path));  // replaces it with the default mode
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file had 0600 before this save, so the old mode is not carried over to the replacement.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  umask(old);
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(path));
  EXPECT_EQ(back, p);
  std::remove(path.c_str());
  // rmdir refuses a directory that is not empty, so its success shows that nothing but the removed
  // document was there.
  EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
}

// The file is written at boot as root into a directory others may write (/tmp): links
// planted under every temporary name a writer could predict neither receive the text nor
// stop the write.
TEST(CParamTest, SerializeToFileIgnoresLinksPlantedUnderGuessableNames) {
  char dir[] = "/tmp/tpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/systemconfig.json";
  const std::string victim = std::string(dir) + "/victim";
  { std::ofstream(victim) << "precious"; }
  std::vector<std::string> planted;
  for (unsigned long n = 0; n <= 3000; ++n) {
    // Two name patterns for 3001 numbers make 6002 links. With process id 42 and n = 7 the endings
    // are ".tmp42.7" and ".tmp427". No name repeats, so each symlink call must succeed.
    for (const std::string& name : {path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(n),
                                    path + ".tmp" + std::to_string(getpid()) + std::to_string(n)}) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
      planted.push_back(name);
    }
  }
  CParam p(R"({"Boards": {}})", true);
  EXPECT_TRUE(p.SerializeToFile(path));
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(path));
  EXPECT_EQ(back, p);
  // Removing a link deletes the link and not its target, so the victim needs its own removal
  // below.
  for (const std::string& name : planted) std::remove(name.c_str());
  std::remove(victim.c_str());
  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
}

TEST(CParamTest, ThreadsSavingOneFileLeaveOneWholeDocument) {
  char dir[] = "/tmp/tpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/shared.json";
  CParam docs[2];
  // The two documents differ in shape and length, about 100 kB against 49 kB, so a mixture, or a
  // short one written over the start of the long one, equals neither.
  docs[0]["text"] = std::string(100000, 'a');
  docs[1]["list"].Clear(PARAM_LIST);
  for (int i = 0; i < 10000; ++i) docs[1]["list"].AddParam(CParam(i));
  std::atomic<int> failed{0};
  // The lambda captures by reference, so both threads must be joined before docs, path and failed
  // go out of scope. Each thread reads only its own document; the counter is shared and therefore
  // atomic.
  auto save = [&](int which) {
    for (int i = 0; i < 10; ++i)
      if (!docs[which].SerializeToFile(path)) ++failed;
  };
  std::thread a(save, 0), b(save, 1);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  CParam back;
  ASSERT_TRUE(back.DeserializeFile(path));
  // Either thread may save last, so both documents are valid outcomes.
  EXPECT_TRUE(back == docs[0] || back == docs[1]);
  std::remove(path.c_str());
  EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
}

TEST(COidTest, TextFormsAndDigits) {
  COid a(".1.2.30");
  EXPECT_EQ(a.OidStr(), ".1.2.30");
  EXPECT_EQ(std::string(COid("1.2.30")), ".1.2.30");
  EXPECT_EQ(a.DigitCount(), 3u);
  EXPECT_EQ(a.GetDigitL(0), 1u);
  EXPECT_EQ(a.GetDigitR(0), 30u);
  // A place past the end reads as 0, the same as a real 0 in the id; DigitCount tells the two
  // apart.
  EXPECT_EQ(a.GetDigitL(9), 0u);
  EXPECT_EQ(a.OidSubStrL(2), ".1.2");
  EXPECT_EQ(a.OidSubStrR(1), ".30");
  EXPECT_EQ(a.OidSubStrR(9), ".1.2.30");
  EXPECT_EQ(COid(".0.192.168.1.20").OidSubStrR(4), ".192.168.1.20");
  EXPECT_EQ(COid(5).OidStr(), ".5");
  EXPECT_EQ(COid(0).OidStr(), ".0");
  EXPECT_EQ(COid(1, 2, 3).OidStr(), ".1.2.3");
  EXPECT_EQ(COid().OidStr(), "");
  // One bad part empties the whole id, with no valid prefix kept. Parts must be present, decimal
  // and at most 4294967295.
  for (const char* bad : {".1.x", "1..2", ".", ".1.", ".4294967296", "a"}) {
    EXPECT_TRUE(COid(bad).IsEmpty()) << bad;
  }
  EXPECT_EQ(COid(".4294967295").GetDigitL(0), 4294967295u);
  COid b(".1");
  b += ".3.17";
  EXPECT_EQ(b.OidStr(), ".1.3.17");
  EXPECT_EQ((COid(".7") + ".1").OidStr(), ".7.1");
  EXPECT_EQ("label" + COid(".1.2"), "label.1.2");
  EXPECT_TRUE(COid(".1.2.3").StartsWith(COid(".1.2")));
  // The comparison goes number by number: as text ".1.20" begins with ".1.2", but 20 is not 2.
  EXPECT_FALSE(COid(".1.20").StartsWith(COid(".1.2")));
}

TEST(COidTest, NameEncodings) {
  // Format "v" writes the length and then the character codes: 2, then 102 for 'f' and 112 for
  // 'p'. An "i" appends a plain number without a length.
  EXPECT_EQ(COid::Format("v", "fp").OidStr(), ".2.102.112");
  EXPECT_EQ(COid::Format("vi", "fp", 1).OidStr(), ".2.102.112.1");
  EXPECT_EQ(COid::Str2Oid("HTTP", true).OidStr(), ".4.72.84.84.80");
  EXPECT_EQ(COid::Str2Oid("headerModel").DigitCount(), 12u);
  // With the flag false, text already in id form is read as an id; encoded as a name it would be
  // ".4.46.49.46.53".
  EXPECT_EQ(COid::Str2Oid(".1.5", false).OidStr(), ".1.5");
  EXPECT_EQ(COid::Oid2Str("v", COid::Format("v", "admin")), "admin");
  EXPECT_EQ(COid::Oid2Str("v", COid(".9.1")), "");  // length beyond the id
  // The first number of an encoded name is its length: the service part of a row id.
  COid row = COid::Str2Oid("HTTP") + ".3";
  // The row is ".4.72.84.84.80.3". Its first number is 4, so 4 + 1 = 5 numbers from the left take
  // the length and the name and leave out the ".3".
  EXPECT_EQ(row.OidSubStrL(row.GetDigitL(0) + 1), ".4.72.84.84.80");
}

TEST(CRetTest, DefaultsSettersAndCParamForm) {
  CRet ok;
  EXPECT_TRUE(ok.Success());
  EXPECT_EQ(ok.Msg(), "");
  EXPECT_EQ(ok.Code(), 0);
  EXPECT_TRUE(ok.Val().IsNull());
  EXPECT_FALSE(CRet(false).Success());
  CRet r("bad port", false, 7);
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), "bad port");
  EXPECT_EQ(r.Code(), 7);
  r.Succeed("fine", CParam("v"), 1);
  EXPECT_TRUE(r.Success());
  EXPECT_EQ(r.Val().ToString(), "v");
  r.Fail("no", CParam(), 0);
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), "no");
  // It travels as a CParam.
  CRet back;
  ASSERT_TRUE(back.Deserialize(r.Serialize()));
  EXPECT_FALSE(back.Success());
  EXPECT_EQ(back.Msg(), "no");
  CParam asParam = r;
  CRet copy;
  copy = asParam;
  EXPECT_EQ(copy.Msg(), "no");
}

TEST(CTxnTest, ParamFormRoundTripAndMalformed) {
  CTxn t;
  // AddOp can be chained, and the order of the calls is the order in Ops(): "Users" is at index 1
  // below.
  t.AddOp(COp("a", COid(".1"), CParam("x"))).AddOp(COp("Users", COid::Format("v", "bob"), CParam(4)));
  CTxn back;
  ASSERT_TRUE(CTxn::FromParam(t.ToParam(), back));
  ASSERT_EQ(back.Size(), 2u);
  EXPECT_EQ(back.Ops()[1].Label(), "Users");
  EXPECT_EQ(back.Ops()[1].Value().ToInt32(), 4);
  CParam bad;
  ASSERT_TRUE(bad.Deserialize(R"({"ops":[{"label":"a","inst":".1.x","value":"1"}]})"));
  EXPECT_FALSE(CTxn::FromParam(bad, back));
  // A failed FromParam empties its target, which held two operations before, whereas a failed
  // CParam::Deserialize leaves its value alone.
  EXPECT_EQ(back.Size(), 0u);
  ASSERT_TRUE(bad.Deserialize(R"({"ops":[{"inst":".1","value":"1"}]})"));
  EXPECT_FALSE(CTxn::FromParam(bad, back));
  EXPECT_FALSE(CTxn::FromParam(CParam("x"), back));
}
