#include "platform/result.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ErrorNumber;
using platform::Failure;
using platform::Result;

// Unused where the check is not built (a release build).
[[maybe_unused]] Result<int> refused() { return Failure(ErrorNumber::PermissionDenied, "Permission denied"); }
[[maybe_unused]] Result<int> seven() { return 7; }

// Asking a Result for the side it does not hold is a programming error: a
// debug build stops at once instead of reading the other side's bytes.
TEST(ResultTest, AskingForTheSideItDoesNotHoldStopsADebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)refused().value(), "m_failed");
    EXPECT_DEATH((void)refused().release_value(), "m_failed");
    EXPECT_DEATH((void)seven().failure(), "m_failed");
    EXPECT_DEATH((void)seven().release_failure(), "m_failed");
    EXPECT_EQ(seven().value(), 7);
    EXPECT_EQ(refused().failure().number(), ErrorNumber::PermissionDenied);
#endif
}

}
