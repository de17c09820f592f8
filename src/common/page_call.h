#pragma once

// One page call as the shell hands it to a command handler, and its one answer.

#include "common/app_handle.h"
#include "common/json_writer.h"
#include "common/managed_state.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// The JSON text of the page's argument value, normally an object.
struct JsonBody {
    std::string_view text;
};

// The bytes of a Uint8Array or ArrayBuffer argument.
struct BytesBody {
    std::span<const unsigned char> bytes;
};

// Views into the message that carried the call, valid while the call is handled.
using CallBody = std::variant<JsonBody, BytesBody>;

struct PageCall {
    std::string_view command;
    CallBody body;
    // The application the calling web view belongs to.
    std::shared_ptr<AppHandle> app;
    // What start-up registered, looked up by type.
    const ManagedState& state;
};

// Resolves the page's promise with the JSON value `json`, or rejects it with it.
struct Answer {
    bool resolved = false;
    std::string json;
};

inline Answer resolveWith(std::string json) {
    return Answer{true, std::move(json)};
}

// A rejection whose value is `text` as a JSON string.
inline Answer rejectWith(std::string_view text) {
    return Answer{false, json::string(text)};
}

} // namespace velmo
