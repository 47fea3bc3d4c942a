#pragma once

// Observing the platform's results in a test.
#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace test_support {

// The value of a result that must not fail; a failure fails the test (and
// gives a default value, so the test can go on to its next check).
template<typename T>
T value_of(platform::Result<T> result)
{
    if (result.failed()) {
        ADD_FAILURE() << "unexpected failure: " << result.failure().text().view();
        return T {};
    }
    return result.release_value();
}

inline void value_of(platform::Result<void> result)
{
    if (result.failed())
        ADD_FAILURE() << "unexpected failure: " << result.failure().text().view();
}

}

// The statement's result must be a failure with this error number.
#define EXPECT_FAILURE(statement, expected_number)                                        \
    do {                                                                                  \
        auto expect_failure_result_ = (statement);                                        \
        if (!expect_failure_result_.failed())                                             \
            ADD_FAILURE() << #statement " did not fail";                                  \
        else                                                                              \
            EXPECT_EQ(expect_failure_result_.failure().number(), (expected_number))       \
                << expect_failure_result_.failure().text().view();                               \
    } while (false)
