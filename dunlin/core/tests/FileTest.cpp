/*
 * Checks the file wrappers against a real file system: plain, buffered and memory-mapped files,
 * path texts, copying, moving, deleting and directory walks. Tests built on the fixture work
 * inside a temporary directory, and contents are often written or read back through separate
 * standard streams, so a result is judged by what reached the file as well as by what the wrapper
 * returns. Within a test the order of steps matters, because later checks build on the contents,
 * offsets and directory entries that earlier steps left behind.
 */
#include "CFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "CBufferedFile.h"
#include "CDirectory.h"
#include "CFs.h"
#include "CMappedMem.h"
#include "sysenv/testing/TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream is flushed and closed on return, so the bytes are
// visible to the next open of the same path.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The length comes from size(), so no terminating zero is written: "hello world" gives the 11
// bytes that the write check expects.
XP::CSlice<unsigned char> SliceOf(const std::string& text) {
  return XP::CSlice<unsigned char>::Clone(text.data(), static_cast<unsigned int>(text.size()));
}

class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on paths built from a
  // directory that could not be made.
  void SetUp() override { ASSERT_TRUE(m_Dir.Ok()); }
  SysEnv::Testing::TempDir m_Dir;
};

TEST_F(FileTest, ModesCreateTruncateAppendAndRefuse) {
  const std::string path = m_Dir / "a.bin";
  {
    XP::CFile f(path, XP::CFile::CREATE_NEW, XP::CFile::ACCESS_READ_WRITE);
    ASSERT_TRUE(f.IsValid());
    EXPECT_EQ(f.Write(SliceOf("hello world")), 11u);
    EXPECT_TRUE(f.Flush());
    EXPECT_FALSE(f.Open(path, XP::CFile::READ_ONLY, XP::CFile::ACCESS_READ));  // already open
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The process mask can only be read by setting it, so it is set to 0 and put back at once. With
  // a mask of 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask));

  XP::CFile exists(path, XP::CFile::CREATE_NEW, XP::CFile::ACCESS_READ_WRITE);
  EXPECT_FALSE(exists.IsValid());

  { XP::CFile f(path, XP::CFile::APPEND, XP::CFile::ACCESS_READ_WRITE); EXPECT_EQ(f.Write(SliceOf("!")), 1u); }
  EXPECT_EQ(ReadAll(path), "hello world!");

  {
    XP::CFile f(path, XP::CFile::READ_ONLY, XP::CFile::ACCESS_READ);
    EXPECT_EQ(f.GetSize(), 12);
    // Offsets in the 12 bytes of "hello world!": reading five from 6 ends at 11, a relative seek
    // of -2 gives 9, and one before the end gives 11 again.
    EXPECT_EQ(f.SeekBegin(6), 6);
    XP::CSlice<unsigned char> buf(5);
    EXPECT_EQ(f.Read(buf), 5u);
    EXPECT_EQ(std::string(buf.GetBegin(), buf.GetEnd()), "world");
    EXPECT_EQ(f.GetOffset(), 11);
    EXPECT_EQ(f.GetSize(), 12);
    EXPECT_EQ(f.GetOffset(), 11);  // GetSize goes back where it was
    EXPECT_EQ(f.Seek(-2), 9);
    EXPECT_EQ(f.SeekEnd(-1), 11);
    EXPECT_EQ(f.Write(SliceOf("x")), 0u);  // read-only
  }

  { XP::CFile f(path, XP::CFile::CREATE_TRUNC, XP::CFile::ACCESS_READ_WRITE); EXPECT_TRUE(f.IsValid()); }
  // Nothing was written after that open, so the empty file shows that opening alone truncates.
  EXPECT_EQ(ReadAll(path), "");

  XP::CFile missing(m_Dir / "none", XP::CFile::READ_ONLY, XP::CFile::ACCESS_READ);
  EXPECT_FALSE(missing.IsValid());
  XP::CSlice<unsigned char> buf(4);
  // An object whose open failed can still be called. Its size is -1, which keeps it apart from an
  // empty file with size 0.
  EXPECT_EQ(missing.Read(buf), 0u);
  EXPECT_EQ(missing.GetSize(), -1);
}

TEST_F(FileTest, IoControlReportsTheCall) {
  const std::string path = m_Dir / "dev";
  WriteAll(path, "x");
  XP::CFile f(path, XP::CFile::READ_ONLY, XP::CFile::ACCESS_READ);
  int pending = -1;
  // For a regular file FIONREAD gives the bytes from the offset to the end, here 1. Starting
  // pending at -1 shows that the call filled it in.
  EXPECT_TRUE(f.IoControl(FIONREAD, &pending));
  EXPECT_EQ(pending, 1);
  EXPECT_FALSE(f.IoControl(0x7FFF1234u, nullptr));
}

TEST_F(FileTest, BufferedFile) {
  const std::string path = m_Dir / "b.txt";
  XP::CBufferedFile f;
  EXPECT_EQ(f.Write(SliceOf("x")), 0u);  // closed
  // The file does not exist yet and reading does not create it. The failed open must leave the
  // object usable for the next one.
  EXPECT_FALSE(f.Open(path, XP::CBufferedFile::READ, 4096));
  ASSERT_TRUE(f.Open(path, XP::CBufferedFile::WRITE, 4096));
  EXPECT_FALSE(f.Open(path, XP::CBufferedFile::WRITE, 4096));
  EXPECT_EQ(f.Write(SliceOf("0123456789")), 10u);
  EXPECT_EQ(ReadAll(path), "");  // still in the buffer
  EXPECT_TRUE(f.Flush());
  EXPECT_EQ(ReadAll(path), "0123456789");
  f.Close();

  XP::CBufferedFile r;
  ASSERT_TRUE(r.Open(path, XP::CBufferedFile::READ, 16));
  EXPECT_GE(r.GetFileNo(), 0);
  // Programs started through the command runner must not inherit the stream.
  EXPECT_NE(fcntl(r.GetFileNo(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(r.SeekBegin(3), 3);
  // Finding the size must not move the position from 3, or the read below would not begin at "3".
  EXPECT_EQ(r.GetSize(), 10);
  EXPECT_EQ(r.GetOffset(), 3);
  XP::CSlice<unsigned char> buf(4);
  EXPECT_EQ(r.Read(buf), 4u);
  EXPECT_EQ(std::string(buf.GetBegin(), buf.GetEnd()), "3456");
  EXPECT_EQ(r.SeekEnd(-1), 9);
}

TEST_F(FileTest, MappedFileAndMemory) {
  const std::string path = m_Dir / "map";
  WriteAll(path, std::string(8192, 'a'));
  XP::CFile f(path, XP::CFile::READ_WRITE, XP::CFile::ACCESS_READ_WRITE);
  ASSERT_TRUE(f.IsValid());
  XP::CMappedMem m;
  // Offset 0 with length 0 maps the whole file, 8192 bytes here.
  ASSERT_TRUE(m.MapFile(f, 0, 0));
  EXPECT_EQ(m.GetSize(), 8192u);
  void* first = m.GetPointer();
  // A mapped object refuses a second mapping and keeps the first, so pointers already handed out
  // stay valid.
  EXPECT_FALSE(m.MapFile(f, 4096, 0));
  EXPECT_EQ(m.GetPointer(), first);
  static_cast<char*>(m.GetPointer())[4096] = 'Z';
  m.Unmap();
  EXPECT_EQ(ReadAll(path)[4096], 'Z');  // shared: the write reached the file

  // A mapping has to start at a multiple of the page size, commonly 4096. Byte 0 of this window is
  // byte 4096 of the file, where the "Z" went.
  XP::CMappedMem window(f, 4096, 4096);
  ASSERT_TRUE(window.IsValid());
  EXPECT_EQ(static_cast<char*>(window.GetPointer())[0], 'Z');

  XP::CFile closed;
  XP::CMappedMem none;
  EXPECT_FALSE(none.MapFile(closed, 0, 0));

  XP::CMappedMem anon(65536, XP::CFile::ACCESS_READ_WRITE);
  ASSERT_TRUE(anon.IsValid());
  static_cast<unsigned char*>(anon.GetPointer())[65535] = 7;
  EXPECT_FALSE(anon.MapMemory(4096, XP::CFile::ACCESS_READ_WRITE));
}

TEST(Fs, PathTexts) {
  EXPECT_EQ(XP::CFs::StripPath("C:\\dir/sub\\name.ext"), "name.ext");
  EXPECT_EQ(XP::CFs::StripPath("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(XP::CFs::StripPath("plain"), "plain");
  // The directory goes as well as the extension, and only the last extension is cut.
  EXPECT_EQ(XP::CFs::RemoveExtension("/a/b.c.d"), "b.c");
  EXPECT_EQ(XP::CFs::RemoveExtension("/a/noext"), "noext");
  EXPECT_EQ(XP::CFs::NormalizeFilename("C:\\x\\y", ""), "/x/y");
  EXPECT_EQ(XP::CFs::NormalizeFilename("a\\b", "ignored"), "a/b");
  EXPECT_EQ(XP::CFs::NormalizePath("", ""), "");
  // A path gets exactly one trailing slash, but an empty one stays empty, as a lone slash would
  // name the root.
  EXPECT_EQ(XP::CFs::NormalizePath("C:\\x", ""), "/x/");
  EXPECT_EQ(XP::CFs::NormalizePath("/x/", ""), "/x/");
}

TEST_F(FileTest, CopyMoveDelete) {
  const std::string a = m_Dir / "a", b = m_Dir / "b", c = m_Dir / "c";
  std::string big(10000, '\0');
  // The pattern repeats every 256 bytes and takes every byte value, zeros included, so a copy that
  // stopped at a zero byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteAll(a, big);
  chmod(a.c_str(), 0640);
  EXPECT_TRUE(XP::CFs::CopyFile(a, b));
  EXPECT_EQ(ReadAll(b), big);
  struct stat st;
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(XP::CFs::CopyFile(a, a));  // onto itself: refused, contents kept
  EXPECT_EQ(ReadAll(a), big);
  // A copy that fails for want of a source must not leave an empty target behind.
  EXPECT_FALSE(XP::CFs::CopyFile(m_Dir / "none", c));
  EXPECT_FALSE(XP::CFs::FsNodeExists(c));
  EXPECT_FALSE(XP::CFs::CopyFile(a, m_Dir / "nodir/c"));

  EXPECT_TRUE(XP::CFs::MoveFile(b, c));
  EXPECT_FALSE(XP::CFs::FsNodeExists(b));
  EXPECT_EQ(ReadAll(c), big);
  EXPECT_TRUE(XP::CFs::RenameFile(c, b));
  EXPECT_TRUE(XP::CFs::DelFile(b));
  EXPECT_FALSE(XP::CFs::DelFile(b));
  EXPECT_TRUE(XP::CFs::MkDir(m_Dir / "d", 0755));
  EXPECT_FALSE(XP::CFs::MkDir(m_Dir / "d", 0755));
  EXPECT_TRUE(XP::CFs::FsNodeExists(m_Dir / "d"));
}

TEST_F(FileTest, DirectoryListsCreatesAndDeletes) {
  XP::CDirectory dir;
  EXPECT_FALSE(dir.Open(""));
  EXPECT_FALSE(dir.Open(m_Dir / "missing/parent"));
  // Only the last component is created: "top" has an existing parent, while "missing/parent" has
  // none and was refused.
  ASSERT_TRUE(dir.Open(m_Dir / "top"));  // created
  EXPECT_EQ(dir.GetPath(), m_Dir / "top/");
  EXPECT_TRUE(dir.CreateFile("file"));
  WriteAll(m_Dir / "top/file", std::string(100, 'x'));
  ASSERT_EQ(mkdir((m_Dir / "top/sub").c_str(), 0755), 0);
  WriteAll(m_Dir / "top/sub/inner", std::string(50, 'y'));
  ASSERT_EQ(symlink("sub", (m_Dir / "top/link").c_str()), 0);
  EXPECT_EQ(dir.GetFileSize("file"), 100u);
  EXPECT_EQ(dir.GetFileSize("none"), 0u);

  // Walks share one position in the directory, so each starts with a rewind. An empty name marks
  // the end.
  dir.Rewind();
  std::set<std::string> files;
  for (std::string n = dir.GetNextFile(); !n.empty(); n = dir.GetNextFile()) files.insert(n);
  EXPECT_EQ(files, (std::set<std::string>{"file", "link"}));

  dir.Rewind();
  std::set<std::string> entries;
  for (std::string n = dir.GetNextEntry(); !n.empty(); n = dir.GetNextEntry()) entries.insert(n);
  EXPECT_EQ(entries, (std::set<std::string>{".", "..", "file", "sub", "link"}));

  struct stat lst;
  ASSERT_EQ(lstat((m_Dir / "top/link").c_str(), &lst), 0);
  dir.Rewind();
  // The link counts with its own size, normally 3 for the text "sub", giving 103 here and 153 with
  // the subdirectory's 50 bytes. Following the link would count the inner file twice.
  EXPECT_EQ(dir.GetSize(0), 100u + static_cast<unsigned>(lst.st_size));
  dir.Rewind();
  EXPECT_EQ(dir.GetSize(1), 150u + static_cast<unsigned>(lst.st_size));

  FILE* s = dir.OpenFile("file", "rb");
  ASSERT_NE(s, nullptr);
  dir.CloseFile(s);

  // The directory itself goes too, along with the subdirectory and its file.
  EXPECT_TRUE(dir.DeleteAllFiles());
  EXPECT_FALSE(XP::CFs::FsNodeExists(m_Dir / "top"));
  dir.Close();
  EXPECT_EQ(dir.GetNextEntry(), "");
}

}  // namespace
