// Every test of the library ends with no live Pack record: a listener checks the library's
// count after each test and fails the test that left records behind.
#include "wire/Pack.h"

#include <gtest/gtest.h>

namespace {

class LivePackCheck : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override
    {
        EXPECT_EQ(zltp::PackLiveCount(), 0) << "Pack records still alive at the end of the test";
    }
};

struct Register {
    Register() { testing::UnitTest::GetInstance()->listeners().Append(new LivePackCheck); }
} g_Register;

} // namespace
