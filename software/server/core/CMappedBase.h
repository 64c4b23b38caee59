// CMappedBase: one framework variable mapped onto an item of another party; holds the
// mapped variable's instance text (".1"). The link's CMappedData adds the item itself.
#pragma once

#include <string>

class CMappedBase {
 public:
  explicit CMappedBase(const std::string& instance = std::string()) : m_instance(instance) {}
  virtual ~CMappedBase() = default;

  const std::string& Instance() const { return m_instance; }

 private:
  std::string m_instance;
};
