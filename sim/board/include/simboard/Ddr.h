// The FPGA's DDR memory as the controller maps it through "/dev/mem": physical addresses
// 0x80000000 up to 0x80000000 + 0x3200000. On the simulated board it is a sparse file
// under the root ("/sim/board/ddr"), mapped shared, so what one program loads another
// reads, and it is kept across runs. Nothing executes from it: it only holds bytes.
// The board file's line "ddr zeros" makes it read back zeros (a memory that does not keep
// what is written), for tests of a failing load.
// Threads and processes: plain loads and stores on the shared mapping, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SimBoard {

class DdrMemory {
 public:
  static constexpr unsigned kBase = 0x80000000u;
  static constexpr unsigned kSize = 0x3200000u;
  static constexpr const char* kSystemPath = "/sim/board/ddr";

  // Makes the file at path (resolved) kSize bytes long, sparse; existing contents stay.
  static bool Create(const std::string& path);
  // Whether [address, address + size) lies inside the DDR.
  static bool Holds(unsigned address, unsigned size);

  DdrMemory() = default;
  ~DdrMemory();
  DdrMemory(const DdrMemory&) = delete;
  DdrMemory& operator=(const DdrMemory&) = delete;

  // Maps size bytes from the physical address; false when they are not all DDR or the
  // file under the current root is missing or short.
  bool Open(unsigned address, unsigned size);
  void Close();
  bool IsOpen() const { return m_Data != nullptr; }
  unsigned Size() const { return m_Size; }
  // offset + 4 <= Size(); the caller checks.
  uint32_t Load(unsigned offset) const;
  void Store(unsigned offset, uint32_t value);
  // The words for direct access; null when closed, misaligned or reading back zeros.
  uint32_t* Words() const {
    return m_ReadsZero || reinterpret_cast<uintptr_t>(m_Data) % 4 ? nullptr : reinterpret_cast<uint32_t*>(m_Data);
  }

 private:
  void* m_Map = nullptr;
  size_t m_MapLength = 0;
  uint8_t* m_Data = nullptr;
  unsigned m_Size = 0;
  bool m_ReadsZero = false;
};

}  // namespace SimBoard
