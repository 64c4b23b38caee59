// sysfs GPIO pins.
#include "GpioControl.h"

#include "BoardIo.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

// Drives and reads pins by writing and reading small text files in a folder for each pin. A pin
// index becomes a kernel number, the number names the folder, and the folder must exist before
// direction or value can be opened. SetGpio and GetGpio therefore export if needed, then set the
// direction, then touch the value, and stop at the first step that fails. No state is kept between
// calls; the file system holds it.
const char* kGpioDir = "/sys/class/gpio";

}  // namespace

GpioControl::GpioControl() : m_Files(BoardIo::Gpio()) {}

// Zero marks an invalid pin for the callers. It cannot clash with a real number, since the bases
// start at 906: pin 5 gives 911 for type 0 and 965 for the other type.
unsigned int GpioControl::GetLinuxGPIONum(unsigned int pin, GpioPinType_e type) const {
  if (pin > 128) return 0;
  return (type == GPIO_PIN_TYPE_0 ? 906 : 960) + pin;
}

std::string GpioControl::PinDir(unsigned int number) const {
  return SysEnv::Path(kGpioDir) + "/gpio" + std::to_string(number) + "/";
}

bool GpioControl::Exported(unsigned int number) const { return m_Files.IsDirectory(PinDir(number)); }

int GpioControl::CreateGPIOController(unsigned int pin, GpioPinType_e type) const {
  unsigned int number = GetLinuxGPIONum(pin, type);
  if (number == 0) {
    std::printf("GPIO index %d is error!\n", pin);
    return GPIO_INVALID_PIN;
  }
  // The number goes to the export file directly; no shell is needed for it.
  std::string exportFile = SysEnv::Path(std::string(kGpioDir) + "/export");
  std::printf("Command: [echo %u > %s]\n", number, exportFile.c_str());
  int fd = m_Files.Open(exportFile, O_WRONLY);
  if (fd >= 0) {
    std::string text = std::to_string(number);
    m_Files.Write(fd, text.data(), text.size());  // an already exported pin refuses; the check below decides
    m_Files.Close(fd);
  }
  // The folder's presence decides the result, not the write, so exporting a pin that is already
  // exported still succeeds.
  if (!Exported(number)) {
    std::printf("GPIO%d create controller fail!\n", number);
    return GPIO_EXPORT;
  }
  return GPIO_OK;
}

// Does not export the pin itself. Without the pin's folder the open fails and GPIO_OPEN_DIRECTION
// comes back.
int GpioControl::SetGPIODirection(unsigned int pin, GpioDirectionType_e direction, GpioPinType_e type) const {
  unsigned int number = GetLinuxGPIONum(pin, type);
  if (number == 0) {
    std::printf("GPIO index %d is error!\n", pin);
    return GPIO_INVALID_PIN;
  }
  if (direction != GPIO_DIRECTION_OUT && direction != GPIO_DIRECTION_IN) {
    std::printf("GPIODirection set %d is error!\n", direction);
    return GPIO_INVALID_DIRECTION;
  }
  std::string path = PinDir(number) + "direction";
  int fd = m_Files.Open(path, O_RDWR);
  if (fd < 0) {
    std::printf("Can't open gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_OPEN_DIRECTION;
  }
  // The word is padded with zeros to 128 bytes and the whole record is written, so a short count
  // is treated as a failure even if the word itself went through.
  char record[128] = {0};
  std::strcpy(record, direction == GPIO_DIRECTION_OUT ? "out" : "in");
  ssize_t n = m_Files.Write(fd, record, sizeof record);
  m_Files.Close(fd);
  if (n != static_cast<ssize_t>(sizeof record)) {
    std::printf("Can't write gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_WRITE_DIRECTION;
  }
  return GPIO_OK;
}

int GpioControl::SetGpio(unsigned int pin, bool value, GpioPinType_e type) const {
  unsigned int number = GetLinuxGPIONum(pin, type);
  if (number == 0) {
    std::printf("GPIO index %d is error!\n", pin);
    return GPIO_INVALID_PIN;
  }
  if (!Exported(number)) {
    std::printf("GPIO%d need to creat controller!\n", number);
    if (CreateGPIOController(pin, type) != GPIO_OK) return GPIO_EXPORT;
  }
  // The detailed code from SetGPIODirection is folded into GPIO_SET_DIRECTION; only the printed
  // messages tell an open failure from a write failure.
  if (SetGPIODirection(pin, GPIO_DIRECTION_OUT, type) != GPIO_OK) {
    std::printf("GPIO set direction error!");
    return GPIO_SET_DIRECTION;
  }
  std::string path = PinDir(number) + "value";
  int fd = m_Files.Open(path, O_RDWR);
  if (fd < 0) {
    std::printf("Can't open gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_OPEN_VALUE;
  }
  // One digit and four zero bytes; success needs all five to be accepted.
  char record[5] = {value ? '1' : '0', 0, 0, 0, 0};
  ssize_t n = m_Files.Write(fd, record, sizeof record);
  m_Files.Close(fd);
  if (n != static_cast<ssize_t>(sizeof record)) {
    std::printf("Can't write gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_WRITE_VALUE;
  }
  return GPIO_OK;
}

// Reading has a side effect: the pin is switched to input first, so calling this on a pin that is
// driving an output stops it driving.
int GpioControl::GetGpio(unsigned int pin, bool* value, GpioPinType_e type) const {
  unsigned int number = GetLinuxGPIONum(pin, type);
  if (number == 0) {
    std::printf("GPIO index %d is error!\n", pin);
    return GPIO_INVALID_PIN;
  }
  if (!Exported(number)) {
    std::printf("GPIO%d need to creat controller!\n", number);
    if (CreateGPIOController(pin, type) != GPIO_OK) {
      std::printf("GPIO%d creat controller error!\n", number);
      return GPIO_EXPORT;
    }
  }
  if (SetGPIODirection(pin, GPIO_DIRECTION_IN, type) != GPIO_OK) {
    std::printf("GPIO set direction error!");
    return GPIO_SET_DIRECTION;
  }
  std::string path = PinDir(number) + "value";
  int fd = m_Files.Open(path, O_RDONLY);
  if (fd < 0) {
    std::printf("Can't open gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_OPEN_VALUE;
  }
  // At most five bytes are read into six, so the last stays zero and ends the text for atoi.
  char record[6] = {0};
  ssize_t n = m_Files.Read(fd, record, 5);
  m_Files.Close(fd);
  // The value file yields a digit and a newline, hence exactly two bytes. A null value pointer is
  // refused only here, after the pin has already become an input.
  if (n != 2 || !value) {
    std::printf("Can't read gpio [%d] controller [%s]!\n", number, path.c_str());
    return GPIO_READ_VALUE;
  }
  *value = std::atoi(record) != 0;
  return GPIO_OK;
}
