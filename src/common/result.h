#pragma once

// A value or an error, for functions whose caller decides what a failure means.
// std::expected arrives only with C++23, so this is the small C++20 stand-in the project uses.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velmo {

template <typename E> struct Unexpected { E error; };

template <typename E> Unexpected<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <typename T, typename E = std::string> class [[nodiscard]] Result {
public:
    Result(const T& value) : m_state(std::in_place_index<0>, value) {}
    Result(T&& value) : m_state(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Result(Unexpected<F> error) : m_state(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(m_state);
    }
    E&& takeError() && {
        assert(!ok());
        return std::get<1>(std::move(m_state));
    }

private:
    std::variant<T, E> m_state;
};

// Result<void>: success carries nothing.
struct Ok {};

} // namespace velmo
