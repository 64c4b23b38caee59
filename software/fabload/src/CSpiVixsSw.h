// Loader of the main board's Vixs subsystem software: marks the load in FPGA register
// 0x110, copies the image (".bin") into the FPGA's DDR window from offset 0 as 32-bit
// words (byte k at offset k, zero-padded to a multiple of 4), reads it back, compares
// CRC-32/MPEG-2 values of both, and pulses the subsystem's reset (register 0x19, active
// at 0) so it starts from the new image. An image larger than the window is refused
// before anything is written. Messages on standard error, the CRC verdict on standard
// output. Used on one thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "CSubsystemReporter.h"
#include "ICommunicator.h"
#include "IMemAdapter.h"
#include "ISubsystem.h"
#include "Pause.h"

class CSpiVixsSw : public ISubsystem {
 public:
  static const unsigned int kLoadRegister = 0x110;   // 1 while a load is set up
  static const unsigned int kResetRegister = 0x19;   // the subsystem's reset, active at 0
  static const unsigned int kResetMs = 200;

  explicit CSpiVixsSw(IMemAdapter& registers);
  ~CSpiVixsSw() override = default;
  CSpiVixsSw(const CSpiVixsSw&) = delete;
  CSpiVixsSw& operator=(const CSpiVixsSw&) = delete;

  bool Initialize() override;
  bool IsReady() override { return true; }
  uint32_t WriteMaxDataChunk(bool& done, bool verbose) override;
  uint32_t WriteTillDone(bool verbose) override;
  bool IsDone() override { return true; }
  void Reset() override;
  void SetReset() override {}
  void ClearReset() override {}
  void ResetData() override;

  // Opens the image (path resolved under the path root) and takes its size.
  bool SetBinFile(const std::string& path);
  bool SetCommunicator(ICommunicator* window);
  void SetSubSystemReporter(CSubsystemReporter* reporter) { m_Reporter = reporter; }
  void SetBoardId(uint32_t boardId) { m_BoardId = boardId; }
  // The pause of the reset pulse (tests record it).
  void SetPause(Pause::Function_t pause) { m_Pause = pause; }
  bool IsConfigured() const { return m_FileOpen && m_WindowSet; }

  bool GetFileSize(uint64_t& size) const;
  // Reads the stream to its end in 256-byte pieces, storing at most size bytes; true when
  // exactly size bytes were read.
  bool GetFileData(uint8_t* buffer, uint64_t size);
  // CRC-32/MPEG-2 of length bytes, continuing from crc (0 starts at 0xFFFFFFFF).
  static bool Crc32CalculateValue(const uint8_t* data, uint64_t length, uint32_t& crc);
  // Word i to offset 4i while 4i < length; swap reverses each word's bytes first.
  bool WriteDataToFpgaDdr(const uint32_t* words, uint64_t length, bool swap);
  bool ReadDataFromFpgaDdr(uint32_t* words, uint64_t length);

 private:
  std::string m_BinPath;
  uint64_t m_FileSize = 0;
  std::unique_ptr<std::ifstream> m_Image;
  ICommunicator* m_Window = nullptr;  // not owned
  IMemAdapter& m_Registers;           // not owned
  bool m_FileOpen = false;
  bool m_WindowSet = false;
  CSubsystemReporter* m_Reporter = nullptr;  // not owned; kept for reporting kinds
  uint32_t m_BoardId = 0;
  Pause::Function_t m_Pause;
};
