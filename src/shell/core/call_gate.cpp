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
        if (command == names::kUpdateChunk)
            return CallBody(PieceBody{bytes});
        break;
    case channel::kBodySealedPiece:
        // The window maps a sealed piece's file and hands it on as a decoded piece; one that is
        // still in this form is a file the window refused.
        break;
    }
    return std::nullopt;
}

Answer answerCall(std::string_view command, unsigned char bodyKind,
                  std::span<const unsigned char> body, const CallerDocument& caller,
                  std::string_view label, ShownDocument& shown, const GateServices& services) {
    const auto callBody = bodyOf(command, bodyKind, body);
    if (!callBody) {
        return rejectWith("malformed call");
    }
    if (!originIsItsAddress(caller) || caller.origin != shown.origin || !services.mayCall ||
        !services.mayCall(command, label, caller.address)) {
        return rejectWith(notPermittedText(command));
    }
    if (auto answered = runBuiltIn(command, *callBody, {services.identity, shown.listeners})) {
        return *std::move(answered);
    }
    if (services.handler) {
        PageCall call{command, *callBody, services.app, services.state, services.keepReply};
        if (auto answered = services.handler(call)) {
            return *std::move(answered);
        }
    }
    return rejectWith("command " + quotedCommand(command) + " not found");
}

bool deliversTo(const ShownDocument& shown, std::string_view event) {
    return shown.trusted && shown.listeners.listensFor(event);
}

} // namespace velmo::shell::core
