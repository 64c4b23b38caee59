// A plug-in interface of the tests, shared by the test binary and its fixture modules.
#pragma once

#include <string>

class ITestGreeter {
 public:
  virtual ~ITestGreeter() = default;
  virtual std::string Greet() const = 0;
};
