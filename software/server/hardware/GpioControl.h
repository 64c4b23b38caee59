// Processor GPIO pins through the Linux sysfs interface under "/sys/class/gpio". Results
// are codes (0 success, 1-9 as listed below); messages go to standard output.
// Stateless; any thread.
#pragma once

#include "IGpioFiles.h"

#include <string>

class GpioControl {
 public:
  enum GpioPinType_e : int { GPIO_PIN_TYPE_0 = 0, GPIO_PIN_TYPE_1 = 1 };
  enum GpioDirectionType_e : int { GPIO_DIRECTION_OUT = 0, GPIO_DIRECTION_IN = 1 };
  enum Result_e : int {
    GPIO_OK = 0,
    GPIO_INVALID_PIN = 1,
    GPIO_OPEN_DIRECTION = 2,
    GPIO_WRITE_DIRECTION = 3,
    GPIO_INVALID_DIRECTION = 4,
    GPIO_SET_DIRECTION = 5,
    GPIO_OPEN_VALUE = 6,
    GPIO_WRITE_VALUE = 7,
    GPIO_READ_VALUE = 8,
    GPIO_EXPORT = 9,
  };

  GpioControl();

  unsigned int GetLinuxGPIONum(unsigned int pin, GpioPinType_e type) const;
  int CreateGPIOController(unsigned int pin, GpioPinType_e type) const;
  int SetGPIODirection(unsigned int pin, GpioDirectionType_e direction, GpioPinType_e type) const;
  int SetGpio(unsigned int pin, bool value, GpioPinType_e type) const;
  int GetGpio(unsigned int pin, bool* value, GpioPinType_e type) const;

 private:
  std::string PinDir(unsigned int number) const;
  bool Exported(unsigned int number) const;

  BoardIo::IGpioFiles& m_Files;
};
