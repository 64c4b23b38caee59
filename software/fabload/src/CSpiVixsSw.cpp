// The main board's Vixs subsystem loader (see CSpiVixsSw.h).
#include "CSpiVixsSw.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sysenv/SysPath.h"
#include "vireo/Crc32.h"

namespace {

// Loads an image by writing it to the window, reading it back and comparing checksums. SetBinFile
// fixes the path and size, SetCommunicator supplies the window, and Initialize marks the load;
// WriteMaxDataChunk then handles the whole image in one call. Each attempt uses up the file
// stream, so ResetData has to reopen it before the next. The subsystem is restarted only by an
// attempt whose checksums agree.
const char kChunk[] = "WriteMaxDataChunk";
const size_t kPiece = 256;  // the image is read in pieces of this size

// The image's words, zero when given: anonymous memory, asked for in huge pages where the
// kernel has them, since touching a whole image a small page at a time costs more than
// copying it.
class WordBuffer {
 public:
  // Anonymous pages start as zero, which supplies the padding after the image's last byte. A
  // failed mapping leaves m_Words null, and the user of the buffer must test Get(). Huge pages are
  // only a hint, so the result of madvise does not matter.
  explicit WordBuffer(uint64_t bytes) : m_Bytes(bytes) {
    void* p = ::mmap(nullptr, m_Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, m_Bytes, MADV_HUGEPAGE);
    m_Words = static_cast<uint32_t*>(p);
  }
  ~WordBuffer() { Release(); }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;
  uint32_t* Get() const { return m_Words; }
  void Release() {
    if (m_Words) ::munmap(m_Words, m_Bytes);
    // Lets the destructor run after an early Release without unmapping twice.
    m_Words = nullptr;
  }

 private:
  uint64_t m_Bytes;
  uint32_t* m_Words = nullptr;
};

}  // namespace

CSpiVixsSw::CSpiVixsSw(IMemAdapter& registers) : m_Registers(registers), m_Pause(Pause::Sleep) {}

bool CSpiVixsSw::SetBinFile(const std::string& path) {
  m_BinPath = path;
  const std::string resolved = SysEnv::Path(path);
  struct stat st;
  // A directory opens as a stream too; only a file is an image.
  // A directory opens as a stream too, and opening a FIFO waits for a writer: only a
  // regular file is an image, and nothing else is opened.
  const bool file = ::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // Opening at the end makes tellg give the file's size. A file that is missing, not regular or
  // not seekable ends up as -1 and counts as not open.
  m_Image.reset(file ? new std::ifstream(resolved, std::ios::binary | std::ios::ate) : nullptr);
  const std::streamoff end = file && m_Image->is_open() ? static_cast<std::streamoff>(m_Image->tellg()) : -1;
  m_FileOpen = end >= 0;
  m_FileSize = m_FileOpen ? static_cast<uint64_t>(end) : 0;
  if (m_FileOpen) m_Image->seekg(0);
  return m_FileOpen;
}

// A null window is accepted and counts as set. WriteMaxDataChunk then sees no room and refuses the
// image.
bool CSpiVixsSw::SetCommunicator(ICommunicator* window) {
  m_Window = window;
  m_WindowSet = true;
  return true;
}

// A stream read to its end cannot simply be read again, so a fresh one replaces it. The size is
// not measured anew: if the file has changed length since SetBinFile, GetFileData notices the
// difference.
void CSpiVixsSw::ResetData() {
  m_Image.reset();
  if (m_FileOpen) m_Image.reset(new std::ifstream(SysEnv::Path(m_BinPath), std::ios::binary));
}

bool CSpiVixsSw::Initialize() {
  if (!IsConfigured()) return false;
  m_Registers.Write(kLoadRegister, 1);
  ResetData();
  return true;
}

bool CSpiVixsSw::GetFileSize(uint64_t& size) const {
  if (!m_FileOpen) return false;
  size = m_FileSize;
  return true;
}

bool CSpiVixsSw::GetFileData(uint8_t* buffer, uint64_t size) {
  if (!buffer || size == 0 || size > m_FileSize || !m_Image) return false;
  uint64_t total = 0;
  char piece[kPiece];
  // The last short piece makes read fail although it delivered bytes, so gcount decides too. A
  // 600-byte file comes as 256, 256 and 88.
  while (m_Image->read(piece, kPiece) || m_Image->gcount() > 0) {
    const uint64_t got = static_cast<uint64_t>(m_Image->gcount());
    // Bytes past size are counted but not stored, so a file that has grown cannot overrun the
    // buffer. With size 300 the second piece stores only 44 bytes.
    if (total < size) std::memcpy(buffer + total, piece, static_cast<size_t>(std::min(got, size - total)));
    total += got;
  }
  if (total == size) return true;
  std::fprintf(stderr, "%s: Actual read file data is incomplete, fileSize:%llu != readFileDataSize:%llu\n",
               "GetFileData", static_cast<unsigned long long>(size), static_cast<unsigned long long>(total));
  return false;
}

bool CSpiVixsSw::Crc32CalculateValue(const uint8_t* data, uint64_t length, uint32_t& crc) {
  if (!data) return false;
  crc = Vireo::Crc32(data, static_cast<size_t>(length), crc == 0 ? 0xFFFFFFFFu : crc);
  return true;
}

bool CSpiVixsSw::WriteDataToFpgaDdr(const uint32_t* words, uint64_t length, bool swap) {
  if (!words || !m_Window) return false;
  bool ok = true;
  // length is in bytes and a partial word counts as a whole one: length 5 writes words 0 and 1, so
  // the buffer must reach the next multiple of 4.
  for (uint64_t i = 0; 4 * i < length; ++i) {
    const uint32_t word = swap ? __builtin_bswap32(words[i]) : words[i];
    // The write stands before ok, so the remaining words are still written after one fails.
    ok = m_Window->Write32(static_cast<uint32_t>(4 * i), word) && ok;
  }
  return ok;
}

bool CSpiVixsSw::ReadDataFromFpgaDdr(uint32_t* words, uint64_t length) {
  if (!words || !m_Window) return false;
  for (uint64_t i = 0; 4 * i < length; ++i) words[i] = m_Window->Read32(static_cast<uint32_t>(4 * i));
  return true;
}

// Returns the image's size in bytes on success and 0 on failure. done becomes true only after the
// checksums agree.
uint32_t CSpiVixsSw::WriteMaxDataChunk(bool& done, bool) {
  done = false;
  uint64_t size = 0;
  if (!GetFileSize(size)) {
    std::fprintf(stderr, "%s: GetFileSize() error\n", kChunk);
    return 0;
  }
  // Nothing may land past the window's end: an image that does not fit is refused whole.
  const uint64_t room = m_Window ? m_Window->GetSize() : 0;
  if (size > room) {
    std::fprintf(stderr, "%s: image of %llu bytes does not fit the DDR window of %llu bytes\n", kChunk,
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(room));
    return 0;
  }
  // Rounds up to whole words: 10 bytes give 13 / 4 = 3 words, so 12. The rounded length still fits
  // a window whose size is a multiple of 4, as the one CSSUpdater maps is.
  const uint64_t length = (size + 3) / 4 * 4;
  // The spare word keeps the request above 0, which mmap would refuse. An empty image therefore
  // gets this far and is turned down by GetFileData.
  WordBuffer words(length + 4);
  if (!words.Get()) {
    std::fprintf(stderr, "%s: allocation memory failed\n", kChunk);
    return 0;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words.Get());
  if (!GetFileData(bytes, size)) {
    std::fprintf(stderr, "%s: GetFileData() error\n", kChunk);
    return 0;
  }
  // Both checksums cover the zero padding as well, because the window is written and read in whole
  // words.
  uint32_t before = 0;
  if (!Crc32CalculateValue(bytes, length, before)) {
    std::fprintf(stderr, "%s: Crc32CalculateValue() error\n", kChunk);
    return 0;
  }
  if (!WriteDataToFpgaDdr(words.Get(), length, false)) {
    std::fprintf(stderr, "%s: WriteDataToFpgaDdr() error\n", kChunk);
    return 0;
  }
  std::fprintf(stderr, "%s: WriteDataToFpgaDdr() success\n", kChunk);
  // The same buffer receives the read-back. Clearing it keeps the file's own bytes from passing
  // for the window's contents.
  std::memset(bytes, 0, static_cast<size_t>(length));
  if (!ReadDataFromFpgaDdr(words.Get(), length)) {
    std::fprintf(stderr, "%s: ReadDataFromFpgaDdr() error\n", kChunk);
    return 0;
  }
  std::fprintf(stderr, "%s: ReadDataFromFpgaDdr() success\n", kChunk);
  uint32_t after = 0;
  if (!Crc32CalculateValue(bytes, length, after)) {
    std::fprintf(stderr, "%s: Crc32CalculateValue() error\n", kChunk);
    return 0;
  }
  if (before != after) {
    std::printf("%s: crc32PreVal:0x%x != crc32PostVal:0x%x\n", kChunk, before, after);
    std::fflush(stdout);
    return 0;
  }
  std::printf("%s: Crc Verify is successfully\n", kChunk);
  std::fflush(stdout);
  // Gives the image's memory back before the reset pause instead of holding it until the return.
  words.Release();
  Reset();
  done = true;
  return static_cast<uint32_t>(size);
}

// Tries at most twice. A failed attempt adds 0, so the total is the image's size if one succeeded
// and 0 otherwise.
uint32_t CSpiVixsSw::WriteTillDone(bool verbose) {
  int attempts = 2;
  uint32_t total = 0;
  bool done = false;
  while (!done && attempts > 0) {
    total += WriteMaxDataChunk(done, verbose);
    --attempts;
    ResetData();  // a next attempt reads the file from its start
  }
  return total;
}

// Holds the reset active for kResetMs and then releases it; the order of the two writes makes the
// pulse.
void CSpiVixsSw::Reset() {
  m_Registers.Write(kResetRegister, 0);
  m_Pause(kResetMs);
  m_Registers.Write(kResetRegister, 1);
}
