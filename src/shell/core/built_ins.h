#pragma once

// The shell's own commands: the application queries and event listening. They run in the UI
// process after the permission check, like the system's commands, but never reach its router.

#include "common/page_call.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmo::shell::core {

// What the application queries answer.
struct Identity {
    std::string identifier;
    std::string productName;
    std::string version;
};

// The event listeners of one document, by the id its page API gave each.
class EventListeners {
public:
    void add(std::uint64_t id, std::string event) { m_byId[id] = std::move(event); }
    void remove(std::uint64_t id) { m_byId.erase(id); }
    void clear() { m_byId.clear(); }
    bool listensFor(std::string_view event) const;

private:
    std::unordered_map<std::uint64_t, std::string> m_byId;
};

// What a built-in may read and change: the application's identity and the calling document's
// listeners.
struct BuiltInScope {
    const Identity& identity;
    EventListeners& listeners;
};

// The answer of the built-in named `command`, or nothing when no built-in has that name.
std::optional<Answer> runBuiltIn(std::string_view command, const CallBody& body,
                                 BuiltInScope scope);

} // namespace velmo::shell::core
