#pragma once

#include "platform/failure.hpp"

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// What an operation that can fail gives back: its value, or the Failure that
// kept it from one. Nothing is thrown anywhere; a caller that cannot answer
// a failure passes it on with TRY, so every failure travels up by plain
// returns to the driver's one trap.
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
    Result(Result&& other)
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
    T& value() { return m_value; }
    const T& value() const { return m_value; }
    T release_value() { return std::move(m_value); }
    // Only for a result that failed.
    const Failure& failure() const { return m_failure; }
    Failure release_failure() { return m_failure; }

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
