// The one interface through which the server and the tools read and write 32-bit
// hardware registers. Values are host-order words; what reg means belongs to the
// implementation (an FPGA register number, or a byte offset in a mapped window).
#pragma once

class IMemAdapter {
 public:
  virtual ~IMemAdapter() {}
  virtual unsigned int Read(unsigned int reg) = 0;
  virtual void Write(unsigned int reg, unsigned int value) = 0;
  // Channel forms: no implementation has channels, so they read 0 and write nothing.
  virtual unsigned int Read(unsigned int channel, unsigned int reg) {
    (void)channel;
    (void)reg;
    return 0;
  }
  virtual void Write(unsigned int channel, unsigned int reg, unsigned int value) {
    (void)channel;
    (void)reg;
    (void)value;
  }
  virtual bool IsValid() const = 0;
};
