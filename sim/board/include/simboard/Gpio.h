// The sysfs GPIO interface of the simulated board, under "<root>/sys/class/gpio".
// Reads are plain file reads; writes go through Write(), which acts as the kernel does:
//   "export": a number (text) makes "gpio<N>/" with "direction" ("in\n") and "value"
//     ("0\n"); an already exported pin gives -EBUSY, a bad number -EINVAL.
//   "unexport": removes the pin's folder (-EINVAL when it is not exported).
//   "gpio<N>/direction": "in", "out", "high" or "low" (leading text; a line end or zero
//     bytes may follow); "high"/"low" also set the value; else -EINVAL.
//   "gpio<N>/value": a leading '0' or non-zero digit; stored as "0\n" or "1\n"; -EPERM
//     on an input pin.
// After a write that may move a line (export, unexport, direction, value), the chips of both
// I2C buses are told the line's level (I2cChip::OnLine): an exported output drives its value,
// an input or unexported line reads high. Any other path is written as a plain file. SetInput() drives an input pin's level from
// outside. Stateless apart from the files; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace SimBoard {
namespace Gpio {

constexpr const char* kSystemDir = "/sys/class/gpio";

// Creates the folder with "export" and "unexport" under the current root.
bool Create();
// True when path (already resolved) is a file of the GPIO folder that Write() acts on.
bool IsControlFile(const std::string& path);
// Bytes taken, or a negative errno.
long Write(const std::string& path, const void* data, size_t length);
// Sets the level an exported pin reads (Linux GPIO number).
bool SetInput(unsigned number, bool level);

}  // namespace Gpio
}  // namespace SimBoard
