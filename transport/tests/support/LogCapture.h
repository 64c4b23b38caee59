// Test support: the library's log lines written while a capture is open, at a chosen level.
#pragma once

#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <string>

namespace zltp {
namespace testing {

class LogCapture {
public:
    explicit LogCapture(int level)
    {
        zltpv3_set_log(level);
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!m_Done)
            Text();
    }
    std::string Text()
    {
        m_Done = true;
        std::string out = ::testing::internal::GetCapturedStdout();
        zltpv3_set_log(1);
        return out;
    }

private:
    bool m_Done = false;
};

inline int CountOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace testing
} // namespace zltp
