// Helpers shared by the link tests: captured library prints and byte-vector literals.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sysenv/testing/PrintCapture.h"

using Bytes = std::vector<unsigned char>;

// A new empty directory under the temporary directory, with a short name; "" on failure.
inline std::string MakeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lkXXXXXX").string();
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

using PrintCapture = SysEnv::Testing::PrintCapture;
