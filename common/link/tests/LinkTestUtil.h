// Helpers shared by the link tests: captured library prints and byte-vector literals.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MyPrintf.h"

using Bytes = std::vector<unsigned char>;

// A new empty directory under the temporary directory, with a short name; "" on failure.
inline std::string MakeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lkXXXXXX").string();
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// Captures what the link prints through XP::MyPrintf while in scope.
class PrintCapture
{
public:
    PrintCapture() { m_previous = XP::pPrintf; Lines().clear(); XP::Init(&Hook); }
    ~PrintCapture() { XP::pPrintf = m_previous; }
    std::vector<std::string> Get() const
    {
        std::lock_guard<std::mutex> lock(Lock());
        return Lines();
    }
    bool Contains(const std::string& text) const
    {
        for (const auto& line : Get())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static int Hook(const char* format, ...)
    {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard<std::mutex> lock(Lock());
        Lines().push_back(line);
        return n;
    }
    XP::Printf_f m_previous;
};
