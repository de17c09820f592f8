#pragma once

// The one way a page call reaches a command: its body is read as the message carries it, its
// caller is judged by the document it came from, and only then is it answered by a built-in or
// handed to the commands. Nothing here knows GTK or WebKit; the window passes in what the page's
// message held and what it knows of the document it shows.

#include "common/page_call.h"
#include "shell/core/built_ins.h"
#include "shell/core/origin.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::shell::core {

// The body as the message carries it. An already decoded piece belongs to one command only; any
// other use of it is a message no page API of ours sends.
std::optional<CallBody> bodyOf(std::string_view command, unsigned char kind,
                               std::span<const unsigned char> bytes);

// Decides whether the window `label`, showing the page at `pageUrl`, may call `command`.
using PermissionCheck =
    std::function<bool(std::string_view command, std::string_view label, std::string_view pageUrl)>;
// Answers a permitted call, or gives nullopt when it does not know the command.
using CommandHandler = std::function<std::optional<Answer>(const PageCall&)>;

// One call as it reached the UI process: the command's name exactly as the page gave it, its
// body in the one form commands read (nothing when the message was malformed, a refused file
// included), and the document that made it. Views into the message, valid while it is answered.
struct IncomingCall {
    std::string_view command;
    std::optional<CallBody> body;
    CallerDocument caller;
};

// The document a window shows now, as far as calls and events are concerned.
struct ShownDocument {
    // The origin key of the main frame's last committed load; a call from any other is refused.
    std::string origin;
    // Whether that document is one the permission rules trust, which events also ask.
    bool trusted = false;
    EventListeners listeners;
};

// The one way a call of a window is answered. Built once per window from what the application
// holds, all of which outlives the window.
class CallGate {
public:
    struct Services {
        const PermissionCheck& mayCall;
        const Identity& identity;
        const CommandHandler& handler;
        const ManagedState& state;
        std::shared_ptr<AppHandle> app;
    };

    CallGate(Services services, std::string label)
        : m_services(std::move(services)), m_label(std::move(label)) {}

    // The answer to `call` while the window shows `shown`. The caller's origin must be the
    // committed one: a call still in flight from a replaced document is dropped. Then the
    // permission check, then the built-ins, then the commands. `keepReply` lets a command
    // answer after its handler has returned; a caller that answers every call at once (a test)
    // leaves it empty.
    Answer answer(const IncomingCall& call, ShownDocument& shown,
                  std::function<std::shared_ptr<LaterReply>()> keepReply = {}) const;

private:
    // Whether the window's label may call `command` from `address`. The permission lists never
    // change while the program runs, and a document calls from one address, so the answer for the
    // last command and address is kept: a page that calls in a loop is judged once.
    bool mayCall(std::string_view command, std::string_view address) const;

    Services m_services;
    std::string m_label;
    struct Judged {
        std::string command;
        std::string address;
        bool allowed = false;
    };
    mutable std::optional<Judged> m_lastJudged;
};

// Whether an event goes to the document a window shows: only to a trusted document that listens
// for it. An outside document never receives one, whatever it asked for.
bool deliversTo(const ShownDocument& shown, std::string_view event);

} // namespace velmo::shell::core
