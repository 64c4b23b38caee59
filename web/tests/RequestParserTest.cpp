// The request parser behind CCgi: decoding, order and duplicates of values, cookies,
// multipart uploads streamed to disk (read in pieces down to one byte), every refusal with
// no stored file left behind, and the upload directory's checks and clean-up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "CCgi.h"
#include "CRequestParser.h"
#include "TempRoot.h"
#include "TestRequest.h"

using namespace Talon;
using UigateTest::TempRoot;
using UigateTest::TestRequest;

namespace {

// Builds CGI requests in memory, runs them through the parser and checks the decoded values, the
// refusal flag and what lies on disk. Each test first makes a TempRoot, and paths such as this one
// are turned into real ones below it by SysEnv::Path, so it must exist before a CCgi is built. The
// environment and body then go into a TestRequest, and constructing a CCgi on it does the parsing;
// one test drives CRequestParser directly to set its limits. The helpers write multipart bodies
// and matching environments, and read back files and directory listings.
const std::string kUploads = "/tmp/uploads/";

// A file that can't be opened gives "", the same as an empty one, so a comparison proves something
// only when the expected content is not empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in the directory (not "." or "..").
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  // A directory that doesn't exist gives an empty list too. Checks for "no file left" therefore
  // also pass when the parser never made the directory.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The flag, not the filename, decides whether a filename attribute is written. A part with file
// set and an empty filename is what a form sends when no file was chosen.
struct Part_t {
  std::string name, filename, data;
  bool file;
};

// For boundary "b" and one value part a=v the result is the preamble, then "--b", the disposition
// header, an empty line, "v", "--b--" and the epilogue, with CRLF between them. The CRLF before a
// delimiter belongs to the delimiter, not to the data. Names and filenames go in unescaped, so
// they must hold no quotes.
std::string Multipart(const std::string& boundary, const std::vector<Part_t>& parts, bool close = true) {
  std::string body = "preamble text\r\n";
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.data + "\r\n";
  }
  if (close) body += "--" + boundary + "--\r\nepilogue";
  return body;
}

// The stated length is that of the body given here. A test that hands TestRequest a different body
// makes the two disagree, which is how a truncated upload is produced below.
CRequestIo::Env_t PostEnv(const std::string& type, const std::string& body, const std::string& query = "") {
  return {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", std::to_string(body.size())},
          {"QUERY_STRING", query}};
}

}  // namespace

TEST(RequestParserTest, DecodesValuesFirstOfANameWinsBodyBeforeQuery) {
  TempRoot root;
  struct Case {
    const char* query;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"a=1&b=x+y%20z", "b", "x y z"},
      {"a=%41%42%4a", "a", "ABJ"},
      {"a=100%", "a", "100%"},      // "%" without two hex digits stays
      {"a=%4&b=2", "a", "%4"},
      {"a=%zz", "a", "%zz"},
      {"a%5Bx%5D=1", "a[x]", "1"},  // names are decoded too
      {"flag&x=1", "flag", ""},
      {"&&a=1&&", "a", "1"},
      {"a=first&a=second", "a", "first"},
      {"=orphan&a=1", "", "<none>"},  // no name: dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    TestRequest io({{"QUERY_STRING", c.query}});
    CCgi cgi(kUploads, io);
    ASSERT_FALSE(cgi.IsRefused());
    EXPECT_EQ(cgi.GetREQValue(c.name, "<none>"), c.value);
  }
  // "%2B" must end up as a plus sign and a bare "+" as a space, so a decoder that replaced plus
  // signs after the percent escapes would turn "bo%2Bb" into "bo b". The action stands in both
  // body and query to show which one wins; sid stands only in the query and must still be found.
  const std::string body = "action=talon.login&user=bo%2Bb&pass=a+b";
  TestRequest io(PostEnv("application/x-www-form-urlencoded; charset=UTF-8", body, "action=talon.vars&sid=abc"), body);
  CCgi cgi(kUploads, io);
  EXPECT_EQ(cgi.GetREQValue("action", ""), "talon.login");
  EXPECT_EQ(cgi.GetREQValue("user", ""), "bo+b");
  EXPECT_EQ(cgi.GetREQValue("pass", ""), "a b");
  EXPECT_EQ(cgi.GetREQValue("sid", ""), "abc");
  EXPECT_EQ(cgi.GetUploadPath(), kUploads);
  // Another content type: the body is not read.
  TestRequest plain(PostEnv("text/plain", body, "x=1"), body);
  CCgi other(kUploads, plain);
  EXPECT_FALSE(other.IsRefused());
  EXPECT_EQ(other.GetREQValue("action", "<none>"), "<none>");
  EXPECT_EQ(other.GetREQValue("x", ""), "1");
}

TEST(RequestParserTest, CookiesSkipMalformedPairs) {
  TempRoot root;
  // The escaped semicolon in the first cookie shows that the header is split before values are
  // decoded; the other order would cut "bo;b" in two. Spaces around a name or value are trimmed,
  // but a space inside a name drops the pair.
  TestRequest io({{"HTTP_COOKIE", "user=bo%3Bb; theme=dark;  broken; =x; a b=c; last = v ;dup=1; dup=2"}});
  CCgi cgi(kUploads, io);
  EXPECT_EQ(cgi.GetCookie("user", ""), "bo;b");
  EXPECT_EQ(cgi.GetCookie("theme", ""), "dark");
  EXPECT_EQ(cgi.GetCookie("last", ""), "v");
  EXPECT_EQ(cgi.GetCookie("dup", ""), "1");
  EXPECT_EQ(cgi.GetCookie("broken", "<none>"), "<none>");
  EXPECT_EQ(cgi.GetCookie("a b", "<none>"), "<none>");
  EXPECT_EQ(cgi.GetREQValue("user", "<none>"), "<none>");  // cookies are no request values
}

TEST(RequestParserTest, MultipartStreamsFilesToPrivateFilesWhateverThePieces) {
  TempRoot root;
  const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  // File data holding near-boundaries, line breaks and every byte value.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // Appends a delimiter start with ten boundary characters, one that lacks only the last
  // character, and a final "\r\n-" that runs straight into the real delimiter. The parser has to
  // hold such bytes back while they may still match, then return them to the data unchanged.
  binary += "\r\n--" + boundary.substr(0, 10) + "\r\n\r\n--" + boundary.substr(0, boundary.size() - 1) + "\r\n-";
  const std::vector<Part_t> parts = {
      {"params", "", "{\"a\": 1}", false},
      {"ImageUpload", "C:\\Users\\me\\image.bin", binary, true},
      {"ProfileUpload", "/home/me/studio.pfl", "profile\n", true},
      {"Empty", "", "ignored", true},  // no file chosen
      {"note", "", "line1\r\nline2", false},
  };
  const std::string body = Multipart(boundary, parts);
  // One byte at a time puts every delimiter and header across several reads, seven cuts them at
  // shifting places, and 65536 delivers the whole body at once. The results must be identical.
  for (size_t piece : {size_t(1), size_t(7), size_t(65536)}) {
    SCOPED_TRACE(piece);
    TestRequest io(PostEnv("multipart/form-data; boundary=" + boundary, body, "action=talon.update&params=query"), body,
                   piece);
    CCgi cgi(kUploads, io);
    ASSERT_FALSE(cgi.IsRefused()) << cgi.GetRefusal();
    EXPECT_EQ(cgi.GetREQValue("params", ""), "{\"a\": 1}");  // the body's value first
    EXPECT_EQ(cgi.GetREQValue("note", ""), "line1\r\nline2");
    EXPECT_EQ(cgi.GetREQValue("action", ""), "talon.update");
    // Directories are cut from the sent name for backslash and slash alike.
    EXPECT_EQ(cgi.GetFilename("ImageUpload"), "image.bin");
    EXPECT_EQ(cgi.GetFilename("ProfileUpload"), "studio.pfl");
    EXPECT_EQ(cgi.GetREQValue("Empty.savepath", "<none>"), "<none>");
    EXPECT_EQ(cgi.GetREQValue("Empty", "<none>"), "<none>");
    const std::string stored = cgi.GetREQValue("ImageUpload.savepath", "");
    // rfind with position 0 is a starts-with test. The stored path is already the real one below
    // the temporary root, and its name starts with the parser's own prefix, not the sender's
    // filename.
    EXPECT_EQ(stored.rfind(SysEnv::Path(kUploads) + CRequestParser::kUploadPrefix, 0), 0u) << stored;
    EXPECT_EQ(ReadAll(stored), binary);
    struct stat st;
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so those must
    // be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadAll(cgi.GetREQValue("ProfileUpload.savepath", "")), "profile\n");
    // SaveFile moves the stored file to its target.
    const std::string target = root.File("/tmp/saved/image.bin");
    EXPECT_TRUE(cgi.SaveFile("ImageUpload", target));
    EXPECT_EQ(ReadAll(target), binary);
    // An unknown upload makes SaveFile return false, yet the file saved just before is gone
    // afterwards. A caller can't count on a failed save leaving the old target.
    EXPECT_FALSE(cgi.SaveFile("Missing", target));
    EXPECT_EQ(access(target.c_str(), F_OK), -1);  // the target is deleted first
  }
  struct stat dir;
  ASSERT_EQ(stat(SysEnv::Path(kUploads).c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
}

// The parser publishes an upload's location under the field name plus ".savepath", and SaveFile
// moves whatever file that value names. The same name arriving from a query or a value part must
// therefore be dropped, though the request itself is not refused.
TEST(RequestParserTest, ASenderCannotNameTheStoredFile) {
  TempRoot root;
  const std::string secret = root.File("/etc/secret");
  std::ofstream(secret) << "x";
  TestRequest io({{"QUERY_STRING", "ImageUpload.savepath=" + secret + "&ImageUpload.filename=a"}});
  CCgi cgi(kUploads, io);
  EXPECT_EQ(cgi.GetREQValue("ImageUpload.savepath", "<none>"), "<none>");
  EXPECT_FALSE(cgi.SaveFile("ImageUpload", root.File("/tmp/moved")));
  EXPECT_EQ(access(secret.c_str(), F_OK), 0);
  const std::string boundary = "b";
  const std::string body = Multipart(boundary, {{"X.savepath", "", secret, false}});
  TestRequest multi(PostEnv("multipart/form-data; boundary=b", body), body);
  CCgi cgi2(kUploads, multi);
  EXPECT_FALSE(cgi2.IsRefused());
  EXPECT_EQ(cgi2.GetREQValue("X.savepath", "<none>"), "<none>");
}

TEST(RequestParserTest, RefusedRequestsKeepNoValueAndNoFile) {
  TempRoot root;
  const std::string b = "XyZ";
  // An upload that has begun but has no closing boundary: 1000 bytes of file data, then the end.
  const std::string file = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
                           std::string(1000, 'a');
  auto multi = [&](const std::string& body, const std::string& boundary = "XyZ") {
    return PostEnv("multipart/form-data; boundary=" + boundary, body);
  };
  std::string many;
  // One value more than the 1,000 allowed; the "&" left at the end adds no further value.
  for (int i = 0; i < 1001; ++i) many += "v" + std::to_string(i) + "=1&";
  struct Case {
    const char* what;
    CRequestIo::Env_t env;
    std::string body;
  };
  const std::string form = "application/x-www-form-urlencoded";
  // Most cases break a single rule by a small margin, such as 257 bytes for a name or 71
  // characters for a boundary. In "body ends inside a part" the environment counts 5009 bytes more
  // than the body delivers.
  const Case cases[] = {
      {"length missing with a body", {{"CONTENT_TYPE", form}}, "a=1"},
      {"length not a number", {{"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "3a"}}, "a=1"},
      {"negative length", {{"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "-3"}}, "a=1"},
      {"body shorter than stated", {{"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "10"}}, "a=1"},
      {"values over 4 MiB", PostEnv(form, std::string(4 << 20, 'a') + "=1"), std::string(4 << 20, 'a') + "=1"},
      {"over 1,000 values", {{"QUERY_STRING", many}}, ""},
      {"a name over 256 bytes", {{"QUERY_STRING", std::string(257, 'n') + "=1"}}, ""},
      {"a decoded NUL", {{"QUERY_STRING", "user=admin%00x"}}, ""},
      {"a decoded NUL in a name", {{"QUERY_STRING", "us%00er=x"}}, ""},
      {"multipart without boundary", PostEnv("multipart/form-data", file), file},
      {"boundary over 70 characters", multi(file, std::string(71, 'b')), file},
      {"no closing boundary", multi(file), file},
      {"body ends inside a part", multi(file + std::string(5000, 'z') + "\r\n--XyZ--"), file},  // length says more
      {"part header block over 8 KiB",
       multi("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(9000, 'p') +
             "\r\n\r\nv\r\n--XyZ--"),
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\nv\r\n--XyZ--"},
      {"a value part over 4 MiB",
       multi(Multipart(b, {{"a", "", std::string((4 << 20) + 1, 'v'), false}})),
       Multipart(b, {{"a", "", std::string((4 << 20) + 1, 'v'), false}})},
      {"a stored file, then a refusal",
       multi(Multipart(b, {{"f", "a.bin", "data", true}, {std::string(300, 'n'), "", "v", false}})),
       Multipart(b, {{"f", "a.bin", "data", true}, {std::string(300, 'n'), "", "v", false}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRequestIo::Env_t env = c.env;
    // A perfectly good value that must vanish with the refusal. Where a case has its own
    // QUERY_STRING this entry comes second, and the case is refused only if the earlier one is
    // read.
    env.emplace_back("QUERY_STRING", "action=talon.vars");
    TestRequest io(env, c.body, 4096);
    CCgi cgi(kUploads, io);
    EXPECT_TRUE(cgi.IsRefused());
    EXPECT_EQ(cgi.GetREQValue("action", "<none>"), "<none>");
    EXPECT_TRUE(Entries(SysEnv::Path(kUploads)).empty());
  }
  // At the bounds: accepted.
  const Case fine[] = {
      {"no length and no body", {{"CONTENT_TYPE", form}}, ""},
      {"a 256-byte name", {{"QUERY_STRING", std::string(256, 'n') + "=1"}}, ""},
      {"a 70-character boundary", multi(Multipart(std::string(70, 'b'), {{"a", "", "v", false}}), std::string(70, 'b')),
       Multipart(std::string(70, 'b'), {{"a", "", "v", false}})},
      {"a quoted boundary", multi(Multipart("q r", {{"a", "", "v", false}}), "\"q r\""),
       Multipart("q r", {{"a", "", "v", false}})},
  };
  // The counterparts of refusals above: 256 bytes against 257 for a name, 70 characters against 71
  // for a boundary, and a missing length that is fine once there is no body. The quoted boundary
  // has its quotes only in the content type; the delimiter in the body is "--q r".
  for (const auto& c : fine) {
    SCOPED_TRACE(c.what);
    TestRequest io(c.env, c.body);
    CCgi cgi(kUploads, io);
    EXPECT_FALSE(cgi.IsRefused());
  }
}

TEST(RequestParserTest, FilesBeyondTheCapOrWithoutAnUploadDirectoryAreRefused) {
  TempRoot root;
  // File creates the parent directories of the path it returns, so cutting off the final "x"
  // leaves an existing directory with its trailing slash.
  const std::string dir = root.File("/up/x").substr(0, root.File("/up/x").size() - 1);
  const std::string body = Multipart("b", {{"f", "a.bin", std::string(1000, 'x'), true}, {"g", "b.bin", "12345", true}});
  CRequestParser::Limits_t limits;
  // The cap counts all files of a request together: 1000 + 5 = 1005 bytes is one too many for
  // 1004, though neither file exceeds it alone. By then the first file has been streamed to disk
  // and must be removed again. A cap of exactly 1005 lets both through.
  limits.uploadCap = 1004;
  CRequestParser capped(limits);
  TestRequest io(PostEnv("multipart/form-data; boundary=b", body), body, 100);
  EXPECT_FALSE(capped.Parse(io, dir));
  EXPECT_TRUE(Entries(dir).empty());
  limits.uploadCap = 1005;
  CRequestParser fits(limits);
  TestRequest again(PostEnv("multipart/form-data; boundary=b", body), body, 100);
  EXPECT_TRUE(fits.Parse(again, dir));
  EXPECT_EQ(Entries(dir).size(), 2u);
  CRequestParser noDir;
  TestRequest none(PostEnv("multipart/form-data; boundary=b", body), body);
  EXPECT_FALSE(noDir.Parse(none, ""));
  // The web server lets uploads up to the cap through: its limit (1050 MiB) and the length
  // its first check refuses (from 1,100,000,000 bytes) both lie above it.
  std::ifstream conf(UIGATE_NGINX_TEMPLATE);
  std::stringstream ss;
  ss << conf.rdbuf();
  EXPECT_NE(ss.str().find("client_max_body_size 1050m;"), std::string::npos);
  // The pattern must stand in the template character for character. It matches from 1100000000
  // upwards: 1099999999 has a 0 as its second digit and passes, and 2000000000 or any number of
  // eleven digits is caught by the other branches.
  EXPECT_NE(ss.str().find(R"("^(1[1-9][0-9]{8}|[2-9][0-9]{9}|[0-9]{11,})$")"), std::string::npos);
  // 1050 MiB is 1,101,004,800 bytes, so the compared number is the lower of the two limits and
  // staying below it covers both.
  EXPECT_LT(CRequestParser::kUploadCap, 1100000000u);
}

TEST(RequestParserTest, AnUploadDirectoryThatIsNotPrivateIsNotUsed) {
  TempRoot root;
  const std::string body = Multipart("b", {{"f", "a.bin", "data", true}});
  const std::string real = root.Path() + "/elsewhere";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root.Path() + "/tmp").c_str(), 0755), 0);
  // The link's target is a private 0700 directory, so the link itself is the only reason left for
  // the refusal.
  ASSERT_EQ(symlink(real.c_str(), SysEnv::Path("/tmp/uploads").c_str()), 0);
  {
    TestRequest io(PostEnv("multipart/form-data; boundary=b", body, "a=1"), body);
    CCgi cgi(kUploads, io);
    EXPECT_TRUE(cgi.IsRefused());
    EXPECT_TRUE(Entries(real).empty());
    TestRequest values({{"QUERY_STRING", "a=1"}});
    CCgi plain(kUploads, values);  // requests without files still work
    EXPECT_EQ(plain.GetREQValue("a", ""), "1");
  }
  ASSERT_EQ(unlink(SysEnv::Path("/tmp/uploads").c_str()), 0);
  ASSERT_EQ(mkdir(SysEnv::Path("/tmp/uploads").c_str(), 0700), 0);
  // A separate chmod, because mkdir's mode is reduced by the umask and might lose the write bit
  // for others.
  ASSERT_EQ(chmod(SysEnv::Path("/tmp/uploads").c_str(), 0703), 0);
  TestRequest open(PostEnv("multipart/form-data; boundary=b", body), body);
  EXPECT_TRUE(CCgi(kUploads, open).IsRefused());
  ASSERT_EQ(chmod(SysEnv::Path("/tmp/uploads").c_str(), 0770), 0);  // the group may use it
  TestRequest group(PostEnv("multipart/form-data; boundary=b", body), body);
  EXPECT_FALSE(CCgi(kUploads, group).IsRefused());
}

TEST(RequestParserTest, UploadsOlderThanASecondAreRemovedLinksAndTheirTargetsStay) {
  TempRoot root;
  const std::string dir = root.File(kUploads + "x").substr(0, root.File(kUploads + "x").size() - 1);
  // The directory came from File, so its mode is set here; the parser would not use one that is
  // open to others.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string prefix = CRequestParser::kUploadPrefix;
  // The time is set after writing, since the write itself would bring the modification time back
  // to now.
  auto make = [&](const std::string& name, int ageSeconds) {
    std::ofstream(dir + name) << "x";
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= ageSeconds;
    t[1] = t[0];
    utimensat(AT_FDCWD, (dir + name).c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  make(prefix + "old", 5);
  make(prefix + "new", 0);
  make("other-old", 5);
  const std::string target = root.Path() + "/target";
  std::ofstream(target) << "keep";
  // 1000 seconds after the epoch makes both the link and its target far older than the limit, so
  // age can't be why they stay. The target's time is set directly, the link's own with
  // AT_SYMLINK_NOFOLLOW.
  timespec t[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, target.c_str(), t, 0);
  ASSERT_EQ(symlink(target.c_str(), (dir + prefix + "link").c_str()), 0);
  utimensat(AT_FDCWD, (dir + prefix + "link").c_str(), t, AT_SYMLINK_NOFOLLOW);
  // An empty request is enough: constructing the CCgi runs the clean-up even when nothing is
  // uploaded.
  TestRequest io(CRequestIo::Env_t{});
  CCgi cgi(kUploads, io);
  auto entries = Entries(dir);
  // readdir returns names in no fixed order. The expected list is written in sorted order, which
  // holds only while the upload prefix sorts after "other-old".
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"other-old", prefix + "link", prefix + "new"}));
  EXPECT_EQ(ReadAll(target), "keep");
}

TEST(RequestParserTest, TheCommandLinePathIsKeptAsGiven) {
  TempRoot root;
  TestRequest io(CRequestIo::Env_t{});
  CCgi cgi("/tmp/up", io);
  // No trailing slash is added and the temporary root does not appear in the returned path.
  EXPECT_EQ(cgi.GetUploadPath(), "/tmp/up");
}
