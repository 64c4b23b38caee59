// COem: OEM values of the unit as the list "Oem" (oemValue at COid::Str2Oid(key)), read
// from "/usr/share/oem/oem.json" (an object of key -> text) under the path root. Keys the
// file does not hold read as absent (GetOemValue gives the empty text).
// Threads: built on the main thread; no state afterwards.
#pragma once

#include <string>

namespace Talon {

class CServerDataEngine;

class COem {
 public:
  explicit COem(CServerDataEngine& engine);
  // The value of key ("" when absent).
  std::string GetValue(const std::string& key) const;

 private:
  CServerDataEngine& m_engine;
};

}  // namespace Talon
