#pragma once

// One page call as the shell hands it to a command handler, and its one answer.

#include "common/app_handle.h"
#include "common/json_writer.h"
#include "common/managed_state.h"

#include <functional>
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

struct Answer;

// The page's promise of one call, kept by a command that can only answer after its handler has
// returned (a command whose work waits on another thread). Answered once, on the main thread.
class LaterReply {
public:
    virtual ~LaterReply() = default;
    virtual void send(Answer answer) = 0;
};

struct PageCall {
    std::string_view command;
    CallBody body;
    // The application the calling web view belongs to.
    std::shared_ptr<AppHandle> app;
    // What start-up registered, looked up by type.
    const ManagedState& state;
    // Takes the call's reply over from the shell, which then sends nothing when the handler
    // returns; empty where a caller (a test) answers every call at once.
    std::function<std::shared_ptr<LaterReply>()> keepReply = {};
};

// Resolves the page's promise with the JSON value `json`, or rejects it with it. `later` marks
// the answer of a handler that kept the reply: the shell sends nothing for it.
struct Answer {
    bool resolved = false;
    std::string json;
    bool later = false;
};

inline Answer resolveWith(std::string json) {
    return Answer{true, std::move(json), false};
}

// A rejection whose value is `text` as a JSON string.
inline Answer rejectWith(std::string_view text) {
    return Answer{false, json::string(text), false};
}

inline Answer answeredLater() {
    return Answer{false, {}, true};
}

// The command as a refusal names it: whole up to names::kQuotedNameLimit bytes, otherwise cut
// there (never inside a character) and followed by "…", so that refusing an outsized name costs
// no more than refusing a short one.
std::string quotedCommand(std::string_view command);

// The shell's not-permitted error: "command <name> not allowed".
std::string notPermittedText(std::string_view command);

} // namespace velmo
