#pragma once

// The command router: the one handler of the system's six native commands. It matches the
// command name whole and byte for byte, takes the arguments by name in the command table's
// order, runs the command body on the calling thread and answers with exactly one reply.
//
// The shell's error texts produced here, besides those of argument taking (main/args.h):
//   unregistered state: command velmo_update_begin: state slot is not registered
//   missing app handle: command velmo_update_chunk: no application handle
//   (a name that is none of the six is declined; the shell answers it with its own error)

#include "common/app_handle.h"
#include "common/managed_state.h"
#include "common/result.h"
#include "main/args.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::update {
class DownloadSlot;
} // namespace velmo::update

namespace velmo::router {

struct CallContext {
    std::shared_ptr<velmo::AppHandle> app;
    const velmo::ManagedState& state;
};

// One answer to the page: `ok` resolves the page's promise with `json`; otherwise `json` is the
// error text written as a JSON string and rejects it.
struct Reply {
    bool ok = false;
    std::string json;
};

// The command bodies, with their arguments already taken and typed. The shell's real set is
// NativeCommands; tests substitute their own.
class Commands {
public:
    virtual ~Commands() = default;
    virtual bool ttsAvailable(const CallContext& context) = 0;
    virtual Result<Ok> ttsSpeak(const CallContext& context, std::string_view text,
                                std::optional<std::string_view> lang, float rate) = 0;
    virtual void ttsStop(const CallContext& context) = 0;
    virtual Result<std::string> updateBegin(const CallContext& context, update::DownloadSlot& slot,
                                            std::string_view filename, std::uint64_t total) = 0;
    virtual Result<std::uint64_t> updateChunk(const CallContext& context, AppHandle& app,
                                              update::DownloadSlot& slot,
                                              std::string_view data) = 0;
    virtual Result<std::string> updateInstall(const CallContext& context,
                                              std::shared_ptr<AppHandle> app,
                                              update::DownloadSlot& slot) = 0;
};

std::string unregisteredStateText(std::string_view command, std::string_view parameter);
std::string missingAppHandleText(std::string_view command);

class Router {
public:
    explicit Router(Commands& commands) : m_commands(commands) {}

    // True when `command` is one of the six names, byte for byte.
    static bool handles(std::string_view command);

    // The reply to a call of one of the six commands, or nothing when the name is none of them;
    // the shell then answers with its command-not-found error. Every handled call is answered
    // before this returns; the first argument that fails ends the call before the body runs.
    std::optional<Reply> route(std::string_view command, const CallBody& body,
                               const CallContext& context) const;

private:
    Commands& m_commands;
};

} // namespace velmo::router
