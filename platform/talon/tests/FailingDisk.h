// Test support: a disk that fails on demand, under SQLite. Installing it makes a wrapper of
// the default VFS the default, so every database the engine opens afterwards goes through
// it; while failing is on, writes answer "disk full" and syncs fail, as on a unit whose
// flash has filled up or gone bad. Reads always work.
//
//   FailingDisk::Install();          // once, before the engine opens its database
//   FailingDisk::SetFailing(true);   // from now on nothing reaches the disk
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace FailingDisk {

inline std::atomic<bool>& Failing() {
  static std::atomic<bool> failing{false};
  return failing;
}

inline void SetFailing(bool on) { Failing().store(on); }

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the wrapped VFS's file, allocated right behind this record
};

inline sqlite3_vfs*& Real() {
  static sqlite3_vfs* real = nullptr;
  return real;
}

inline sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int Close(sqlite3_file* f) {
  int rc = R(f)->pMethods ? R(f)->pMethods->xClose(R(f)) : SQLITE_OK;
  return rc;
}
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), b, n, o); }
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (Failing()) return SQLITE_FULL;
  return R(f)->pMethods->xWrite(R(f), b, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 n) {
  if (Failing()) return SQLITE_IOERR_TRUNCATE;
  return R(f)->pMethods->xTruncate(R(f), n);
}
inline int Sync(sqlite3_file* f, int flags) {
  if (Failing()) return SQLITE_IOERR_FSYNC;
  return R(f)->pMethods->xSync(R(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); }
inline int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
inline int CheckReservedLock(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
inline int FileControl(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
inline int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
inline int DeviceCharacteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
inline int ShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** p) {
  return R(f)->pMethods->xShmMap(R(f), pg, sz, extend, p);
}
inline int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
}
inline void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
inline int ShmUnmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
// No memory-mapped pages: every write goes through Write above.
inline int Fetch(sqlite3_file*, sqlite3_int64, int, void** p) {
  *p = nullptr;
  return SQLITE_OK;
}
inline int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

inline const sqlite3_io_methods& Methods() {
  static const sqlite3_io_methods m = {3,         Close,       Read,      Write,      Truncate,
                                       Sync,      FileSize,    Lock,      Unlock,     CheckReservedLock,
                                       FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock,
                                       ShmBarrier, ShmUnmap,   Fetch,     Unfetch};
  return m;
}

inline int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  std::memset(file->real, 0, static_cast<size_t>(Real()->szOsFile));
  int rc = Real()->xOpen(Real(), name, file->real, flags, outFlags);
  file->base.pMethods = rc == SQLITE_OK ? &Methods() : nullptr;
  return rc;
}

inline int Delete(sqlite3_vfs*, const char* name, int syncDir) { return Real()->xDelete(Real(), name, syncDir); }
inline int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return Real()->xAccess(Real(), name, flags, out);
}
inline int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return Real()->xFullPathname(Real(), name, n, out);
}

// Makes the failing disk the default VFS (once per process).
inline void Install() {
  static bool done = [] {
    sqlite3_initialize();
    Real() = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *Real();
    vfs.szOsFile = static_cast<int>(sizeof(File)) + Real()->szOsFile;
    vfs.zName = "failing-disk";
    vfs.pAppData = nullptr;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    // Dynamic loading, randomness, sleep and time: the real VFS's own (copied above), which
    // read only their own VFS pointer's defaults.
    vfs.xDlOpen = nullptr;
    vfs.xDlError = nullptr;
    vfs.xDlSym = nullptr;
    vfs.xDlClose = nullptr;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  (void)done;
}

}  // namespace FailingDisk
