// The simulated board's primary transport-stream input.
#include "simboard/TsInput.h"

#include "simboard/BoardConfig.h"
#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace SimBoard {

// The map holds weak pointers, so callers with the same root share one input, and it ends with its
// last user. An expired entry locks to null and is replaced by a fresh input.
std::shared_ptr<TsInput> TsInput::ForRoot() {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<TsInput>> inputs;
  const std::string root = SysEnv::Root();
  std::lock_guard<std::mutex> guard(lock);
  std::shared_ptr<TsInput> input = inputs[root].lock();
  if (!input) {
    input = std::make_shared<TsInput>(root);
    inputs[root] = input;
  }
  return input;
}

TsInput::TsInput(const std::string& root) : m_Root(root) {}

// The source's callback captures this, so the source is stopped here, before any member is
// destroyed.
TsInput::~TsInput() { m_Source.Stop(); }

bool TsInput::StartSource(std::string* error) {
  std::lock_guard<std::mutex> guard(m_SourceLock);
  // Set before the outcome is known, so a stream that fails to start is not tried again at each
  // register access. A direct call still makes a new attempt.
  m_SourceTried = true;
  if (m_Source.IsRunning()) return true;
  std::string stream = BoardConfig::Load().stream;
  // A board without a configured stream is no error: the registers still answer, only no packets
  // arrive from a source.
  if (stream.empty()) return true;
  // A local socket is named as a system path: it lives under the run's root.
  if (stream.compare(0, 7, "local /") == 0) stream = "local " + m_Root + stream.substr(6);
  std::string why;
  if (m_Source.Start(stream, [this](const uint8_t* packets, size_t count) { Push(packets, count); }, &why))
    return true;
  std::fprintf(stderr, "simulated board: the input's stream does not start: %s\n", why.c_str());
  if (error) *error = why;
  return false;
}

uint32_t TsInput::Read(unsigned reg) {
  if (!m_SourceTried) StartSource();
  return TableCapture::IsRegister(reg) ? m_Capture.Read(reg) : m_Monitor.Read(reg);
}

void TsInput::Write(unsigned reg, uint32_t value) {
  if (!m_SourceTried) StartSource();
  if (!TableCapture::IsRegister(reg)) {
    m_Monitor.Write(reg, value);
    return;
  }
  // The generation moves only when a latch changed a slot, so ordinary register writes cost no
  // file write.
  const uint64_t before = m_Capture.SlotGeneration();
  m_Capture.Write(reg, value);
  if (m_Capture.SlotGeneration() != before) WriteStatus();
}

void TsInput::Push(const uint8_t* packets, size_t count) {
  m_Monitor.Feed(packets, count);
  m_Capture.Feed(packets, count);
}

void TsInput::WriteStatus() {
  std::lock_guard<std::mutex> guard(m_StatusLock);
  std::string text;
  // With PIDs 17 and 256 enabled on the primary path, its line is "primary: 17 256". A path with
  // no enabled slot keeps its bare label.
  for (TableCapture::Path_e path : {TableCapture::PRIMARY, TableCapture::BACKUP}) {
    text += path == TableCapture::PRIMARY ? "primary:" : "backup:";
    for (uint32_t slot : m_Capture.Slots(path))
      if (slot & 0x2000) text += " " + std::to_string(slot & 0x1FFF);
    text += "\n";
  }
  const std::string path = m_Root + kStatusPath, temporary = path + ".new";
  if (!MakeParentDirs(path)) return;
  {
    // The inner block closes the stream before the rename, which then swaps the new file in, so a
    // reader finds either the old text or the new.
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace SimBoard
