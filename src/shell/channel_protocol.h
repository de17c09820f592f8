#pragma once

// The messages that travel between the web-process extension and the UI process. Both sides
// include this header, so the names and GVariant shapes cannot drift apart.

namespace velmo::shell::protocol {

// Page to UI: one command call. (command name as bytes, captured page address, body kind, body
// bytes). The name travels as bytes because a page may put a NUL in it, and a name cut short at
// that NUL could pass for another command.
inline constexpr char kInvoke[] = "velmo.invoke";
inline constexpr char kInvokeFormat[] = "(aysyay)";
// Body kinds: JSON text, or raw bytes that the page passed as a Uint8Array or ArrayBuffer.
inline constexpr unsigned char kBodyJson = 'j';
inline constexpr unsigned char kBodyBytes = 'b';

// UI to page: the answer to one call. (resolved?, JSON text of the result or of the error).
inline constexpr char kReply[] = "velmo.reply";
inline constexpr char kReplyFormat[] = "(bs)";

// UI to page: an event for the listeners of the current document. (event name, JSON payload).
inline constexpr char kEvent[] = "velmo.event";
inline constexpr char kEventFormat[] = "(ss)";

// The page global that carries the page API, and the built-in commands behind its helpers.
inline constexpr char kPageGlobal[] = "__VELMO_SHELL__";
inline constexpr char kListenCommand[] = "shell:event|listen";
inline constexpr char kUnlistenCommand[] = "shell:event|unlisten";

} // namespace velmo::shell::protocol
