// What stands in for the SoC's property service and installer: a key=value property file
// and the replacement of the software-version file, both under the path root.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace DecBridge {

// The property file read on each call.
extern const char* const kPropertyFile;
// The version file an installed package replaces.
extern const char* const kVersionFile;

// The property's value, or the default when the file or the key is missing.
std::string ReadProperty(const std::string& name, const std::string& defaultValue);

// Installs the package at path (under the path root): a key=value text of at most
// DB_UPGRADE_PACKAGE_MAX bytes naming the new software under "version" replaces the version
// file whole. 0 or a DB_ERR_ code; size is the package's size (0 when it has none).
int InstallPackage(const char* path, uint64_t& size, std::string& version);

}  // namespace DecBridge
