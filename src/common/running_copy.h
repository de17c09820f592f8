#pragma once

// A second start hands over to the running copy: it asks, over a socket the running copy keeps
// in the user's runtime folder, that the running window come to the front, and passes on the
// activation token its launcher gave it so that the desktop lets the window take the focus.
// Nothing is ever sent to a process by its pid alone: a pid read from a lock may belong to any
// program of the user's, and only a process that listens on the socket and answers is taken for
// the running copy.
//
// The socket is a Unix stream socket, mode 0600 in a folder of mode 0700, and each side checks
// that the other runs as the same user (SO_PEERCRED). A request is one line, "present", a blank
// and the token when there is one, then a line feed; the running copy answers "ok" and a line
// feed once it has taken the request.

#include "common/file_descriptor.h"
#include "common/instance_lock.h"
#include "common/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// How long a second start waits for the running copy's answer.
inline constexpr std::chrono::milliseconds kRunningCopyAnswerLimit{2000};

// How long a second start waits once the lock's holder itself took its connection on the
// program's own socket: that holder is a copy of the program, and one that is still starting
// answers when its main loop first runs, which on a slow or busy machine can take seconds (two
// starts at the same moment, say). A holder that hangs is still named after this.
inline constexpr std::chrono::milliseconds kStartingCopyAnswerLimit{20000};

// The longest activation token passed on. Tokens from desktops are far shorter.
inline constexpr std::size_t kMaxActivationToken = 1024;

inline constexpr std::string_view kPresentAnswer = "ok\n";

// The activation token the launcher gave this start: XDG_ACTIVATION_TOKEN on Wayland, or the
// X11 startup notification id DESKTOP_STARTUP_ID. Read before GTK opens the display, which
// takes DESKTOP_STARTUP_ID out of the environment.
std::string launchActivationToken();

// The request line for `token`; a token that is too long or holds a byte outside printable
// ASCII is left out, and the window is brought forward without it.
std::string presentRequest(std::string_view token);

// Reads one request from the bytes a start sends, as they come.
class PresentRequestReader {
public:
    enum class State { Incomplete, Complete, Refused };

    State add(std::string_view bytes);
    State state() const { return m_state; }
    // The token of a complete request; empty when it carried none.
    const std::string& token() const { return m_token; }

private:
    std::string m_line;
    std::string m_token;
    State m_state = State::Incomplete;
};

// Whether the process at the other end of the connected socket runs as this user; its pid, as
// this process sees it (0 when it cannot say), in `pid`.
bool peerIsThisUser(int socket, pid_t& pid);

// Makes the running copy's listening socket at `path` (non-blocking). Only the holder of the
// lock calls this, so a socket file left by a copy that has ended is replaced. The error number
// when it cannot be made.
Result<FileDescriptor, int> listenForStarts(const std::string& path);

// This process is the running copy: its locks, and the socket it answers second starts on
// (invalid when it could not be made; second starts then find no answer).
struct RunningCopy {
    InstanceLock::Held locks;
    FileDescriptor listener;
    std::string socketPath;
};

// The running copy has taken this start's request.
struct HandedOver {};

// Takes the locks of `places`, or asks the process that holds them to bring its window to the
// front with `token`. The holder may be starting up, or ending, so the question is asked until
// it is answered or `limit` has passed, and a lock that comes free meanwhile is taken. Without
// an answer by then, the text says which lock is held and by what process; the other failures
// are the lock's.
Result<std::variant<RunningCopy, HandedOver>>
becomeTheRunningCopy(const InstancePlaces& places, std::string_view token,
                     std::chrono::milliseconds limit = kRunningCopyAnswerLimit);

// No running copy took this start's request: none holds the locks, or the holder does not listen
// on the socket, or it closed the connection without an answer (it may be ending).
struct NoRunningCopyAnswered {};

// The quick half of a start: asks the lock's holder, found without taking a lock, to bring its
// window to the front, with the same checks and the same wait as becomeTheRunningCopy(), so that
// a start that finds a copy running ends before it loads or probes what it would need to run.
// It never takes a lock and changes nothing on disk: when no copy answers, the start goes on to
// becomeTheRunningCopy(), which decides. Fails, with becomeTheRunningCopy()'s text, when the
// holder took the request but did not answer by the deadline.
Result<std::variant<NoRunningCopyAnswered, HandedOver>>
askTheRunningCopy(const InstancePlaces& places, std::string_view token,
                  std::chrono::milliseconds limit = kRunningCopyAnswerLimit);

} // namespace velmo
