// MD5 digest of a file by the system's md5sum, run argv-style through the command runner
// (the path never reaches a shell). The caller passes the path already resolved.
#pragma once

#include <string>

class MD5Sum
{
public:
    // 0: digest holds md5sum's first output line; 1: the command could not be started;
    // 2: no output line, or it does not begin with 32 hexadecimal digits (digest stays
    // 32 '-' characters).
    static int GetMD5Sum(const std::string& path, std::string& digest);
};
