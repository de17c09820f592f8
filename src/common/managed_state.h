#pragma once

// Values that start-up registers once and that commands later look up by their type, such as
// the download slot. Registration happens before any page call, so lookups need no lock.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace velmo {

class ManagedState {
public:
    // Registers `value` under its type. A second value of the same type is refused, so that a
    // command can never see two different records; returns false then.
    template <typename T> bool manage(std::shared_ptr<T> value) {
        return m_values.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value of type T, or null when start-up registered none.
    template <typename T> std::shared_ptr<T> get() const {
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace velmo
