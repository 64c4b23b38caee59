// A loader of one FPGA-attached subsystem's software: prepared, written piece by piece or
// to the end, checked, and its subsystem reset. Owned by the programmer's Subsystem_t
// entries; used on one thread.
#pragma once

#include <cstdint>

class ISubsystem {
 public:
  virtual ~ISubsystem() {}
  // Prepares the subsystem for loading.
  virtual bool Initialize() = 0;
  virtual bool IsReady() = 0;
  // Writes the next piece; done is set once the whole image is in place. The bytes
  // written, 0 on failure.
  virtual uint32_t WriteMaxDataChunk(bool& done, bool verbose) = 0;
  // Writes until done or out of attempts: the sum of the pieces' results.
  virtual uint32_t WriteTillDone(bool verbose) = 0;
  // The load is complete and verified.
  virtual bool IsDone() = 0;
  virtual void Reset() = 0;
  virtual void SetReset() = 0;
  virtual void ClearReset() = 0;
  // Starts the image over from its first byte (before a new round of writing).
  virtual void ResetData() = 0;
};
