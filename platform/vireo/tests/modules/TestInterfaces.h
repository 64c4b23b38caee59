// Two plug-in interfaces shared by the loader tests and their test modules.
#pragma once

#include <string>

namespace VireoTest {

class TestSource {
 public:
  virtual ~TestSource() = default;
  virtual std::string Who() const = 0;
};

class TestSink {
 public:
  virtual ~TestSink() = default;
  virtual std::string Who() const = 0;
};

}  // namespace VireoTest

// Entries every test module exports besides InitializePlugin.
extern "C" {
typedef int (*VireoTestInitCalls_t)();       // how often InitializePlugin ran
typedef void* (*VireoTestFactoryAddress_t)();  // the TestSource factory as the module sees it
}
