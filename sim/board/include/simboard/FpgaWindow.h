// The FPGA register window of the simulated board: a file shared by every program of one
// run, standing in for the register space behind "/dev/fpgamem". Register n is the 32-bit
// word (host byte order) at byte 4n; the file's size fixes how many registers the FPGA
// decodes, and registers beyond it read 0 and ignore writes.
// Threads and processes: each access is one aligned 32-bit atomic load or store on the
// shared mapping, as each driver call is atomic for its register on the unit.
#pragma once

#include <cstdint>
#include <string>

namespace SimBoard {

class FpgaWindow {
 public:
  // Registers of a window made by Create() unless told otherwise (0x0000-0xFFFF).
  static constexpr unsigned kDefaultRegisters = 0x10000;
  // Where the window lives, as a system path (resolve it with SysEnv::Path).
  static constexpr const char* kSystemPath = "/dev/fpgamem";

  // Creates the window file at path (already resolved), zero-filled, or grows a shorter
  // one; existing registers keep their values.
  static bool Create(const std::string& path, unsigned registers = kDefaultRegisters);

  FpgaWindow() = default;
  ~FpgaWindow();
  FpgaWindow(const FpgaWindow&) = delete;
  FpgaWindow& operator=(const FpgaWindow&) = delete;

  // Maps an existing window file; false when it is missing, empty or no regular file, with
  // errno saying which (ENOENT, ENXIO, ENODEV).
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_words != nullptr; }
  unsigned Registers() const { return m_count; }

  // False (and value 0) for a register the window does not hold.
  bool Read(unsigned reg, uint32_t& value) const;
  bool Write(unsigned reg, uint32_t value);

 private:
  uint32_t* m_words = nullptr;
  unsigned m_count = 0;
};

}  // namespace SimBoard
