// The boot adapter a system-resources object may hand to the server. This program has
// none (SystemResources answers a null pointer); the interface only names the type.
#pragma once

class ISystemBootAdapter {
 public:
  virtual ~ISystemBootAdapter() {}
};
