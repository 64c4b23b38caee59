// Buffered stream file over C stdio.
#include "CBufferedFile.h"

namespace XP {

CBufferedFile::CBufferedFile() : m_Stream(nullptr) {}

CBufferedFile::~CBufferedFile() { Close(); }

// Opens the stream and then sets its buffer size; setvbuf has to come before any other operation
// on the stream.
bool CBufferedFile::Open(const std::string& path, Mode_e mode, unsigned int bufferSize) {
  // "e": close-on-exec, like every other descriptor of the library.
  static const char* const kModes[] = {"rbe", "r+be", "abe", "wbe"};
  // An open stream has to be closed first; replacing the pointer would lose it together with its
  // unwritten data.
  if (m_Stream != nullptr) return false;
  // The mode value indexes kModes, so the table must keep the order of Mode_e. A negative value
  // turns into a large unsigned one and is refused too.
  if (static_cast<unsigned int>(mode) > WRITE) return false;
  m_Stream = std::fopen(path.c_str(), kModes[mode]);
  if (m_Stream == nullptr) return false;
  // The stream library allocates the buffer itself (null buffer, full buffering).
  std::setvbuf(m_Stream, nullptr, _IOFBF, bufferSize);
  return true;
}

// fclose writes out what is still buffered, so false can mean that earlier writes were lost. The
// destructor drops this result; call Close directly where it matters. The pointer is cleared even
// on failure, because the stream may not be used after fclose.
bool CBufferedFile::Close() {
  if (m_Stream == nullptr) return true;
  const int rc = std::fclose(m_Stream);
  m_Stream = nullptr;
  return rc == 0;
}

bool CBufferedFile::IsValid() const { return m_Stream != nullptr; }

unsigned int CBufferedFile::Read(CSlice<unsigned char>& slice) {
  if (m_Stream == nullptr) return 0;
  // A count below the slice size means end of file or an error; the two are not told apart.
  return static_cast<unsigned int>(std::fread(slice.GetBegin(), 1, slice.GetSize(), m_Stream));
}

unsigned int CBufferedFile::Write(const CSlice<unsigned char>& slice) {
  if (m_Stream == nullptr) return 0;
  return static_cast<unsigned int>(std::fwrite(slice.GetBegin(), 1, slice.GetSize(), m_Stream));
}

// Hands the buffered bytes to the kernel; it does not force them to the disk as CFile::Flush does.
bool CBufferedFile::Flush() const { return m_Stream != nullptr && std::fflush(m_Stream) == 0; }

int CBufferedFile::GetOffset() const {
  if (m_Stream == nullptr) return 0;
  return static_cast<int>(std::ftell(m_Stream));
}

int CBufferedFile::GetSize() {
  if (m_Stream == nullptr) return 0;
  const long here = std::ftell(m_Stream);
  std::fseek(m_Stream, 0, SEEK_END);
  const long end = std::ftell(m_Stream);
  // Returns to the earlier position, so asking for the size does not disturb a sequential read or
  // write.
  if (here >= 0) std::fseek(m_Stream, here, SEEK_SET);
  return static_cast<int>(end);
}

// Moves relative to the current position and returns the new absolute offset: 10 from position 5
// gives 15. Without an open file the result is 0, after a failed seek -1.
int CBufferedFile::Seek(int offset) {
  if (m_Stream == nullptr) return 0;
  if (std::fseek(m_Stream, offset, SEEK_CUR) != 0) return -1;
  return GetOffset();
}

int CBufferedFile::SeekBegin(int offset) {
  if (m_Stream == nullptr) return 0;
  if (std::fseek(m_Stream, offset, SEEK_SET) != 0) return -1;
  return GetOffset();
}

int CBufferedFile::SeekEnd(int offset) {
  if (m_Stream == nullptr) return 0;
  if (std::fseek(m_Stream, offset, SEEK_END) != 0) return -1;
  return GetOffset();
}

int CBufferedFile::GetFileNo() const { return m_Stream ? fileno(m_Stream) : -1; }

}  // namespace XP
