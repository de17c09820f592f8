/*
 * Copies a variable's value at construction and hands it back to set() at destruction.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace velmo::test_support {

ScopedEnv::ScopedEnv(std::string name) : m_name(std::move(name)) {
    // A null from getenv() leaves m_before empty, which makes the destructor remove the variable
    // again.
    if (const char* value = std::getenv(m_name.c_str()))
        m_before = value;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value)
    : ScopedEnv(std::move(name)) {
    set(value);
}

ScopedEnv::~ScopedEnv() {
    set(m_before);
}

void ScopedEnv::set(std::optional<std::string_view> value) {
    if (value)
        ::setenv(m_name.c_str(), std::string(*value).c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

} // namespace velmo::test_support
