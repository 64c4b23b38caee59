// Uploads, downloads and the device actions of the web API, driven by curl through a real
// nginx in front of one uigate (simulated board; a PATH whose first directory holds a
// "reboot" that must never run), against the framework server of the tests with its
// file-transfer rows, all in one temporary root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "NginxFixture.h"
#include "WebTest.h"
#include "talon/CFileTransfer.h"
#include "talon/COid.h"

using namespace Talon;
using namespace UigateTest;

namespace {

// Twenty chunks of 1 MiB make a source of 20 MiB. With 20 of them the indexes run from 0 to 19, so
// a join that sorted them as text would put "10" before "2" and give other bytes.
const std::size_t kChunkBytes = 1 << 20;
const int kChunks = 20;

// A file that is missing or cannot be opened reads as "", the same as an empty one, so a test that
// must tell the two apart asks std::filesystem::exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent directories are made on the way and old contents are replaced. The stream is a temporary,
// so it is flushed and closed at the end of its statement and the next process started can read
// the whole file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Oid(const char* row) { return COid::Format("v", row).OidStr(); }

// The reply of curl -i split at the first empty line.
struct Reply_t {
  std::string status;  // the status line
  std::string headers;
  std::string body;
};

class TransferTest : public WebTest {
 protected:
  // Brings up the framework server first, then the stub directory and environment, then nginx with
  // uigate, since each step uses the root of the one before. A failure here leaves its reason in
  // s_why, and SetUp turns that into a skip of each test.
  static void SetUpTestSuite() {
    WebTest::SetUpTestSuite();
    // The three names are macros set by the build; an empty one counts as a tool that was not
    // found.
    for (const char* tool : {NGINX_BINARY, SPAWN_FCGI_BINARY, CURL_BINARY})
      if (std::string(tool).empty()) s_why = "nginx, spawn-fcgi or curl is not installed";
    if (!s_started || !s_why.empty()) return;
    const std::string root = s_server->Root();
    // The simulated board records "reboot"; should anything run it anyway, this one says so.
    const std::string stubs = root + "/stubs";
    WriteFile(stubs + "/reboot", "#!/bin/sh\ntouch " + root + "/reboot-ran\n");
    // Without the execute bit a search along PATH would pass over the stub, and the marker file
    // could not show that something ran it.
    chmod((stubs + "/reboot").c_str(), 0755);
    std::vector<std::string> env;
    // Only the PATH entry changes: "PATH=/usr/bin" becomes "PATH=<root>/stubs:/usr/bin", so the
    // stub is found before a real program of that name.
    for (const std::string& e : InheritedEnv())
      env.push_back(e.compare(0, 5, "PATH=") == 0 ? "PATH=" + stubs + ":" + e.substr(5) : e);
    env.push_back("KESTREL_ROOT=" + root);
    env.push_back("KESTREL_SIMULATED=1");
    const std::string dir = root + "/web";
    std::filesystem::create_directories(dir);
    s_web.reset(new NginxFixture);
    if (!s_web->Start(dir, env, {})) s_why = "nginx did not start:\n" + s_web->ErrorLog();
  }
  static void TearDownTestSuite() {
    // The web side goes before the base class tears down its own part. The session ids are static
    // and would outlive the suite, so they are dropped too; a second run of the suite in this
    // process has to log in again.
    s_web.reset();
    s_sids.clear();
    WebTest::TearDownTestSuite();
  }
  void SetUp() override {
    WebTest::SetUp();
    // Skipping here, not in the suite setup, keeps the test body from running, so bodies may use
    // s_web without checking it for null.
    if (!s_why.empty()) GTEST_SKIP() << s_why;
  }

  // The fixed arguments come first and the caller's after them. curl takes the last value of a
  // repeated option, so a test can shorten the 120 seconds with its own "--max-time". The -i puts
  // the headers into the output, which Split needs.
  static RunResult_t Curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {CURL_BINARY, "-s", "-S", "-i", "--max-time", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    return UigateTest::Run(argv, InheritedEnv());
  }
  // Header names in lower case (nginx writes its own form of some); interim answers
  // ("100 Continue") skipped.
  static Reply_t Split(const RunResult_t& r) {
    Reply_t reply;
    // Each interim answer ends with an empty line of its own; start moves four bytes past it, to
    // the next status line.
    size_t start = 0;
    while (r.out.compare(start, 12, "HTTP/1.1 100") == 0) start = r.out.find("\r\n\r\n", start) + 4;
    size_t line = r.out.find("\r\n", start);
    size_t end = r.out.find("\r\n\r\n", start);
    // Output without a complete header block, as when curl fails, gives a reply with three empty
    // strings, and the comparisons in the tests then report it.
    if (line == std::string::npos || end == std::string::npos) return reply;
    reply.status = r.out.substr(start, line - start);
    // end is where the last header's own line end begins, so the bound end + 2 takes in that
    // header as well. Each header keeps its "\r\n", which lets a test match a value up to its very
    // end. With no headers line equals end and the loop does not run.
    for (size_t at = line + 2; at < end + 2;) {
      size_t eol = r.out.find("\r\n", at);
      std::string header = r.out.substr(at, eol + 2 - at);
      size_t colon = header.find(':');
      // Only the part before the colon is lowered; the value keeps its case, since the tests
      // compare file names in it. A line without a colon stays as it is.
      for (size_t i = 0; i < colon && colon != std::string::npos; ++i)
        header[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(header[i])));
      reply.headers += header;
      at = eol + 2;
    }
    reply.body = r.out.substr(end + 4);
    return reply;
  }

  // A session of the user (logged in once, through nginx).
  static std::string Sid(const std::string& user) {
    auto it = s_sids.find(user);
    if (it != s_sids.end()) return it->second;
    Reply_t login = Split(Curl({"--data-urlencode", "action=talon.login", "--data-urlencode", "user=" + user,
                                "--data-urlencode", "pass=" + (user == "oper" ? "operpw" : user + "pw"),
                                s_web->Url()}));
    const std::string sid = CParam(login.body, true)["val"]["sid"].ToString();
    // A failed login is not remembered, so the next call for that user tries again instead of
    // handing out an empty id.
    if (!sid.empty()) s_sids[user] = sid;
    return sid;
  }
  // The query of an action as user, with its parameters (JSON text).
  static std::string Query(const std::string& action, const std::string& user, const std::string& params = "") {
    // Building a query may itself send a login through nginx, the first time a user appears. Tests
    // that must see no side effect of that call Sid beforehand.
    std::string q = "action=" + action + "&sid=" + Sid(user);
    if (!params.empty()) q += "&params=" + Q(params);
    return q;
  }
  // A request with more curl arguments (file parts, headers); the reply.
  static Reply_t Request(const std::string& query, const std::vector<std::string>& args = {}) {
    // The action and the session always travel in the query string. Arguments such as -F or
    // --data-binary turn the request into a POST with a body; without them it is a GET.
    std::vector<std::string> a = args;
    a.push_back(s_web->Url(query));
    return Split(Curl(a));
  }
  static CParam Json(const Reply_t& r) { return CParam(r.body, true); }

  // Uploads of the request parser not taken by any handler.
  std::vector<std::string> StoredUploads() const {
    std::vector<std::string> names;
    // The error code overload makes a missing directory an empty list instead of an exception. The
    // joined file and the in-band files lie in the same directory but lack the prefix, so they are
    // not counted.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Root() + "/tmp/uploads", ec))
      if (e.path().filename().string().rfind("uigate-upload-", 0) == 0) names.push_back(e.path().string());
    return names;
  }
  // One chunk of a chunked upload: its file, headers and the row.
  Reply_t Chunk(const std::string& file, const std::string& index, const std::string& isEnd,
                const std::string& md5, const std::string& user = "admin", const std::string& name = "big.bin") {
    // curl leaves out a header without a value unless it ends in ";".
    auto header = [](const std::string& key, const std::string& value) {
      return value.empty() ? key + ";" : key + ": " + value;
    };
    // The name under test goes into the "FileName" header only; the name in the multipart part is
    // the one curl takes from the local file.
    std::vector<std::string> args = {"-F", "UploadFile=@" + file, "-H", header("ChunkIndex", index), "-H",
                                     header("IsEnd", isEnd), "-H", header("FileMD5", md5), "-H", header("FileName", name)};
    return Request(Query("talon.uploadfileinchunks", user, R"({"uploadInst": ")" + Oid("ImageUpdate") + R"("})"),
                   args);
  }
  // Exists only after Source() has run, so a test calls that before it sends chunks.
  std::string ChunkFile(int i) const { return Root() + "/src/chunk" + std::to_string(i); }
  std::string Md5(const std::string& path) const {
    // md5sum prints 32 hex digits and then the path, so the first 32 characters are the digest. If
    // it fails the result is shorter, which a caller can check by its size.
    RunResult_t r = UigateTest::Run({"/usr/bin/md5sum", path}, InheritedEnv());
    return r.out.substr(0, 32);
  }
  // The random source and its chunks, made once.
  std::string Source() {
    const std::string src = Root() + "/src/big.bin";
    // The source file stands for its chunks too: if it exists they are not written again. The
    // fixed seed gives the same bytes on every run, and chunk i holds the bytes from i * 1 MiB up
    // to (i + 1) * 1 MiB.
    if (!std::filesystem::exists(src)) {
      std::mt19937 rng(29);
      std::string bytes(kChunkBytes * kChunks, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      WriteFile(src, bytes);
      for (int i = 0; i < kChunks; ++i) WriteFile(ChunkFile(i), bytes.substr(i * kChunkBytes, kChunkBytes));
    }
    return src;
  }
  // cmp ends with 0 only for equal contents; a difference or a missing file gives another status.
  // A true result therefore also shows that both files exist.
  bool SameBytes(const std::string& a, const std::string& b) const {
    return UigateTest::Run({"/usr/bin/cmp", "-s", a, b}, InheritedEnv()).status == 0;
  }
  std::string ChunkDir() const { return Root() + "/mnt/sticky/chunks"; }

  // One nginx and uigate serve the whole suite, so the files and sessions a test leaves are seen
  // by later ones; tests clear what they depend on.
  static inline std::unique_ptr<NginxFixture> s_web;
  // Empty means the suite is ready; otherwise the text is the reason shown for each skipped test.
  static inline std::string s_why;
  // User name to session id, filled by Sid.
  static inline std::map<std::string, std::string> s_sids;
};

}  // namespace

// Sends one file through each whole-file action and compares what arrives byte for byte, then
// fetches the profile back and tries requests that must fail.
TEST_F(TransferTest, WholeUploadsReachTheirPlacesAndAProfileDownloadsAgain) {
  std::string bytes = "name=studio\nrate=12\r\n";
  // The explicit length of 8 keeps the zero byte and what follows it; taken as a plain C string
  // the text would end after "bin". The zero and the mixed line ends would expose any step that
  // treats the file as text.
  bytes += std::string("bin\0ary\n", 8);
  const std::string src = Root() + "/src/studio.pfl";
  WriteFile(src, bytes);
  // sentName is the file name given in the multipart part, and target is where the file must then
  // be, relative to the root.
  struct Case_t {
    const char* action;
    const char* field;
    const char* user;
    std::string params;
    const char* sentName;
    const char* target;
  };
  // The two profile rows differ on purpose: "any.pfl" keeps its name, while "studio" sent through
  // talon.profileupload gains ".pfl". Only talon.uploadfile has to name its row; the other actions
  // go to a fixed one.
  const Case_t cases[] = {
      {"talon.update", "ImageUpload", "admin", "", "image.bin", "/tmp/received/ImageUpdate/image.bin"},
      {"talon.uploadfile", "UploadFile", "oper", R"({"uploadInst": ")" + Oid("Profile") + R"("})", "any.pfl",
       "/var/config/profiles/any.pfl"},
      {"talon.profileupload", "ProfileUpload", "oper", "", "studio", "/var/config/profiles/studio.pfl"},
      {"talon.useraccessupload", "UserAccessUpload", "admin", "", "users.csv", "/tmp/received/UserAccess/users.csv"},
  };
  for (const auto& c : cases) {
    Reply_t r = Request(Query(c.action, c.user, c.params),
                        {"-F", std::string(c.field) + "=@" + src + ";filename=" + c.sentName});
    EXPECT_NE(r.headers.find("content-type: text/html"), std::string::npos) << c.action;
    EXPECT_EQ(r.body, R"({"errors":{"code":0},"success":true})") << c.action;
    EXPECT_TRUE(SameBytes(src, Root() + c.target)) << c.action;
    // The temporary file of the request has to be gone once the target is in place.
    EXPECT_TRUE(StoredUploads().empty()) << c.action;
  }
  // The profile is asked for without its extension, and by a user other than the one who sent it;
  // the header must give the name with ".pfl".
  Reply_t back = Request(Query("talon.profiledownload", "viewer", R"({"profilename": "studio"})"));
  EXPECT_NE(back.headers.find("content-disposition: attachment; filename=studio.pfl\r\n"), std::string::npos);
  EXPECT_NE(back.headers.find("content-type: application/octet-stream"), std::string::npos);
  WriteFile(Root() + "/src/back.pfl", back.body);
  EXPECT_TRUE(SameBytes(src, Root() + "/src/back.pfl"));

  // No stored file: code 1, whatever the parameters say.
  CParam missing = Json(Request(Query("talon.uploadfile", "oper", R"({"uploadInst": ")" + Oid("Profile") + R"("})")));
  EXPECT_EQ(missing.Serialize(false), R"({"errors":{"code":1,"msg":"Parameters missing in request."},"success":false})");
  // A row the framework does not have: refused, the stored file gone.
  CParam refused = Json(Request(Query("talon.uploadfile", "admin", R"({"uploadInst": ".9.9"})"),
                                {"-F", "UploadFile=@" + src}));
  EXPECT_EQ(refused.Serialize(false), R"({"errors":{"code":6,"msg":"Request to server failed."},"success":false})");
  // A row name instead of an object id gets the same code as an unknown row.
  CParam notAnId = Json(Request(Query("talon.uploadfile", "admin", R"({"uploadInst": "Profile"})"),
                                {"-F", "UploadFile=@" + src}));
  EXPECT_EQ(notAnId["errors"]["code"].ToInt32(), 6);
  EXPECT_TRUE(StoredUploads().empty());
}

// Follows the chunk directory through its states: a full upload in order, a wrong digest, a
// shuffled upload, gaps, and bad headers. The steps build on what the one before left there, so
// their order matters.
TEST_F(TransferTest, ChunkedUploadsAreJoinedCheckedAndHandedOver) {
  const std::string src = Source();
  const std::string md5 = Md5(src);
  ASSERT_EQ(md5.size(), 32u);
  const std::string received = Root() + "/tmp/received/ImageUpdate/big.bin";
  // Removed first so that the comparison below cannot succeed on a file from an earlier upload.
  std::filesystem::remove(received);

  // In order.
  for (int i = 0; i < kChunks; ++i) {
    // Only index 19 carries "1" for the end, and only its reply has the digest as message; the 19
    // before it just say "Success.".
    Reply_t r = Chunk(ChunkFile(i), std::to_string(i), i + 1 == kChunks ? "1" : "0", md5);
    CParam result = Json(r);
    ASSERT_EQ(result["code"].ToInt32(), 0) << i << ": " << r.body;
    if (i + 1 < kChunks) EXPECT_EQ(result["msg"].ToString(), "Success.");
    else EXPECT_EQ(result["msg"].ToString(), md5) << "the digest of the joined file";
  }
  EXPECT_TRUE(SameBytes(src, received));
  struct stat st;
  ASSERT_EQ(stat(received.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, among them the set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the joined file";
  // lstat looks at the entry itself, so a link in place of the directory would not pass as one
  // with the mode 0700.
  ASSERT_EQ(lstat(ChunkDir().c_str(), &st), 0) << "the chunks stay until the next chunk 0";
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The same chunks with another digest: incomplete, and no chunk stays.
  CParam wrong = Json(Chunk(ChunkFile(kChunks - 1), std::to_string(kChunks - 1), "1", std::string(32, '0')));
  // Sending the last chunk alone is enough to start a new join, because chunks 0 to 18 are still
  // stored from the upload above.
  EXPECT_EQ(wrong["code"].ToInt32(), 1);
  EXPECT_EQ(wrong["msg"].ToString(), "The file is incomplete.");
  EXPECT_FALSE(std::filesystem::exists(ChunkDir()));
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/uploads/update.tar"));

  // Out of order, the last chunk last, "10" after "9", one chunk sent first with other
  // bytes and then again ("true" ends it).
  std::filesystem::remove(received);
  // Holds 1 to 18, shuffled with a fixed seed so that a failure can be repeated.
  std::vector<int> order;
  for (int i = 1; i + 1 < kChunks; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // Chunk 0 is left out of the shuffle because it clears what was stored before it; sent later it
  // would wipe the chunks already there.
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "0", "0", md5))["code"].ToInt32(), 0);
  // Index 10 first gets the bytes of chunk 0. The loop sends it again with its own, and the digest
  // at the end can match only if the later bytes replaced the earlier ones.
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "10", "0", md5))["code"].ToInt32(), 0);
  for (int i : order) ASSERT_EQ(Json(Chunk(ChunkFile(i), std::to_string(i), "false", md5))["code"].ToInt32(), 0) << i;
  CParam last = Json(Chunk(ChunkFile(kChunks - 1), std::to_string(kChunks - 1), "true", md5));
  EXPECT_EQ(last["msg"].ToString(), md5);
  EXPECT_TRUE(SameBytes(src, received));

  // A chunk missing: chunk 0 restarts and removes the last joined file; 2 ends without 1.
  WriteFile(Root() + "/tmp/uploads/update.tar", "stale");
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "0", "0", md5))["code"].ToInt32(), 0);
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/uploads/update.tar"));
  EXPECT_TRUE(std::filesystem::exists(ChunkDir() + "/0"));
  EXPECT_FALSE(std::filesystem::exists(ChunkDir() + "/19")) << "chunk 0 cleared the old chunks";
  // The directory now holds 0 and 2, and the end flag on 2 asks for a join of 0 to 2. The gap must
  // be noticed, and the failure takes the stored chunks with it.
  CParam gap = Json(Chunk(ChunkFile(2), "2", "1", md5));
  EXPECT_EQ(gap["msg"].ToString(), "The file is incomplete.");
  EXPECT_FALSE(std::filesystem::exists(ChunkDir()));
  // Starting at chunk 1: nothing earlier to join.
  ASSERT_EQ(Json(Chunk(ChunkFile(1), "1", "0", md5))["code"].ToInt32(), 0);
  EXPECT_EQ(Json(Chunk(ChunkFile(2), "2", "1", md5))["msg"].ToString(), "The file is incomplete.");

  // Headers that are not what they must be: nothing is stored or cleared.
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "0", "0", md5))["code"].ToInt32(), 0);
  // Each pair is an index and an end flag: no number, empty, negative, too large, hexadecimal, and
  // a valid index 0 with a flag that is neither yes nor no. The last one matters most, since index
  // 0 would clear the directory if the flag were checked too late.
  for (const auto& bad : {std::make_pair("x", "0"), std::make_pair("", "0"), std::make_pair("-1", "0"),
                          std::make_pair("100000", "0"), std::make_pair("0x1", "0"), std::make_pair("0", "maybe")}) {
    // The bytes of chunk 1 are sent on purpose: if one of these requests overwrote the stored
    // chunk 0, the comparison further down would differ.
    CParam r = Json(Chunk(ChunkFile(1), bad.first, bad.second, md5));
    EXPECT_EQ(r["code"].ToInt32(), 1) << bad.first << "/" << bad.second;
    EXPECT_EQ(r["msg"].ToString(), "Parameters missing in request.");
  }
  CParam noName = Json(Chunk(ChunkFile(1), "1", "0", md5, "admin", ""));
  EXPECT_EQ(noName["msg"].ToString(), "The file name cannot be empty.");
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(ChunkDir())) left.insert(e.path().filename().string());
  // The one stored chunk is all that may remain after seven refused requests.
  EXPECT_EQ(left, std::set<std::string>{"0"});
  EXPECT_TRUE(SameBytes(ChunkFile(0), ChunkDir() + "/0"));
  EXPECT_TRUE(StoredUploads().empty());
}

// Puts a link to another directory where the chunk directory belongs, and checks that an upload
// makes a real directory there and leaves the link's target alone.
TEST_F(TransferTest, AChunkDirectoryThatIsALinkIsReplacedNotFollowed) {
  const std::string outside = Root() + "/outside";
  std::filesystem::create_directories(outside);
  WriteFile(outside + "/keep", "keep");
  std::filesystem::remove_all(ChunkDir());
  std::filesystem::create_directories(Root() + "/mnt/sticky");
  ASSERT_EQ(symlink(outside.c_str(), ChunkDir().c_str()), 0);
  Source();
  // Index 0 clears the directory and index 1 normally keeps it, so the two take different ways to
  // the same rule and both have to replace the link.
  for (const char* index : {"0", "1"}) {
    // The round before left a real directory here, so the link is made anew. remove_all deletes a
    // link itself and not what it points to.
    std::filesystem::remove_all(ChunkDir());
    ASSERT_EQ(symlink(outside.c_str(), ChunkDir().c_str()), 0);
    // The digest is empty here; a chunk that does not end the upload is accepted without one.
    ASSERT_EQ(Json(Chunk(ChunkFile(0), index, "0", ""))["code"].ToInt32(), 0) << index;
    struct stat st;
    // stat would follow a link that was still there and report the outside directory, so the check
    // for a directory would pass wrongly.
    ASSERT_EQ(lstat(ChunkDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << index;
    EXPECT_EQ(ReadFile(outside + "/keep"), "keep") << index;
    EXPECT_FALSE(std::filesystem::exists(outside + "/" + index)) << index;
  }
}

// For each in-band action: the file is saved under its fixed name and the operation recorded, a
// request without the file is refused, and a refused operation leaves no file.
TEST_F(TransferTest, InbandFilesAreSavedAndTheirOperationSent) {
  const std::string log = Root() + "/inband-ops.log";
  std::filesystem::remove(log);
  WriteFile(Root() + "/src/inband.bin", "package");
  struct Case_t {
    const char* action;
    const char* field;
    const char* target;
    const char* op;
  };
  const Case_t cases[] = {{"cmd.inbandupdate", "InbandUpdateUpload", "/tmp/uploads/inbandupdate.tar.gz",
                           "updateconfigStoreFile"},
                          {"cmd.inbandadddevices", "InbandDeviceCsvUpload", "/tmp/uploads/inbanddevices.csv",
                           "unitAddDevices"}};
  for (const auto& c : cases) {
    Reply_t ok = Request(Query(c.action, "oper"), {"-F", std::string(c.field) + "=@" + Root() + "/src/inband.bin"});
    EXPECT_EQ(ok.body, R"({"errors":{"code":0},"success":true})") << c.action;
    EXPECT_EQ(ReadFile(Root() + c.target), "package");
    // The log is removed once, before the loop, and may hold the line of the case before, so the
    // line is searched for and the whole text is not compared.
    EXPECT_NE(ReadFile(log).find(std::string(c.op) + " .0 1\n"), std::string::npos) << ReadFile(log);
    // Without the field.
    EXPECT_EQ(Request(Query(c.action, "oper")).body,
              R"({"errors":{"code":1,"msg":"Unknown request type"},"success":false})");
    // The operation refused: the saved file is deleted again.
    ASSERT_TRUE(s_server->Command("refuse-inband 1"));
    CParam refused = Json(Request(Query(c.action, "oper"), {"-F", std::string(c.field) + "=@" + Root() + "/src/inband.bin"}));
    // Switched back right after the reply, so that the next case starts with a server that accepts
    // operations.
    ASSERT_TRUE(s_server->Command("refuse-inband 0"));
    EXPECT_EQ(refused["errors"]["code"].ToInt32(), 6);
    EXPECT_EQ(refused["errors"]["msg"].ToString(), "In-band file refused.");
    // The accepted upload above had left a file at this same path, so its absence shows that the
    // refused request deleted it.
    EXPECT_FALSE(std::filesystem::exists(Root() + c.target));
  }
}

// Sends hostile file names by each upload route and compares the files under the root before and
// after; then tries names that could break a reply header, and a link in the download directory.
TEST_F(TransferTest, NoNameLeadsOutsideAndNoneAddsAHeader) {
  WriteFile(Root() + "/src/t.bin", "t");
  // Both logins happen before the first listing, so whatever they leave under the root counts as
  // already there.
  for (const char* user : {"admin", "viewer"}) ASSERT_FALSE(Sid(user).empty());
  // Everything under the root but the web server's own directory.
  auto listing = [this] {
    std::set<std::string> all;
    for (auto it = std::filesystem::recursive_directory_iterator(Root()); it != std::filesystem::recursive_directory_iterator();
         ++it) {
      const std::string p = it->path().string().substr(Root().size());
      // The two directories are neither listed nor entered: "/src" gets files from this test
      // itself, and "/web" belongs to the running web server.
      if (p.rfind("/web", 0) == 0 || p.rfind("/src", 0) == 0) it.disable_recursion_pending();
      else all.insert(p);
    }
    return all;
  };
  const std::set<std::string> before = listing();
  // Parent steps with both kinds of slash, a drive letter, an absolute path, a subdirectory,
  // single line ends, a quote, and "%00" as percent text, not as a real zero byte.
  const std::vector<std::string> names = {"../../x", "..\\..\\x", "C:\\x\\y", "/abs", "a/b", "cr\rname", "lf\nname",
                                          "quo\"te", "nul%00byte"};
  const std::string image = R"({"uploadInst": ")" + Oid("ImageUpdate") + R"("})";
  // The code is looked up in two places because the whole-file actions answer with an "errors"
  // object and the chunk action with a top-level "code".
  auto judged = [&](const CParam& result, const std::string& name) {
    // Handed over under a plain name, or refused by the framework.
    if (result["errors"]["code"].ToInt32() == 6 || result["code"].ToInt32() == 6) return;
    EXPECT_TRUE(result["success"].ToBool()) << name << ": " << result.Serialize(false);
  };
  for (const std::string& name : names) {
    // As curl sends it (it escapes quotes and line ends) ...
    judged(Json(Request(Query("talon.uploadfile", "admin", image), {"-F", "UploadFile=@" + Root() + "/src/t.bin;filename=\"" + name + "\""})),
           name);
    // ... and raw, as any client may.
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"UploadFile\"; filename=\"" + name +
                             "\"\r\n\r\nraw\r\n--b--\r\n";
    // The body goes through a file and --data-binary, which sends it unchanged; curl's plain data
    // option would strip the line ends that separate the parts.
    WriteFile(Root() + "/src/raw.txt", body);
    judged(Json(Request(Query("talon.uploadfile", "admin", image),
                        {"-H", "Content-Type: multipart/form-data; boundary=b", "--data-binary", "@" + Root() + "/src/raw.txt"})),
           name);
    // Here the name travels in a request header, which a line end would cut in two, so those names
    // are left out. Index 0 with the end flag "1" is a complete upload of a single chunk.
    if (name.find_first_of("\r\n") == std::string::npos)
      judged(Json(Chunk(Root() + "/src/t.bin", "0", "1", Md5(Root() + "/src/t.bin"), "admin", name)), name);
  }
  for (const std::string& p : listing()) {
    // Only paths that are new since the first listing are judged.
    if (before.count(p)) continue;
    const bool inside = p.rfind("/tmp/uploads/", 0) == 0 || p.rfind("/mnt/sticky/", 0) == 0 ||
                        p.rfind("/tmp/received/", 0) == 0;
    EXPECT_TRUE(inside) << p;
    if (p.rfind("/tmp/received/ImageUpdate/", 0) == 0) {
      // What follows the folder is tested as one name, so a file in a subdirectory such as "a/b"
      // would fail here as well.
      EXPECT_TRUE(CFileTransfer::IsPlainName(p.substr(std::strlen("/tmp/received/ImageUpdate/")))) << p;
    }
  }

  // Names in download headers: one content-disposition line, nothing added.
  const std::string injected = "a\r\nX-Injected: 1\r\n\r\nbody";
  for (const auto& request : {std::make_pair("talon.profiledownload", "profilename"),
                              std::make_pair("talon.csrdownload", "securitycsrname")}) {
    CParam params(PARAM_OBJECT);
    // Set through CParam so that serializing escapes the line ends; written straight into the text
    // they would make invalid JSON.
    params[request.second] = injected;
    Reply_t r = Request(Query(request.first, "viewer", params.Serialize(false)));
    // "HTTP/1.1 " is nine characters long, so the status code is at 9 to 11.
    EXPECT_EQ(r.status.substr(9, 3), "200") << r.status;
    size_t count = 0;
    for (size_t at = r.headers.find("content-disposition"); at != std::string::npos;
         at = r.headers.find("content-disposition", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << r.headers;
    // Searched in lower case because Split lowers header names; a header that got through would
    // appear in that form.
    EXPECT_EQ(r.headers.find("\r\nx-injected"), std::string::npos) << r.headers;
    // Each carriage return and each line feed becomes one "_": two after "a" and four before
    // "body".
    EXPECT_NE(r.headers.find("filename=a__X-Injected: 1____body"), std::string::npos) << r.headers;
  }
  // A link in the certificate request directory leads nowhere.
  WriteFile(Root() + "/etc/shadow", "secret");
  const std::string csrDir = Root() + "/var/config/security/csr";
  std::filesystem::create_directories(csrDir);
  // symlink fails if the name exists, so an earlier one is removed.
  std::filesystem::remove(csrDir + "/link.csr");
  ASSERT_EQ(symlink((Root() + "/etc/shadow").c_str(), (csrDir + "/link.csr").c_str()), 0);
  Reply_t viaLink = Request(Query("talon.csrdownload", "viewer", R"({"securitycsrname": "link.csr"})"));
  EXPECT_NE(viaLink.headers.find("filename=link.csr"), std::string::npos);
  // The reply still names the file in its header, but nothing of the link's target is in the body.
  EXPECT_EQ(viaLink.body, "");
}

// Runs the privileged actions as reader, operator and administrator in that order. The
// administrator comes last because only that round changes the files, and the rounds before must
// find them untouched.
TEST_F(TransferTest, DeviceActionsAndPrivilegedUploadsNeedTheirRights) {
  const std::string record = Root() + "/tmp/sim-commands.log";
  // The record must start empty, since its full contents are compared at the end.
  std::filesystem::remove(record);
  const std::string info = Root() + "/var/config/unitinfo.json";
  WriteFile(info, "original");
  WriteFile(Root() + "/src/r.bin", "rights");
  for (const char* user : {"viewer", "oper", "admin"}) {
    const bool admin = std::string(user) == "admin";
    Reply_t reboot = Request(Query("talon.reboot", user));
    if (admin) {
      // The handler writes nothing: an answer without a body.
      EXPECT_EQ(reboot.status, "HTTP/1.1 204 No Content");
    } else {
      EXPECT_EQ(reboot.body, R"({"code":6,"msg":"Request to server failed.","success":false,"val":null})") << user;
    }
    Reply_t product = Request(Query("talon.setproductinfo", user, R"({"ProductInfo": {"model": "K52", "slots": [1, 2]}})"));
    EXPECT_NE(product.headers.find("content-type: text/json"), std::string::npos);
    EXPECT_EQ(product.body, admin ? R"({"success":true})" : R"({"success":false})") << user;
    if (!admin) {
      EXPECT_EQ(ReadFile(info), "original") << user;
    }
    for (const char* action : {"talon.update", "talon.useraccessupload"}) {
      const std::string field = std::string(action) == "talon.update" ? "ImageUpload" : "UserAccessUpload";
      CParam r = Json(Request(Query(action, user), {"-F", field + "=@" + Root() + "/src/r.bin;filename=r.bin"}));
      EXPECT_EQ(r["errors"]["code"].ToInt32(), admin ? 0 : 6) << user << " " << action;
    }
  }
  EXPECT_EQ(ReadFile(record), "reboot\n") << "recorded once, for the administrator";
  EXPECT_FALSE(std::filesystem::exists(Root() + "/reboot-ran"));
  // Parsed and serialized again, so the check depends on the values and not on how the file is
  // laid out.
  EXPECT_EQ(CParam(ReadFile(info), true).Serialize(false), R"({"model":"K52","slots":[1,2]})");
  // Without "ProductInfo" the empty value is written.
  EXPECT_EQ(Request(Query("talon.setproductinfo", "admin")).body, R"({"success":true})");
  // The administrator's file from the loop is replaced, not kept.
  EXPECT_EQ(ReadFile(info), "null");

  // A reader neither replaces nor deletes a pending in-band file.
  const std::string pending = Root() + "/tmp/uploads/inbandupdate.tar.gz";
  WriteFile(pending, "pending");
  // The request also lacks its file part. The in-band test gets code 1 for that as operator; code
  // 6 here shows that the rights are checked first.
  EXPECT_EQ(Json(Request(Query("cmd.inbandupdate", "viewer")))["errors"]["code"].ToInt32(), 6);
  EXPECT_EQ(ReadFile(pending), "pending");

  // A reader stores no chunk and clears none.
  Source();
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "0", "0", ""))["code"].ToInt32(), 0);
  // Sent as index 0, which would clear the directory if it were allowed, and with the bytes of
  // chunk 1, so both a clearing and an overwriting would show in the comparison below.
  CParam viewer = Json(Chunk(ChunkFile(1), "0", "0", "", "viewer"));
  EXPECT_EQ(viewer["code"].ToInt32(), 6);
  EXPECT_EQ(viewer["msg"].ToString(), "Request to server failed.");
  EXPECT_TRUE(SameBytes(ChunkFile(0), ChunkDir() + "/0"));
  EXPECT_TRUE(StoredUploads().empty());
  // A user of level 0 logs in but gets no file.
  for (const char* action : {"talon.log", "talon.diagnostics", "talon.profiledownload", "talon.csrdownload"})
    EXPECT_EQ(Json(Request(Query(action, "nobody")))["code"].ToInt32(), 6) << action;
}

TEST_F(TransferTest, DownloadsSendTheFilesExactly) {
  // The event log: the unit's header line, then the newest 5000 entries.
  std::string entries;
  // Of the entries 0 to 5999 the newest 5000 start at 1000, which is where the expected text
  // begins.
  for (int i = 0; i < 6000; ++i) entries += "entry " + std::to_string(i) + "\n";
  WriteFile(Root() + "/var/config/talon/eventlog.txt", entries);
  Reply_t log = Request(Query("talon.log", "viewer"));
  EXPECT_NE(log.headers.find("content-disposition: attachment; filename=log.tsv\r\n"), std::string::npos);
  EXPECT_NE(log.headers.find("cache-control: no-cache"), std::string::npos);
  // Only the start of the first line is fixed here; everything after its line end must be the
  // entries alone.
  EXPECT_EQ(log.body.substr(0, log.body.find('\n')).rfind("Unit: K-TEST-1  Product: ", 0), 0u) << log.body.substr(0, 80);
  EXPECT_EQ(log.body.substr(log.body.find('\n') + 1), entries.substr(entries.find("entry 1000\n")));

  EXPECT_EQ(Request(Query("talon.profiledownload", "viewer", R"({"profilename": "nosuch"})")).body,
            "Profile not found: nosuch");
  // A name with a path gets the same plain-text answer as an unknown profile, with the name
  // repeated as it was sent.
  EXPECT_EQ(Request(Query("talon.profiledownload", "viewer", R"({"profilename": "../profiles/x"})")).body,
            "Profile not found: ../profiles/x");

  // Nine bytes up to the first line end, the zero, and fifteen more make 25; without the length
  // the text would stop at the zero.
  const std::string diag = std::string("line one\n\0after the zero\n", 25);
  WriteFile(Root() + "/tmp/diagnostics.txt", diag);
  Reply_t d = Request(Query("talon.diagnostics", "viewer"));
  EXPECT_NE(d.headers.find("content-disposition: attachment; filename=diagnostics.txt\r\n"), std::string::npos);
  EXPECT_NE(d.headers.find("content-type: text/plain\r\n"), std::string::npos) << d.headers;
  EXPECT_EQ(d.body, diag);

  // A file an instance prepared: its bytes under its name, then cleaned up.
  std::string prepared(300000, 'p');
  // A zero byte early in 300,000 bytes: a reply cut off there would be far too short.
  prepared[1000] = '\0';
  WriteFile(Root() + "/tmp/downloads/export.bin", prepared);
  // Tells the test server which file the "Export" row offers and under which name, before the
  // download asks for it.
  ASSERT_TRUE(s_server->Command("prepare Export /tmp/downloads/export.bin export.bin"));
  Reply_t file = Request(Query("talon.downloadfile", "oper", R"({"downloadInst": ")" + Oid("Export") + R"("})"));
  EXPECT_NE(file.headers.find("content-disposition: attachment; filename=export.bin\r\n"), std::string::npos);
  EXPECT_EQ(file.body, prepared);
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/downloads/export.bin"));
  // Without "downloadInst" the handler writes nothing: an answer without a body.
  EXPECT_EQ(Request(Query("talon.downloadfile", "viewer")).status, "HTTP/1.1 204 No Content");

  // Certificate signing requests: by name only, regular files only.
  const std::string csr = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n";
  WriteFile(Root() + "/var/config/security/csr/unit.csr", csr);
  EXPECT_EQ(Request(Query("talon.csrdownload", "viewer", R"({"securitycsrname": "unit.csr"})")).body, csr);
  // The drive prefix is dropped, so this is the same file as "unit.csr".
  EXPECT_EQ(Request(Query("talon.csrdownload", "viewer", R"({"securitycsrname": "C:unit.csr"})")).body, csr);
  // A FIFO would stop the one thread that serves every request: nobody may be waiting to
  // read it once the reply is there (a writer's open then fails; it also frees a reader).
  const std::string fifo = Root() + "/var/config/security/csr/fifo.csr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The later "--max-time" replaces the 120 seconds of Curl, so a request that hangs ends after
  // ten.
  EXPECT_EQ(Request(Query("talon.csrdownload", "viewer", R"({"securitycsrname": "fifo.csr"})"), {"--max-time", "10"}).body,
            "");
  // Opening a FIFO for writing without blocking fails when no process has it open for reading, so
  // a valid descriptor means that a reader is still there.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(writer, 0) << "uigate waits on the FIFO";
  if (writer >= 0) close(writer);
  for (const char* name : {"../csr/unit.csr", "..\\\\csr\\\\unit.csr", ".", "..", ""})
    EXPECT_EQ(Request(Query("talon.csrdownload", "viewer", std::string(R"({"securitycsrname": ")") + name + "\"}")).body, "")
        << name;
}

// Sends a file along with requests that end without using it, by three different ways out, and
// checks after each one that the temporary file is gone.
TEST_F(TransferTest, FilesNoHandlerTookAreGoneWhenTheRequestEnds) {
  WriteFile(Root() + "/src/left.bin", std::string(100000, 'l'));
  // An action that takes no file, a failed login, a refused upload.
  Request(Query("talon.usage", "oper"), {"-F", "ImageUpload=@" + Root() + "/src/left.bin"});
  EXPECT_TRUE(StoredUploads().empty());
  Request("action=talon.vars&user=oper&pass=wrong", {"-F", "ImageUpload=@" + Root() + "/src/left.bin"});
  EXPECT_TRUE(StoredUploads().empty());
  // The operator is logged in but lacks the right for this action, so here the refusal comes after
  // a valid session.
  Request(Query("talon.update", "oper"), {"-F", "ImageUpload=@" + Root() + "/src/left.bin"});
  EXPECT_TRUE(StoredUploads().empty());
}

TEST_F(TransferTest, AJoinedFileThatCannotBeWrittenFailsTheMergeAndLeavesNothing) {
  // Run as a CGI program with a file size limit: the chunks fit, their join does not.
  const std::string chunk = std::string(4096, 'c');
  // Starts uigate directly, without nginx, because the limit has to apply to that one process. The
  // request headers are therefore given as the HTTP_ variables a web server would set.
  auto send = [&](const std::string& index, const std::string& isEnd, const SpawnOptions_t& opts) {
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"UploadFile\"; filename=\"c\"\r\n\r\n" + chunk +
                             "\r\n--b--\r\n";
    return RunCgi("action=talon.uploadfileinchunks&user=admin&pass=adminpw&params=" +
                      Q(R"({"uploadInst": ")" + Oid("ImageUpdate") + R"("})"),
                  {"CONTENT_TYPE=multipart/form-data; boundary=b", "CONTENT_LENGTH=" + std::to_string(body.size()),
                   "HTTP_CHUNKINDEX=" + index, "HTTP_ISEND=" + isEnd, "HTTP_FILENAME=c.bin", "HTTP_FILEMD5=x"},
                  body, {}, opts);
  };
  // Sent without a limit, so that a stored chunk 0 is waiting when the limited process is asked to
  // join.
  ASSERT_EQ(CParam(Body(send("0", "0", SpawnOptions_t()).out), true)["code"].ToInt32(), 0);
  SpawnOptions_t limited;
  // One chunk of 4096 bytes stays below 6000, even with its multipart framing, but two joined make
  // 8192.
  limited.maxFileSize = 6000;
  RunResult_t r = send("1", "1", limited);
  CParam result(Body(r.out), true);
  EXPECT_EQ(result["code"].ToInt32(), 1) << r.out << r.err;
  // The digest "x" could not match either. This message, and not the one for an incomplete file,
  // shows that the join itself failed first.
  EXPECT_EQ(result["msg"].ToString(), "Failed to merge chunks.");
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/uploads/update.tar"));
  EXPECT_FALSE(std::filesystem::exists(ChunkDir()));
}

TEST_F(TransferTest, AFileTheFrameworkCannotTakeIsAFailedUpload) {
  // The profile folder is a plain file: the framework's move fails, and so does the upload.
  const std::string profiles = Root() + "/var/config/profiles";
  // Made if missing, so that the rename below has something to move aside.
  std::filesystem::create_directories(profiles);
  std::filesystem::rename(profiles, profiles + ".kept");
  WriteFile(profiles, "not a folder");
  WriteFile(Root() + "/src/p.pfl", "profile");
  CParam whole = Json(Request(Query("talon.profileupload", "oper"), {"-F", "ProfileUpload=@" + Root() + "/src/p.pfl"}));
  // The folder is put back before anything is checked, so later tests find their profiles whatever
  // the outcome here.
  std::filesystem::remove(profiles);
  std::filesystem::rename(profiles + ".kept", profiles);
  // The text differs from the "Request to server failed." of a refused request, although the code
  // is 6 in both cases.
  EXPECT_EQ(whole.Serialize(false), R"({"errors":{"code":6,"msg":"Server response failed."},"success":false})");
  EXPECT_TRUE(StoredUploads().empty());

  // The same for the joined file of a chunked upload: its row's folder is a plain file.
  const std::string received = Root() + "/tmp/received/ImageUpdate";
  std::filesystem::remove_all(received);
  WriteFile(received, "not a folder");
  Source();
  const std::string md5 = Md5(ChunkFile(0));
  // Index 0 with the end flag set makes this one chunk the entire upload, so its own digest is the
  // one to send.
  CParam chunked = Json(Chunk(ChunkFile(0), "0", "1", md5));
  std::filesystem::remove(received);
  EXPECT_EQ(chunked["code"].ToInt32(), 6) << chunked.Serialize(false);
  EXPECT_EQ(chunked["msg"].ToString(), "Server response failed.");
  // The joined file was complete and its digest right, yet it may not stay behind when the
  // handover fails.
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/uploads/update.tar"));
  // With the folder back the same chunk goes through.
  EXPECT_EQ(Json(Chunk(ChunkFile(0), "0", "1", md5))["code"].ToInt32(), 0);
}

// The right to the row is checked before chunk 0 clears the directory, so a refused upload cannot
// destroy one in progress.
TEST_F(TransferTest, AChunkedUploadToARowTheUserMayNotWriteClearsNothing) {
  Source();
  ASSERT_EQ(Json(Chunk(ChunkFile(0), "0", "0", ""))["code"].ToInt32(), 0);
  // The operator may hand files to some rows, but not to the administrator's "ImageUpdate".
  CParam oper = Json(Chunk(ChunkFile(1), "0", "0", "", "oper"));
  EXPECT_EQ(oper["code"].ToInt32(), 6);
  EXPECT_EQ(oper["msg"].ToString(), "Request to server failed.");
  // The refused request carried the bytes of chunk 1 as index 0; the stored file must still hold
  // those of chunk 0.
  EXPECT_TRUE(SameBytes(ChunkFile(0), ChunkDir() + "/0"));
  EXPECT_TRUE(StoredUploads().empty());
}

TEST_F(TransferTest, TheChunksOfOneUploadAreCappedTogether) {
  // Served in this process, with a small cap: two chunks of 4 KiB exceed 6,000 bytes.
  const uint64_t cap = Testing::g_ChunkBytesCap;
  // The variable belongs to this process and does not reach the uigate behind nginx, which is why
  // the requests below go through Serve.
  Testing::g_ChunkBytesCap = 6000;
  auto send = [&](const std::string& index) {
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"UploadFile\"; filename=\"c\"\r\n\r\n" +
                             std::string(4096, 'c') + "\r\n--b--\r\n";
    return CParam(Body(Serve({{"QUERY_STRING", Query("talon.uploadfileinchunks", "admin",
                                                      R"({"uploadInst": ")" + Oid("ImageUpdate") + R"("})")},
                              {"REQUEST_METHOD", "POST"},
                              {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
                              {"CONTENT_LENGTH", std::to_string(body.size())},
                              {"HTTP_CHUNKINDEX", index},
                              {"HTTP_ISEND", "0"},
                              {"HTTP_FILENAME", "c.bin"}},
                             body)),
                  true);
  };
  EXPECT_EQ(send("0")["code"].ToInt32(), 0);
  // Counted as 4096 bytes in total and not 8192, which would be above the cap.
  EXPECT_EQ(send("0")["code"].ToInt32(), 0) << "a chunk sent again replaces its own bytes";
  CParam over = send("1");
  // Restored before the checks, as the cap is global to this process and later tests share it.
  Testing::g_ChunkBytesCap = cap;
  EXPECT_EQ(over["code"].ToInt32(), 1);
  EXPECT_EQ(over["msg"].ToString(), "Parameters missing in request.");
  // Going over the cap drops the whole upload, including the chunk 0 that had been accepted.
  EXPECT_FALSE(std::filesystem::exists(ChunkDir()));
  EXPECT_TRUE(StoredUploads().empty());
}
