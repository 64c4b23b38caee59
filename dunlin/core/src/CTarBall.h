// A read-only view of a ustar archive mapped into memory. Every header is checked before
// it is used: a size field must be octal, a member must lie inside the archive, and no
// read goes past the header block or the mapping. One object belongs to one thread at
// a time.
#pragma once

#include <string>

#include "CFile.h"
#include "CMappedMem.h"

namespace XP {

class CTarBall {
 public:
  enum Status_e {
    STATUS_OK = 0,
    STATUS_CANNOT_OPEN = -2,
    STATUS_CANNOT_MAP = -3,   // an empty file cannot be mapped
    STATUS_NOT_USTAR = -4,    // the first block is not a usable ustar header
  };

  explicit CTarBall(const std::string& path);
  CTarBall(const CTarBall&) = delete;
  CTarBall& operator=(const CTarBall&) = delete;

  bool IsFileOk() const;
  int GetStatus() const;

  // The current header; its first field is the member's name (at most 100 bytes: a
  // full field has no NUL). Use GetFileName() for the name as a text.
  const char* GetCurrFile() const;
  std::string GetFileName() const;
  unsigned int GetFileSize() const;
  const unsigned char* GetFileOffset() const;

  // The new header offset; -1 when it lies at or beyond the end of the archive, -2 when
  // the block there is not a usable ustar header (the archive stays where it was).
  int NextFile();
  // 0, or -1 when the first block is not a usable ustar header.
  int Rewind();
  // Data of the named member, searching from the current member on; null and rewound
  // after a miss.
  const unsigned char* Find(const std::string& name);

  // Octal digits of a header number field of the given width: leading blanks skipped, a
  // NUL or a blank ends the number, any other character refuses it. -1 when refused.
  static long long OctStr2DecInt(const char* text, unsigned int width);
  // The same up to the first NUL.
  static long long OctStr2DecInt(const char* text);

 private:
  // Reads and checks the header at offset; true when it is a ustar header whose member
  // lies inside the archive.
  bool ReadHeader(unsigned long long offset);

  CFile m_File;
  CMappedMem m_Map;
  unsigned long long m_HeaderOffset;
  unsigned long long m_FileSize;
  const unsigned char* m_FileData;
  const unsigned char* m_Archive;
  unsigned long long m_ArchiveSize;
  unsigned long long m_Padding;
  const unsigned char* m_Header;
  int m_Status;
};

}  // namespace XP
