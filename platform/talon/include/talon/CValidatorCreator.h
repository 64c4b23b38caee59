// The validator registry: name -> creator, one map per process (inside libtalon, shared
// by every module loaded into the process). The last registration of a name stays.
//
//   static Talon::CConcreteValidatorCreator<MyV> s_myV("kestrel.myv");
//
// Threads: filled during static initialisation (or under the caller's care before use);
// lookups from any thread afterwards.
#pragma once

#include <map>
#include <string>

namespace Talon {

class CValidator;

class CValidatorCreator {
 public:
  CValidatorCreator() {}
  virtual ~CValidatorCreator() {}
  virtual CValidator* Create() const = 0;
};

using ValidatorMap_t = std::map<std::string, CValidatorCreator*>;

// The process-wide validator map.
ValidatorMap_t& GetValidatorMap();

// Creates the validator registered under name (the caller owns it); nullptr when none.
CValidator* CreateValidator(const std::string& name);

template <class T>
class CConcreteValidatorCreator : private CValidatorCreator {
 public:
  explicit CConcreteValidatorCreator(const std::string& name) { GetValidatorMap()[name] = this; }
  ~CConcreteValidatorCreator() override {}
  CValidator* Create() const override { return new T(); }
};

}  // namespace Talon
