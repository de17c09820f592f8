/*
 * Turns a WebKit user message into the one call object that the gate answers. The message's name
 * tells whether it is a call; the constructor then checks the type of the parameters, unpacks them
 * and decodes the body, taken from the parameters or from a mapped file. The unpacked name, body
 * and mapping stay in members because the call is built from views of their bytes.
 */
#include "shell/incoming_call.h"

#include "common/names.h"

#include <gio/gunixfdlist.h>

namespace velmo::shell {

namespace {

namespace channel = names::channel;

// The span borrows the array's bytes and holds no reference, so the variant must outlive it.
std::span<const unsigned char> bytesOf(GVariant* array) {
    gsize size = 0;
    const auto* data =
        static_cast<const unsigned char*>(g_variant_get_fixed_array(array, &size, 1));
    return {data, size};
}

// The piece that came in the message's one file, mapped; nothing when the message holds another
// number of files or the file fails the checks.
std::optional<update::MappedPiece> sealedPieceOf(WebKitUserMessage* message,
                                                 std::span<const unsigned char> body) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    // For this kind the body carries only the stated length; the piece's own bytes are in the
    // file.
    const auto stated = update::readStatedLength(body);
    if (!files || g_unix_fd_list_get_length(files) != 1 || !stated) {
        return std::nullopt;
    }
    // g_unix_fd_list_get returns a duplicate, so the list keeps its own descriptor.
    const FileDescriptor file(g_unix_fd_list_get(files, 0, nullptr));
    auto piece = update::mapSealedPiece(file, *stated);
    if (!piece) {
        return std::nullopt;
    }
    return std::move(piece).value();
}

} // namespace

bool ReceivedCall::isCall(WebKitUserMessage* message) {
    return g_strcmp0(webkit_user_message_get_name(message), channel::kInvoke) == 0;
}

ReceivedCall::ReceivedCall(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    // g_variant_get needs parameters of the matching type; on a mismatch m_call stays as
    // default-constructed.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kInvokeType))) {
        return;
    }
    const char* address = nullptr;
    const char* origin = nullptr;
    guchar kind = 0;
    GVariant* name = nullptr;
    GVariant* body = nullptr;
    g_variant_get(params, channel::kInvokeRead, &name, &address, &origin, &kind, &body);
    m_name.reset(name);
    m_body.reset(body);
    const auto nameBytes = bytesOf(m_name.get());
    const std::string_view command(reinterpret_cast<const char*>(nameBytes.data()),
                                   nameBytes.size());
    const auto bodyBytes = bytesOf(m_body.get());
    std::optional<CallBody> read;
    if (kind == channel::kBodySealedPiece) {
        m_piece = sealedPieceOf(message, bodyBytes);
        // A refused file leaves `read` empty, while the command, address and origin are still
        // passed on.
        if (m_piece) {
            read = core::bodyOf(command, channel::kBodyPiece, m_piece->bytes());
        }
    } else {
        read = core::bodyOf(command, kind, bodyBytes);
    }
    m_call = {command, std::move(read), {address, origin}};
}

} // namespace velmo::shell
