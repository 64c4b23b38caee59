// Memory mappings over mmap(2).
#include "CMappedMem.h"

#include <sys/mman.h>

namespace XP {
namespace {

int Protection(CFile::Access_e access) {
  switch (access) {
    case CFile::ACCESS_READ: return PROT_READ;
    case CFile::ACCESS_READ_WRITE: return PROT_READ | PROT_WRITE;
    case CFile::ACCESS_ALL: return PROT_READ | PROT_WRITE | PROT_EXEC;
    // Access without a case here still maps, but touching the pages faults.
    default: return PROT_NONE;
  }
}

}  // namespace

CMappedMem::CMappedMem() : m_Address(nullptr), m_Size(0) {}

CMappedMem::CMappedMem(unsigned int size, CFile::Access_e access) : m_Address(nullptr), m_Size(0) {
  MapMemory(size, access);
}

CMappedMem::CMappedMem(CFile& file, unsigned int size, unsigned int offset) : m_Address(nullptr), m_Size(0) {
  MapFile(file, size, offset);
}

CMappedMem::~CMappedMem() { Unmap(); }

bool CMappedMem::MapFile(CFile& file, unsigned int size, unsigned int offset) {
  // One object holds one mapping: a second map call is refused until Unmap, or the first address
  // would be lost and never unmapped.
  if (m_Address != nullptr || !file.IsValid()) return false;
  // Size 0 asks for the file's whole length. An empty file is refused here because mmap rejects a
  // zero length.
  if (size == 0) {
    const int whole = file.GetSize();
    if (whole <= 0) return false;
    size = static_cast<unsigned int>(whole);
  }
  // MAP_SHARED carries writes through to the file. The offset must be a multiple of the page size,
  // otherwise mmap fails and the object stays unmapped.
  void* p = ::mmap(nullptr, size, Protection(file.GetAccess()), MAP_SHARED, file.GetDescriptor(), offset);
  if (p == MAP_FAILED) return false;
  m_Address = p;
  m_Size = size;
  return true;
}

bool CMappedMem::MapMemory(unsigned int size, CFile::Access_e access) {
  if (m_Address != nullptr || size == 0) return false;
  void* p = ::mmap(nullptr, size, Protection(access), MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, so it must be caught before it reaches m_Address, where any non-null
  // value counts as mapped.
  if (p == MAP_FAILED) return false;
  m_Address = p;
  m_Size = size;
  return true;
}

void CMappedMem::Unmap() {
  if (m_Address == nullptr) return;
  ::munmap(m_Address, m_Size);
  m_Address = nullptr;
  m_Size = 0;
}

bool CMappedMem::IsValid() const { return m_Address != nullptr; }

void* CMappedMem::GetPointer() const { return m_Address; }

unsigned int CMappedMem::GetSize() const { return m_Size; }

}  // namespace XP
