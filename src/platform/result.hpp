#pragma once

#include "platform/failure.hpp"
#include "platform/out_of_line.hpp"

#if !defined(NDEBUG)
#include <cassert>
#define KAVUSERS_RESULT_CHECK(condition) assert(condition)
#else
// A release build (every DOS build is one) trusts its callers and pays
// nothing.
#define KAVUSERS_RESULT_CHECK(condition) static_cast<void>(0)
#endif

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// How the program handles errors. Every operation that can fail returns a
// Result: its value, or the Failure that kept it from one. Nothing is thrown
// anywhere (the DOS build has no exceptions, and a thrown error is one the
// reader cannot see at the call). A caller answers a failure only where it
// knows better than its own caller what it means (the run's files are all
// closed though one close fails, and the first failure is kept); every other
// caller passes it on with TRY, so every failure travels up by plain returns
// to the driver's one trap, where the program line current at that moment
// picks the answer: the operator's cause line, the exit status and where
// the run goes on. Asking a Result for the side it does not hold is
// a programming error, caught by an assertion in debug builds.
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_failed(false)
    {
        new (&m_value) T(std::move(value));
    }
    template<typename U>
        requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, T>
            && !std::is_same_v<std::remove_cvref_t<U>, Failure>)
    Result(U&& value)
        : m_failed(false)
    {
        new (&m_value) T(std::forward<U>(value));
    }
    Result(Failure failure)
        : m_failed(true)
    {
        new (&m_failure) Failure(failure);
    }
    // The choice between the two sides, once for each type.
    KAVUSERS_OUT_OF_LINE Result(Result&& other)
        : m_failed(other.m_failed)
    {
        if (m_failed)
            new (&m_failure) Failure(other.m_failure);
        else
            new (&m_value) T(std::move(other.m_value));
    }
    Result& operator=(Result&& other)
    {
        if (this != &other) {
            this->~Result();
            new (this) Result(std::move(other));
        }
        return *this;
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result()
    {
        if (m_failed)
            m_failure.~Failure();
        else
            m_value.~T();
    }

    bool failed() const { return m_failed; }
    // Only for a result that did not fail.
    T& value()
    {
        KAVUSERS_RESULT_CHECK(!m_failed);
        return m_value;
    }
    const T& value() const
    {
        KAVUSERS_RESULT_CHECK(!m_failed);
        return m_value;
    }
    T release_value()
    {
        KAVUSERS_RESULT_CHECK(!m_failed);
        return std::move(m_value);
    }
    // Only for a result that failed.
    const Failure& failure() const
    {
        KAVUSERS_RESULT_CHECK(m_failed);
        return m_failure;
    }
    Failure release_failure()
    {
        KAVUSERS_RESULT_CHECK(m_failed);
        return m_failure;
    }

private:
    union {
        T m_value;
        Failure m_failure;
    };
    bool m_failed;
};

struct NoValue { };

// An operation with no value: done, or its Failure.
template<>
class [[nodiscard]] Result<void> : public Result<NoValue> {
public:
    Result()
        : Result<NoValue>(NoValue {})
    {
    }
    Result(Failure failure)
        : Result<NoValue>(failure)
    {
    }
    void release_value() { }
};

}

// Evaluates a Result: on failure returns the Failure from the enclosing
// function (whose own Result takes it), else gives the value.
#define TRY(expression)                                 \
    __extension__({                                     \
        auto&& try_result_ = (expression);              \
        if (try_result_.failed())                       \
            return try_result_.release_failure();       \
        try_result_.release_value();                    \
    })
