// A memory mapping of a file (shared, with the protection the file was opened with) or
// of anonymous shared memory. One object belongs to one thread at a time; the memory
// itself may be shared as its users arrange.
#pragma once

#include "CFile.h"
#include "CUncopyable.h"

namespace XP {

class CMappedMem : public CUncopyable {
 public:
  CMappedMem();
  CMappedMem(unsigned int size, CFile::Access_e access);
  CMappedMem(CFile& file, unsigned int size, unsigned int offset);
  ~CMappedMem();

  // False when already mapped or the file is not open; size 0 maps the whole file.
  bool MapFile(CFile& file, unsigned int size, unsigned int offset);
  // False when already mapped.
  bool MapMemory(unsigned int size, CFile::Access_e access);
  void Unmap();

  bool IsValid() const;
  void* GetPointer() const;
  unsigned int GetSize() const;

 private:
  void* m_Address;
  unsigned int m_Size;
};

}  // namespace XP
