// The simulated FPGA DDR memory (see Ddr.h).
#include "simboard/Ddr.h"

#include "simboard/BoardConfig.h"
#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SimBoard {

// A file already of the right size keeps its contents, so memory survives a second Create().
bool DdrMemory::Create(const std::string& path) {
  if (!MakeParentDirs(path)) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size != static_cast<off_t>(kSize)) ok = ::ftruncate(fd, kSize) == 0;  // holes, no blocks
  ::close(fd);
  return ok;
}

// Subtracting instead of adding address and size avoids unsigned wrap-around. At offset kSize no
// room is left, so even size 1 is refused.
bool DdrMemory::Holds(unsigned address, unsigned size) {
  return size > 0 && address >= kBase && address - kBase <= kSize && size <= kSize - (address - kBase);
}

DdrMemory::~DdrMemory() { Close(); }

bool DdrMemory::Open(unsigned address, unsigned size) {
  if (m_Data || !Holds(address, size)) return false;
  const int fd = ::open(SysEnv::Path(kSystemPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Touching mapped pages beyond the end of a short file would raise SIGBUS, so it is refused
  // here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kSize)) {
    ::close(fd);
    return false;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t offset = address - kBase;
  // mmap needs a page-aligned file offset. With 4096-byte pages, offset 5000 and size 100 map 1004
  // bytes from 4096, and m_Data points 904 bytes in.
  const size_t start = offset / page * page;
  m_MapLength = offset - start + size;
  m_Map = ::mmap(nullptr, m_MapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
  ::close(fd);  // the mapping keeps the file
  if (m_Map == MAP_FAILED) {
    m_Map = nullptr;
    return false;
  }
  m_Data = static_cast<uint8_t*>(m_Map) + (offset - start);
  m_Size = size;
  // Read once per Open(), so a changed board file takes effect at the next one.
  m_ReadsZero = BoardConfig::Load().ddrReadsZero;
  return true;
}

void DdrMemory::Close() {
  if (m_Map) ::munmap(m_Map, m_MapLength);
  m_Map = nullptr;
  m_Data = nullptr;
  m_Size = 0;
}

// The caller keeps offset + 4 within the opened size; memcpy allows unaligned offsets.
uint32_t DdrMemory::Load(unsigned offset) const {
  if (m_ReadsZero) return 0;
  uint32_t v;
  std::memcpy(&v, m_Data + offset, 4);
  return v;
}

// Stores reach the file even when loads are set to read zero.
void DdrMemory::Store(unsigned offset, uint32_t value) { std::memcpy(m_Data + offset, &value, 4); }

}  // namespace SimBoard
