// A buffered stream file (C stdio) with an explicit buffer size. One object belongs to
// one thread at a time.
#pragma once

#include <cstdio>
#include <string>

#include "CSlice.h"
#include "CUncopyable.h"

namespace XP {

class CBufferedFile : public CUncopyable {
 public:
  enum Mode_e {
    READ = 0,        // "rb"
    READ_WRITE = 1,  // "r+b"
    APPEND = 2,      // "ab"
    WRITE = 3,       // "wb"
  };

  CBufferedFile();
  ~CBufferedFile();

  // False when already open or the file cannot be opened (or the mode is unknown);
  // otherwise the stream is fully buffered with bufferSize bytes.
  bool Open(const std::string& path, Mode_e mode, unsigned int bufferSize);
  bool Close();
  bool IsValid() const;

  // One buffered read or write of the slice's size; the byte count, 0 when closed.
  unsigned int Read(CSlice<unsigned char>& slice);
  unsigned int Write(const CSlice<unsigned char>& slice);
  bool Flush() const;

  int GetOffset() const;
  int GetSize();
  int Seek(int offset);
  int SeekBegin(int offset);
  int SeekEnd(int offset);
  int GetFileNo() const;

 private:
  FILE* m_Stream;
};

}  // namespace XP
