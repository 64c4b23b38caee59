// The FPGA's register space through the register device "/dev/fpgamem": one
// device-control call per access with a record of two 32-bit words (register number,
// value). Threads: used by many threads at once without a lock; each access is one call,
// atomic for its register; read-modify-write sequences are not atomic.
#pragma once

#include "IFpgaDevice.h"
#include "IMemAdapter.h"

#include <memory>

class FpgaMemAdapter : public IMemAdapter {
 public:
  // The driver's two register spaces; every user passes type 0.
  enum Type_e : int { TYPE_0 = 0, TYPE_1 = 1 };

  explicit FpgaMemAdapter(Type_e type = TYPE_0);
  ~FpgaMemAdapter() override;
  FpgaMemAdapter(const FpgaMemAdapter&) = delete;
  FpgaMemAdapter& operator=(const FpgaMemAdapter&) = delete;

  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned int Read(unsigned int reg) override;
  void Write(unsigned int reg, unsigned int value) override;
  bool IsValid() const override;
  // Why the device did not open (an errno value); 0 when it did.
  int GetOpenError() const { return m_OpenError; }

 private:
  std::unique_ptr<BoardIo::IFpgaDevice> m_Device;  // the device file
  unsigned int m_ReadRequest;
  unsigned int m_WriteRequest;
  int m_OpenError;
};
