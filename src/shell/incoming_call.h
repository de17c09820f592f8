#pragma once

// A page's call message, read once into the one form the call gate answers. The body of an
// update piece that came in a sealed memory file is mapped here; a file the checks refuse makes
// the call malformed, so nothing of it reaches a command.

#include "shell/core/call_gate.h"
#include "shell/gobject_ptr.h"
#include "update/sealed_piece.h"

#include <optional>
#include <webkit2/webkit2.h>

namespace velmo::shell {

class ReceivedCall {
public:
    // Reads `message`, which must outlive this.
    explicit ReceivedCall(WebKitUserMessage* message);
    ReceivedCall(const ReceivedCall&) = delete;
    ReceivedCall& operator=(const ReceivedCall&) = delete;

    // Whether the message is a call at all, rather than another message of the channel.
    static bool isCall(WebKitUserMessage* message);
    const core::IncomingCall& call() const { return m_call; }

private:
    GVariantPtr m_name;
    GVariantPtr m_body;
    std::optional<update::MappedPiece> m_piece;
    core::IncomingCall m_call;
};

} // namespace velmo::shell
