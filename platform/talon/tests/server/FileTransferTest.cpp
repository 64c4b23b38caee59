// The file-transfer service of the framework server: which uploaded files and names a web
// user may hand over, what "uploadProcessFile" does with them, the rows only an
// administrator writes, prepared downloads and their clean-up, and the rights of the web's
// device actions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempRoot.h"
#include "talon/CFileTransfer.h"
#include "talon/COp.h"
#include "talon/CProfile.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonServer.h"
#include "talon/CTxn.h"
#include "talon/TalonPaths.h"

using namespace Talon;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own temporary root, options and server, so rows and files left by one test do
// not reach the next. The three users differ in level, which lets a test run the same operation at
// several levels.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // argv has the shape main() receives: one name, counted by the 1 below, then a closing null
    // pointer. The cast is needed because the array holds non-const pointers.
    char* argv[] = {const_cast<char*>("kestreld"), nullptr};
    m_opts.reset(new CServerOpts(1, argv, "", ""));
    m_server.reset(new CTalonServer(*m_opts, ""));
    // In the tests below, level 3 may write the image and user access rows, level 2 the profile
    // row, and level 1 is refused on all of these.
    const std::pair<const char*, int> users[] = {{"admin", 3}, {"oper", 2}, {"viewer", 1}};
    for (const auto& u : users) {
      CParam user(PARAM_OBJECT);
      user["usersUsername"] = u.first;
      Engine().InsertRow("Users", COid(0), COid::Format("v", u.first), user);
      CParam perm(PARAM_OBJECT);
      perm["userpermissionsUsername"] = u.first;
      perm["userpermissionsLevel"] = u.second;
      // The permission row has the same index as the user's row in Users, namely the user name.
      Engine().InsertRow("UserPermissions", COid(0), COid::Format("v", u.first), perm);
    }
  }
  void TearDown() override {
    // The server goes before the options it was built from, the reverse of SetUp.
    m_server.reset();
    m_opts.reset();
  }

  CServerDataEngine& Engine() { return m_server->GetDataEngine(); }
  // A file in the upload directory; its system path.
  std::string Upload(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned. The file lies below the temporary root, but the returned path leaves
    // that root out, as the server expects.
    std::ofstream(m_root.File(DEFAULT_UPLOAD_PATH + name)) << text;
    return DEFAULT_UPLOAD_PATH + name;
  }
  // Hands over the file as a web user does: name and path, then the process action.
  CRet HandOver(const std::string& user, const std::string& row, const std::string& name, const std::string& path) {
    // Name and path travel in one transaction. If it is refused, the process action is not sent
    // and the caller gets the transaction's own error.
    CTxn txn;
    txn.AddOp(COp("uploadFileName", COid::Format("v", row), name));
    txn.AddOp(COp("uploadFilePath", COid::Format("v", row), path));
    CRet r = Engine().ExecuteTxn(user, txn);
    if (!r.Success()) return r;
    return Engine().SendOp(user, "uploadProcessFile", COid::Format("v", row), "1");
  }
  std::string Value(const std::string& label, const std::string& row) {
    // Reads as DB_AUTH_USER, so the result does not depend on the level of a fixture user.
    return Engine().GetVar(DB_AUTH_USER, label, COid::Format("v", row)).Val().ToString();
  }

  // Declared first and therefore destroyed last: the directory is still there while the options
  // and server go away.
  TempRoot m_root;
  std::unique_ptr<CServerOpts> m_opts;
  std::unique_ptr<CTalonServer> m_server;
};

}  // namespace

// Each case writes as admin, the highest level here, so a refusal comes from the name or path and
// not from missing rights.
TEST_F(FileTransferTest, OnlyAPlainUploadedFileIsHandedOver) {
  const std::string good = Upload("uigate-upload-a", "data");
  // A real target for the direct path, the "../" path and the link, so that a missing file does
  // not explain their refusal.
  std::ofstream(m_root.File("/etc/secret")) << "secret";
  ASSERT_EQ(symlink(m_root.File("/etc/secret").c_str(), m_root.File(DEFAULT_UPLOAD_PATH + "link").c_str()), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, so a check that opened it that
  // way would hang here.
  ASSERT_EQ(mkfifo(m_root.File(DEFAULT_UPLOAD_PATH + "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(m_root.File(DEFAULT_UPLOAD_PATH + "sub/x"));
  Upload("sub/f", "nested");
  struct Case_t {
    std::string path, name;
    bool accepted;
  };
  // Accepted cases can share one file because writing the two values does not consume it. Lengths
  // 255 and 256 mark both sides of the name limit. "x..y" shows that two dots are refused inside a
  // name too, while "%00" is accepted as ordinary text.
  const Case_t cases[] = {
      {good, "image.bin", true},
      {good, std::string(255, 'n'), true},
      {good, "we\"ird;name%00.txt", true},
      {"/etc/secret", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "../../etc/secret", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "link", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "fifo", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "sub", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "sub/f", "image.bin", false},
      {DEFAULT_UPLOAD_PATH + "missing", "image.bin", false},
      {m_root.File(DEFAULT_UPLOAD_PATH + "uigate-upload-a"), "image.bin", false},  // resolved already
      {"", "image.bin", false},
      {good, "", false},
      {good, "a/b", false},
      {good, "a\\b", false},
      {good, "..", false},
      {good, ".", false},
      {good, "x..y", false},
      {good, "line\nbreak", false},
      {good, "cr\rname", false},
      {good, std::string(256, 'n'), false},
  };
  for (const auto& c : cases) {
    CTxn txn;
    txn.AddOp(COp("uploadFileName", COid::Format("v", "ImageUpdate"), c.name));
    txn.AddOp(COp("uploadFilePath", COid::Format("v", "ImageUpdate"), c.path));
    EXPECT_EQ(Engine().ExecuteTxn("admin", txn).Success(), c.accepted) << c.path << " / " << c.name;
  }
  // Nothing was moved by the writes alone.
  EXPECT_EQ(Slurp(m_root.File(DEFAULT_UPLOAD_PATH + "uigate-upload-a")), "data");
}

TEST_F(FileTransferTest, AProfileIsStoredUnderItsNameAndReplacesTheOldOne) {
  ASSERT_TRUE(HandOver("oper", "Profile", "studio", Upload("uigate-upload-p1", "first\n")).Success());
  EXPECT_EQ(Slurp(m_root.File(PROFILES_DIR + "studio.pfl")), "first\n");
  EXPECT_EQ(CProfile::GetProfileWithExt("studio"), "studio.pfl");
  EXPECT_FALSE(std::filesystem::exists(m_root.File(DEFAULT_UPLOAD_PATH + "uigate-upload-p1")));
  // The "1" sent by HandOver does not stay in the variable; after processing it reads "0" again.
  EXPECT_EQ(Value("uploadProcessFile", "Profile"), "0");
  // A second upload of that name replaces it; a name with the extension keeps it once.
  ASSERT_TRUE(HandOver("oper", "Profile", "studio.pfl", Upload("uigate-upload-p2", "second\n")).Success());
  // "studio" and "studio.pfl" lead to the same stored file, since the extension is added only when
  // it is lacking.
  EXPECT_EQ(Slurp(m_root.File(PROFILES_DIR + "studio.pfl")), "second\n");
  EXPECT_FALSE(std::filesystem::exists(m_root.File(PROFILES_DIR + "studio.pfl.pfl")));
  // Processing again without a new file is refused: the path was used up.
  EXPECT_FALSE(Engine().SendOp("oper", "uploadProcessFile", COid::Format("v", "Profile"), "1").Success());
}

TEST_F(FileTransferTest, ImageAndUserAccessRowsTakeAdministratorsOnly) {
  for (const char* row : {"ImageUpdate", "UserAccess"}) {
    // One upload serves all three users: the refused attempts must leave it in place, or the
    // administrator's attempt would find nothing to process.
    const std::string path = Upload(std::string("uigate-upload-") + row, "payload");
    EXPECT_FALSE(HandOver("viewer", row, "f.bin", path).Success()) << row;
    CRet oper = HandOver("oper", row, "f.bin", path);
    EXPECT_FALSE(oper.Success()) << row;
    // The message ties the refusal to the user's rights; a bad name or path would also fail, but
    // for another reason.
    EXPECT_NE(oper.Msg().find("may not write"), std::string::npos) << oper.Msg();
    ASSERT_TRUE(HandOver("admin", row, "f.bin", path).Success()) << row;
    // Files are stored in a directory named after the row, so "f.bin" from both rows does not
    // collide.
    EXPECT_EQ(Slurp(m_root.File(RECEIVED_DIR + row + "/f.bin")), "payload");
  }
  // The profile row takes an operator, but never a reader.
  EXPECT_FALSE(HandOver("viewer", "Profile", "p", Upload("uigate-upload-v", "x")).Success());
}

// The path is a regular file when it is written, so the transaction succeeds. HandOver is not used
// because the swap has to fall between that write and the process action, which must therefore
// check the file again.
TEST_F(FileTransferTest, AFileSwappedForALinkBeforeProcessingIsRefused) {
  const std::string path = Upload("uigate-upload-s", "data");
  CTxn txn;
  txn.AddOp(COp("uploadFileName", COid::Format("v", "Profile"), "swapped"));
  txn.AddOp(COp("uploadFilePath", COid::Format("v", "Profile"), path));
  ASSERT_TRUE(Engine().ExecuteTxn("oper", txn).Success());
  const std::string resolved = m_root.File(path);
  // symlink() fails if the name already exists, so the upload has to go first.
  std::filesystem::remove(resolved);
  std::ofstream(m_root.File("/etc/passwd")) << "root:x:0:0";
  ASSERT_EQ(symlink(m_root.File("/etc/passwd").c_str(), resolved.c_str()), 0);
  EXPECT_FALSE(Engine().SendOp("oper", "uploadProcessFile", COid::Format("v", "Profile"), "1").Success());
  // exists() follows links, so this would notice a copied file as well as the link itself moved
  // into the profile directory.
  EXPECT_FALSE(std::filesystem::exists(m_root.File(PROFILES_DIR + "swapped.pfl")));
}

// The user is admin, so a low level cannot be the reason for either refusal. "Mine" is not a row
// the other tests use, while "Profile" is, and the last read shows that it still answers.
TEST_F(FileTransferTest, ClientsNeitherMakeNorRemoveRows) {
  EXPECT_FALSE(Engine().SendOp("admin", "FileTransfer", COid::Format("v", "Mine"), "4").Success());
  EXPECT_FALSE(Engine().SendOp("admin", "FileTransfer", COid::Format("v", "Profile"), "6").Success());
  EXPECT_TRUE(Engine().GetVar(DB_AUTH_USER, "uploadFileName", COid::Format("v", "Profile")).Success());
}

TEST_F(FileTransferTest, PreparedDownloadsAreReadableAndCleanedUpInsideTheirDirectoryOnly) {
  CFileTransfer& ft = m_server->GetFileTransfer();
  std::ofstream(m_root.File(DOWNLOAD_DIR + "export.bin")) << "bytes";
  // The download is announced by a direct call on the server's object, not by a client operation;
  // clients then read the path, as the viewer does next.
  ft.PrepareDownload("Export", DOWNLOAD_DIR + "export.bin", "export.bin");
  CRet path = Engine().GetVar("viewer", "downloadFilePath", COid::Format("v", "Export"));
  ASSERT_TRUE(path.Success()) << path.Msg();
  EXPECT_EQ(path.Val().ToString(), DOWNLOAD_DIR + "export.bin");
  // A status: no client writes it, however high its level.
  EXPECT_FALSE(Engine().SendOp("admin", "downloadFilePath", COid::Format("v", "Export"), "/etc/passwd").Success());
  // The refused attempt comes before the operator's, while there is still a prepared file to clean
  // up.
  EXPECT_FALSE(Engine().SendOp("viewer", "downloadCleanup", COid::Format("v", "Export"), "1").Success());
  ASSERT_TRUE(Engine().SendOp("oper", "downloadCleanup", COid::Format("v", "Export"), "1").Success());
  EXPECT_FALSE(std::filesystem::exists(m_root.File(DOWNLOAD_DIR + "export.bin")));
  EXPECT_EQ(Value("downloadFilePath", "Export"), "");
  EXPECT_EQ(Value("downloadFileName", "Export"), "");
  // A prepared file outside the download directory is never removed.
  std::ofstream(m_root.File("/var/config/keep.txt")) << "keep";
  // The second path begins with DOWNLOAD_DIR as text yet leads out of it, so comparing prefixes
  // would not be enough to spare the file.
  for (const std::string& outside : {std::string("/var/config/keep.txt"), DOWNLOAD_DIR + "../../var/config/keep.txt"}) {
    ft.PrepareDownload("Export", outside, "keep.txt");
    // The clean-up still reports success for an outside path; what counts is that the file keeps
    // its content.
    ASSERT_TRUE(Engine().SendOp("oper", "downloadCleanup", COid::Format("v", "Export"), "1").Success());
    EXPECT_EQ(Slurp(m_root.File("/var/config/keep.txt")), "keep") << outside;
  }
}

TEST_F(FileTransferTest, TheWebsDeviceActionsAreForAdministrators) {
  for (const auto& u : {std::make_pair("admin", true), std::make_pair("oper", false), std::make_pair("viewer", false)}) {
    // The pattern asks for the labels that begin with "webaction". The query succeeds for all
    // three users; the level shows in the "write" flag of each label.
    CRet r = Engine().GetPermissions(u.first, CParam("webaction%"));
    ASSERT_TRUE(r.Success()) << u.first;
    EXPECT_EQ(r.Val()["webactionReboot"]["write"].ToBool(), u.second) << u.first;
    EXPECT_EQ(r.Val()["webactionProductInfo"]["write"].ToBool(), u.second) << u.first;
  }
}
