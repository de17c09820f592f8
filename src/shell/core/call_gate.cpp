/*
 * Takes a page's message to its answer and decides which events go back to the page. bodyOf gives
 * the bytes a form by their kind, and CallGate::answer then passes the call through stages in a
 * fixed order, where the first refusal or answer ends it. Both directions share the listeners in
 * ShownDocument: a built-in is handed them to change, and deliversTo reads them.
 */
#include "shell/core/call_gate.h"

#include "common/names.h"

namespace velmo::shell::core {

namespace channel = names::channel;

std::optional<CallBody> bodyOf(std::string_view command, unsigned char kind,
                               std::span<const unsigned char> bytes) {
    switch (kind) {
    case channel::kBodyJson:
        return CallBody(JsonBody{{reinterpret_cast<const char*>(bytes.data()), bytes.size()}});
    case channel::kBodyBytes:
        return CallBody(BytesBody{bytes});
    case channel::kBodyPiece:
        // A decoded piece under any other command name leaves the switch and gives nullopt.
        if (command == names::kUpdateChunk)
            return CallBody(PieceBody{bytes});
        break;
    case channel::kBodySealedPiece:
        // A sealed piece's file is mapped where the message is read, which hands it on as a
        // decoded piece; in this form it is nothing a command reads.
        break;
    }
    return std::nullopt;
}

bool CallGate::mayCall(std::string_view command, std::string_view address) const {
    if (m_lastJudged && m_lastJudged->command == command && m_lastJudged->address == address) {
        return m_lastJudged->allowed;
    }
    // With no permission check set, every call is refused. Refusals are kept as well as grants, in
    // owned copies, since the views last only as long as the message.
    const bool allowed = m_services.mayCall && m_services.mayCall(command, m_label, address);
    m_lastJudged = Judged{std::string(command), std::string(address), allowed};
    return allowed;
}

Answer CallGate::answer(const IncomingCall& call, ShownDocument& shown,
                        std::function<std::shared_ptr<LaterReply>()> keepReply) const {
    if (!call.body) {
        return rejectWith("malformed call");
    }
    // mayCall judges the address alone, so the origin must first be shown to match it and the
    // committed document.
    if (!originIsItsAddress(call.caller) || call.caller.origin != shown.origin ||
        !mayCall(call.command, call.caller.address)) {
        return rejectWith(notPermittedText(call.command));
    }
    // A built-in's name hides the same name in the handler.
    if (auto answered =
            runBuiltIn(call.command, *call.body, {m_services.identity, shown.listeners})) {
        return *std::move(answered);
    }
    if (m_services.handler) {
        const PageCall page{call.command, *call.body, m_services.app, m_services.state,
                            std::move(keepReply)};
        if (auto answered = m_services.handler(page)) {
            return *std::move(answered);
        }
    }
    return rejectWith("command " + quotedCommand(call.command) + " not found");
}

bool deliversTo(const ShownDocument& shown, std::string_view event) {
    return shown.trusted && shown.listeners.listensFor(event);
}

} // namespace velmo::shell::core
