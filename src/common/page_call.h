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

// The `data` argument of an update piece, which the page API decoded from base64 already
// because the text was plain base64 that every reading decodes alike.
struct PieceBody {
    std::span<const unsigned char> bytes;
};

// Views into the message that carried the call, valid while the call is handled.
using CallBody = std::variant<JsonBody, BytesBody, PieceBody>;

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

// The command as a refusal names it: whole up to names::kQuotedNameLimit bytes, otherwise cut
// there (never inside a character) and followed by "…", so that refusing an outsized name costs
// no more than refusing a short one.
std::string quotedCommand(std::string_view command);

// The shell's not-permitted error: "command <name> not allowed".
std::string notPermittedText(std::string_view command);

} // namespace velmo
