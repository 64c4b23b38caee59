// Read-only ustar archive view. The archive comes from outside (upgrade packages), so
// every header is checked before use: the size field must be octal, the member and its
// padding must lie inside the mapping, and names are read within their 100-byte field.
#include "CTarBall.h"

#include <cstring>

namespace XP {
namespace {

const unsigned long long kBlock = 512;
const unsigned int kNameOffset = 0;
const unsigned int kNameLength = 100;
const unsigned int kSizeOffset = 124;
const unsigned int kSizeLength = 12;
const unsigned int kMagicOffset = 257;

}  // namespace

CTarBall::CTarBall(const std::string& path)
    : m_HeaderOffset(0),
      m_FileSize(0),
      m_FileData(nullptr),
      m_Archive(nullptr),
      m_ArchiveSize(0),
      m_Padding(0),
      m_Header(nullptr),
      m_Status(STATUS_OK) {
  if (!m_File.Open(path, CFile::READ_ONLY, CFile::ACCESS_READ, false)) {
    m_Status = STATUS_CANNOT_OPEN;
    return;
  }
  if (!m_Map.MapFile(m_File, 0, 0)) {
    m_Status = STATUS_CANNOT_MAP;
    return;
  }
  m_Archive = static_cast<const unsigned char*>(m_Map.GetPointer());
  m_ArchiveSize = m_Map.GetSize();
  if (!ReadHeader(0)) m_Status = STATUS_NOT_USTAR;
}

bool CTarBall::IsFileOk() const { return m_Map.IsValid() && m_Status == STATUS_OK; }

int CTarBall::GetStatus() const { return m_Status; }

const char* CTarBall::GetCurrFile() const { return reinterpret_cast<const char*>(m_Header); }

std::string CTarBall::GetFileName() const {
  if (m_Header == nullptr) return std::string();
  const char* name = reinterpret_cast<const char*>(m_Header + kNameOffset);
  return std::string(name, strnlen(name, kNameLength));
}

unsigned int CTarBall::GetFileSize() const { return static_cast<unsigned int>(m_FileSize); }

const unsigned char* CTarBall::GetFileOffset() const { return m_FileData; }

long long CTarBall::OctStr2DecInt(const char* text, unsigned int width) {
  if (text == nullptr) return -1;
  unsigned int i = 0;
  while (i < width && text[i] == ' ') ++i;
  long long value = 0;
  for (; i < width; ++i) {
    const char c = text[i];
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7') return -1;
    if (value > (0x7FFFFFFFFFFFFFFFll >> 3)) return -1;
    value = value * 8 + (c - '0');
  }
  return value;
}

long long CTarBall::OctStr2DecInt(const char* text) {
  return OctStr2DecInt(text, text ? static_cast<unsigned int>(std::strlen(text)) : 0);
}

bool CTarBall::ReadHeader(unsigned long long offset) {
  // The whole header block must lie inside the mapping.
  if (m_Archive == nullptr || offset > m_ArchiveSize || m_ArchiveSize - offset < kBlock) return false;
  const unsigned char* header = m_Archive + offset;
  if (std::memcmp(header + kMagicOffset, "ustar", 5) != 0) return false;

  const long long size = OctStr2DecInt(reinterpret_cast<const char*>(header + kSizeOffset), kSizeLength);
  if (size < 0) return false;
  const unsigned long long dataOffset = offset + kBlock;
  const unsigned long long usize = static_cast<unsigned long long>(size);
  const unsigned long long padding = (usize % kBlock) ? kBlock - usize % kBlock : 0;
  // A member (with its padding) that claims to reach past the end of the archive, as in
  // a truncated archive, is refused.
  if (usize > m_ArchiveSize - dataOffset || padding > m_ArchiveSize - dataOffset - usize) return false;

  m_HeaderOffset = offset;
  m_Header = header;
  m_FileSize = usize;
  m_FileData = header + kBlock;
  m_Padding = padding;
  return true;
}

int CTarBall::NextFile() {
  if (m_Header == nullptr) return -1;
  const unsigned long long next = m_HeaderOffset + kBlock + m_FileSize + m_Padding;
  if (next >= m_ArchiveSize) return -1;
  if (!ReadHeader(next)) return -2;
  return static_cast<int>(next);
}

int CTarBall::Rewind() {
  if (!ReadHeader(0)) return -1;
  return 0;
}

const unsigned char* CTarBall::Find(const std::string& name) {
  if (m_Header == nullptr) return nullptr;
  for (;;) {
    const std::string current = GetFileName();
    if (current.empty()) break;
    if (current == name) return m_FileData;
    if (NextFile() < 0) break;
  }
  Rewind();
  return nullptr;
}

}  // namespace XP
