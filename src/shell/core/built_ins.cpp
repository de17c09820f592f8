/*
 * Answers the commands the shell handles itself, by looking the name up in a fixed table and
 * running the function beside it. The listen and unlisten commands parse the call's JSON body and
 * change the listener table in the scope; the others return one identity string. Listeners are
 * kept by id, and listensFor() searches them by event name.
 */
#include "shell/core/built_ins.h"

#include "common/names.h"

#include <algorithm>
#include <array>
#include <simdjson.h>

namespace velmo::shell::core {

namespace {

bool validEventName(std::string_view name) {
    // The empty name is refused separately because all_of is true for an empty range. "a:b/c"
    // passes; "a.b" and "a b" do not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return alnum || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// The call's JSON body, padded for the reader; a bytes body reads as null.
simdjson::padded_string paddedBody(const CallBody& body) {
    const auto* json = std::get_if<JsonBody>(&body);
    return simdjson::padded_string(json ? json->text : std::string_view("null"));
}

Answer appName(const CallBody&, BuiltInScope scope) {
    return resolveWith(json::string(scope.identity.productName));
}

Answer appVersion(const CallBody&, BuiltInScope scope) {
    return resolveWith(json::string(scope.identity.version));
}

Answer appIdentifier(const CallBody&, BuiltInScope scope) {
    return resolveWith(json::string(scope.identity.identifier));
}

Answer eventListen(const CallBody& body, BuiltInScope scope) {
    simdjson::dom::parser parser;
    const auto text = paddedBody(body);
    std::string_view event;
    uint64_t id = 0;
    auto doc = parser.parse(text);
    // Parse errors carry through the lookups, so malformed JSON, a null body, a missing field and
    // a negative or fractional id all end here.
    if (doc["event"].get(event) || doc["handler"].get(id)) {
        return rejectWith("event listen needs an event name and a handler id");
    }
    if (!validEventName(event)) {
        return rejectWith("invalid event name " + std::string(event));
    }
    // The name is copied because the view points into the parser's memory, which ends with this
    // call.
    scope.listeners.add(id, std::string(event));
    return resolveWith(std::to_string(id));
}

Answer eventUnlisten(const CallBody& body, BuiltInScope scope) {
    simdjson::dom::parser parser;
    const auto text = paddedBody(body);
    uint64_t id = 0;
    if (parser.parse(text)["eventId"].get(id)) {
        return rejectWith("event unlisten needs an event id");
    }
    scope.listeners.remove(id);
    return resolveWith(json::null());
}

struct BuiltIn {
    std::string_view name;
    Answer (*run)(const CallBody&, BuiltInScope);
};

constexpr std::array<BuiltIn, 5> kBuiltIns = {{
    {names::kEventListen, eventListen},
    {names::kEventUnlisten, eventUnlisten},
    {names::kAppName, appName},
    {names::kAppVersion, appVersion},
    {names::kAppIdentifier, appIdentifier},
}};

// The shell's default sets grant exactly these built-ins.
static_assert(names::servesExactly(kBuiltIns, &BuiltIn::name, names::kShellBuiltIns));

} // namespace

bool EventListeners::listensFor(std::string_view event) const {
    // Several ids may listen for one event, so removing one need not silence it.
    return std::any_of(m_byId.begin(), m_byId.end(),
                       [&](const auto& entry) { return entry.second == event; });
}

std::optional<Answer> runBuiltIn(std::string_view command, const CallBody& body,
                                 BuiltInScope scope) {
    for (const BuiltIn& builtIn : kBuiltIns) {
        if (builtIn.name == command) {
            return builtIn.run(body, scope);
        }
    }
    // No value means the command is not a built-in, unlike a rejection, which is an answer.
    return std::nullopt;
}

} // namespace velmo::shell::core
