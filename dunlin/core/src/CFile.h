// A descriptor-level file, also used for device files and their control calls (the FPGA
// register window is opened with it and mapped with CMappedMem). Reads and writes pass
// slices. Failures are results: false, 0 or -1. One object belongs to one thread at a
// time; the descriptor lives in a record owned by the object.
#pragma once

#include <string>

#include "CScopedPtr.h"
#include "CSlice.h"
#include "CUncopyable.h"

namespace XP {

class CFile : public CUncopyable {
 public:
  // Open flags.
  enum Mode_e {
    READ_ONLY = 0,
    READ_WRITE = 1,
    WRITE_ONLY = 2,
    APPEND = 3,         // write only, create, append
    CREATE_NEW = 4,     // write only, create, fail when it exists
    CREATE_TRUNC = 5,   // write only, create, truncate
  };
  // Permission bits of a created file, and the protection of a mapping of it.
  enum Access_e {
    ACCESS_READ = 0,        // 0444, read
    ACCESS_READ_WRITE = 1,  // 0666, read and write
    ACCESS_ALL = 2,         // 0777, read, write and execute
  };

  struct Handle_t;

  CFile();
  CFile(const std::string& path, Mode_e mode, Access_e access, bool sync = false);
  ~CFile();

  // False at once when already open; otherwise whether a descriptor was obtained.
  bool Open(const std::string& path, Mode_e mode, Access_e access, bool sync = false);
  bool Close();
  bool IsValid() const;

  // One system read or write of the slice's size; the byte count, 0 on error.
  unsigned int Read(CSlice<unsigned char>& slice);
  unsigned int Write(const CSlice<unsigned char>& slice);
  bool Flush() const;  // fsync

  int GetOffset() const;
  int Seek(int offset);       // from the current position
  int SeekBegin(int offset);
  int SeekEnd(int offset);
  int GetSize();              // seeks to the end and back

  bool IoControl(unsigned int request, void* argument);

  int GetDescriptor() const;
  Access_e GetAccess() const;

 private:
  CScopedPtr<Handle_t> m_Handle;
  Access_e m_Access;
};

}  // namespace XP
