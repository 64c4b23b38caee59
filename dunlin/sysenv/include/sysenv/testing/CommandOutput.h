// Test support: what a shell command prints (a decoder such as tshark or ffprobe reading a
// capture), and a text cut into its lines or fields. Header-only; for tests and the
// simulated board's launcher.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace SysEnv {
namespace Testing {

// The command's standard output, whole ("" when it cannot be started).
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        ::pclose(pipe);
    }
    return out;
}

// The parts of text between each by (a last empty part is not one).
inline std::vector<std::string> SplitText(const std::string& text, char by)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        out.push_back(part);
    return out;
}

} // namespace Testing
} // namespace SysEnv
