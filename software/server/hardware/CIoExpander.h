// An 8-bit I/O port.
#pragma once

// Interface to a port whose eight pins are accessed together as one byte or singly; readings come
// back through the reference argument.
class CIoExpander {
 public:
  enum Gpio_e : int { GPIO_0 = 0, GPIO_1, GPIO_2, GPIO_3, GPIO_4, GPIO_5, GPIO_6, GPIO_7 };
  enum GpioState_e : int { GPIO_LOW = 0, GPIO_HIGH = 1 };

  virtual ~CIoExpander() {}
  virtual bool GetAll(unsigned char& value) = 0;
  virtual bool SetAll(unsigned char value) = 0;
  virtual bool GetGPIO(Gpio_e pin, GpioState_e& state) = 0;
  virtual bool SetGPIO(Gpio_e pin, GpioState_e state) = 0;
};
