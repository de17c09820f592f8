#pragma once

// One environment variable as a test sets it: what it held before the object was made (or that
// it was not set at all) comes back when the object goes, however the test ends.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::test_support {

class ScopedEnv {
public:
    // Keeps the variable's current value, to be changed later with set().
    explicit ScopedEnv(std::string name);
    // Sets the variable to `value`, or removes it for std::nullopt.
    ScopedEnv(std::string name, std::optional<std::string_view> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets the variable again (std::nullopt removes it); the first value still comes back at the
    // end.
    void set(std::optional<std::string_view> value);

private:
    std::string m_name;
    std::optional<std::string> m_before;
};

} // namespace velmo::test_support
