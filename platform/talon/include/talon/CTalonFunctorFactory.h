// The functor-creator registry: key -> creator, one map per process (inside libtalon,
// shared by every module loaded into the process). The first registration of a key stays;
// a creator's destructor removes its own entry only.
//
//   static Talon::CTalonFunctorCreator<MyMsgBuilder> s_b("kestrel.logmsg.myCond");
//
// Threads: filled during static initialisation; lookups from any thread afterwards.
#pragma once

#include <map>
#include <string>

#include "talon/CTalonFunctor.h"

namespace Talon {

class CTalonFunctorCreatorVirtual {
 public:
  virtual CTalonFunctor* Create() const = 0;
  virtual ~CTalonFunctorCreatorVirtual() {}
};

class CTalonFunctorFactory {
 public:
  using Map_t = std::map<std::string, CTalonFunctorCreatorVirtual*>;
  // The process-wide map (byte-wise key order).
  static Map_t& GetFunctorCreatorMap();
  // Creates the functor registered under key (the caller owns it); nullptr when none.
  static CTalonFunctor* Create(const std::string& key);
};

template <class T>
class CTalonFunctorCreator : public CTalonFunctorCreatorVirtual {
 public:
  explicit CTalonFunctorCreator(const std::string& key) : m_key(key) {
    CTalonFunctorFactory::GetFunctorCreatorMap().emplace(m_key, this);
  }
  ~CTalonFunctorCreator() override {
    auto& map = CTalonFunctorFactory::GetFunctorCreatorMap();
    auto it = map.find(m_key);
    if (it != map.end() && it->second == this) map.erase(it);
  }
  CTalonFunctor* Create() const override { return new T(); }

 private:
  std::string m_key;
};

}  // namespace Talon
