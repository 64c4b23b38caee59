// regpeek: reads or writes one 32-bit FPGA word by hand through the register device
// (FpgaMemAdapter type 0 on "/dev/fpgamem"), so an address here is what the server calls a
// register number. The device is opened before the arguments are looked at.
// One thread.
#pragma once

#include <cstdint>
#include <string>

namespace RegPeek {

// An unsigned 32-bit number in C notation: "0x"/"0X" hexadecimal, a leading 0 octal, else
// decimal. No sign, no blanks, nothing after it, nothing beyond 32 bits.
bool ParseNumber(const std::string& text, uint32_t& value);
void Usage();
// The whole program: its exit status.
int Run(int argc, char** argv);

}  // namespace RegPeek
