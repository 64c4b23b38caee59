/*
 * Turns md5sum's printed output into a digest string, checking its shape before accepting it.
 */
#include "link/MD5Sum.h"

#include <cctype>

#include "sysenv/CommandRunner.h"

int MD5Sum::GetMD5Sum(const std::string& path, std::string& digest)
{
    static const size_t kDigestLength = 32;
    static const size_t kMaxLine = 511;
    // Set first, so both failure returns leave dashes instead of the caller's old text.
    digest.assign(kDigestLength, '-');

    SysEnv::CommandResult result = SysEnv::CommandRunner::Instance().Run({"md5sum", path});
    if (result.status == -1 && result.output.empty()) return 1;

    std::string line = result.output.substr(0, result.output.find('\n'));
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    if (line.size() < kDigestLength) return 2;
    for (size_t i = 0; i < kDigestLength; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return 2;
    // Keeps the line with whatever follows the 32 digits.
    digest = line;
    return 0;
}
