#pragma once

// The command router: the one handler of the system's six native commands. It matches the
// command name whole and byte for byte, takes the arguments by name in the command table's
// order, runs the command body on the calling thread and answers with exactly one reply.
//
// The shell's error texts produced here, besides those of argument taking (router/args.h):
//   unregistered state: command velmo_update_begin: state slot is not registered
//   missing app handle: command velmo_update_chunk: no application handle
//   (a name that is none of the six is declined; the shell answers it with its own error)

#include "common/page_call.h"
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::update {
class DownloadSlot;
} // namespace velmo::update

namespace velmo::router {

// An update piece as the page sent it: the `data` argument's base64 text, or the bytes that the
// page API decoded from it already.
using Piece = std::variant<std::string_view, std::span<const unsigned char>>;

// The command bodies, with their arguments already taken and typed. The shell's real set is
// NativeCommands; tests substitute their own.
//
// The speech commands answer through `done`, exactly once and on the calling thread: before they
// return when they can, otherwise later, and the router then keeps the call's reply until then.
class Commands {
public:
    virtual ~Commands() = default;
    virtual void ttsAvailable(std::function<void(bool)> done) = 0;
    virtual void ttsSpeak(std::string_view text, std::optional<std::string_view> lang, float rate,
                          std::function<void(Result<Ok>)> done) = 0;
    virtual void ttsStop() = 0;
    virtual Result<std::string> updateBegin(update::DownloadSlot& slot, std::string_view filename,
                                            std::uint64_t total) = 0;
    virtual Result<std::uint64_t> updateChunk(AppHandle& app, update::DownloadSlot& slot,
                                              const Piece& piece) = 0;
    // `signature` is the page's `signature` argument: its text, nothing when absent or null, or
    // the argument error; only a build with a signing key looks at it.
    virtual Result<std::string>
    updateInstall(AppHandle& app, update::DownloadSlot& slot,
                  const Result<std::optional<std::string_view>>& signature) = 0;
};

std::string unregisteredStateText(std::string_view command, std::string_view parameter);
std::string missingAppHandleText(std::string_view command);

class Router {
public:
    explicit Router(Commands& commands) : m_commands(commands) {}

    // True when `command` is one of the six names, byte for byte.
    static bool handles(std::string_view command);

    // The answer to a call of one of the six commands, or nothing when the name is none of them;
    // the shell then answers with its command-not-found error. Every handled call is answered
    // before this returns; the first argument that fails ends the call before the body runs.
    std::optional<Answer> route(const PageCall& call) const;

private:
    Commands& m_commands;
};

} // namespace velmo::router
