// Files of a request are stored only once it names a live session or good credentials:
// the gate is asked before the first file byte is written, with the values read so far.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

// A request that notes whether the upload directory held a stored upload at any read.
class WatchedRequest : public TestRequest {
 public:
  WatchedRequest(const Env_t& env, const std::string& body, const std::string& dir)
      : TestRequest(env, body, 4096), m_dir(dir) {}
  size_t Read(char* buf, size_t n) override {
    if (DIR* d = opendir(m_dir.c_str())) {
      while (dirent* e = readdir(d)) stored = stored || std::strncmp(e->d_name, "uigate-upload-", 14) == 0;
      closedir(d);
    }
    return TestRequest::Read(buf, n);
  }
  bool stored = false;

 private:
  std::string m_dir;
};

class UploadGateTest : public WebTest {
 protected:
  // A multipart upload of 64 KiB: the fields before the file part, the query string.
  CParam Upload(const std::string& query, const std::string& fields, bool* stored) {
    std::string body;
    for (size_t at = 0; at < fields.size();) {
      size_t amp = fields.find('&', at);
      const std::string pair = fields.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      at = amp == std::string::npos ? fields.size() : amp + 1;
      const size_t eq = pair.find('=');
      body += "--b\r\nContent-Disposition: form-data; name=\"" + pair.substr(0, eq) + "\"\r\n\r\n" +
              pair.substr(eq + 1) + "\r\n";
    }
    body += "--b\r\nContent-Disposition: form-data; name=\"UploadFile\"; filename=\"f.bin\"\r\n\r\n" +
            std::string(65536, 'f') + "\r\n--b--\r\n";
    WatchedRequest io({{"QUERY_STRING", query},
                       {"REQUEST_METHOD", "POST"},
                       {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
                       {"CONTENT_LENGTH", std::to_string(body.size())},
                       {"REMOTE_ADDR", "192.0.2.4"}},
                      body, m_root->Path() + "/tmp/uploads");
    ServeRequest(io, "/tmp/uploads/", Client());
    *stored = io.stored;
    return CParam(Body(io.reply), true);
  }
};

}  // namespace

TEST_F(UploadGateTest, OnlyASessionOrGoodCredentialsLetFilesBeStored) {
  const std::string sid = Login("admin", "adminpw");
  ASSERT_FALSE(sid.empty());
  struct Case_t {
    const char* what;
    std::string query, fields;
    bool stores;
    int code;
  };
  const std::string action = "action=talon.usage";
  const Case_t cases[] = {
      {"no session, no credentials", action, "", false, 1},
      {"a session that does not exist", action + "&sid=" + std::string(32, 'Q'), "", false, 1},
      {"a wrong password", action + "&user=admin&pass=wrong", "", false, 2},
      {"a live session in the query", action + "&sid=" + sid, "", true, -1},
      {"a live session in a field before the file", action, "sid=" + sid, true, -1},
      {"good credentials", action + "&user=oper&pass=operpw", "", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool stored = true;
    CParam r = Upload(c.query, c.fields, &stored);
    EXPECT_EQ(stored, c.stores);
    if (c.code >= 0) {
      EXPECT_EQ(r["code"].ToInt32(-1), c.code) << r.Serialize(false);
      EXPECT_FALSE(r["success"].ToBool());
    } else {
      EXPECT_TRUE(r.KeyExists("wildcards")) << "the usage text: " << r.Serialize(false);
    }
  }
}
