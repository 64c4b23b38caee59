// A chip's state kept in a small file under the path root, mapped shared, so every
// program of one simulated run sees the same chip and the state survives a restart
// (as a chip's registers survive the program that wrote them).
// Threads and processes: Lock()/Unlock() take an exclusive file lock (and a process-local
// mutex) around one bus transaction; the mapping itself needs no lock to exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace SimBoard {

class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Opens (creating directories and file as needed) the file at an absolute path already
  // resolved under the root; a new or short file is grown to size bytes of fill.
  bool Open(const std::string& path, size_t size, uint8_t fill);
  bool IsOpen() const { return m_data != nullptr; }
  // True when Open() found the file missing or short and filled it.
  bool Created() const { return m_created; }
  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }

  void Lock();
  void Unlock();

 private:
  int m_fd = -1;
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  bool m_created = false;
  std::recursive_mutex m_mutex;  // flock is per open file, so threads of one process also need this
  int m_depth = 0;               // guarded by m_mutex
};

class StateLock {
 public:
  explicit StateLock(StateFile& f) : m_f(f) { m_f.Lock(); }
  ~StateLock() { m_f.Unlock(); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  StateFile& m_f;
};

// Creates every missing directory of path's parent (mode 0755). True when it exists after.
bool MakeParentDirs(const std::string& path);
bool MakeDirs(const std::string& dir);

}  // namespace SimBoard
