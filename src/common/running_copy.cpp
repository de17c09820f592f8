#include "common/running_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmo {

namespace {

constexpr std::string_view kPresentWord = "present";
// The longest request line: the word, a blank and the longest token.
constexpr std::size_t kMaxRequestLine = kPresentWord.size() + 1 + kMaxActivationToken;
// How long a start waits before it asks again when nobody listens yet.
constexpr std::chrono::milliseconds kAskAgainAfter{50};

using Clock = std::chrono::steady_clock;

bool validToken(std::string_view token) {
    return token.size() <= kMaxActivationToken &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The socket address for `path`. A path too long for a socket address (a deep home folder
// without a runtime folder) is reached through the process's descriptor of its folder instead,
// which `folder` keeps open while the address is used; false when even that does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address, FileDescriptor& folder) {
    address = {};
    address.sun_family = AF_UNIX;
    std::string usable = path;
    if (usable.size() >= sizeof address.sun_path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            return false;
        }
        folder.reset(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            return false;
        }
        usable = "/proc/self/fd/" + std::to_string(folder.get()) + path.substr(slash);
    }
    if (usable.empty() || usable.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, usable.c_str(), usable.size() + 1);
    return true;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// What one question to the process listening at the socket came to.
enum class Asked {
    Answered,
    // Nobody listens, or what listens is not the lock's holder: nothing was sent.
    NotAsked,
    // The request went out, but the connection ended without the answer.
    Dropped,
    // The request went out, and the deadline passed without the answer.
    Unanswered,
};

// Asks the process listening at `path` once whether it is a running copy, until `deadline`. A
// listener that is not the lock's holder is not asked.
Asked askOnce(const std::string& path, pid_t holder, const std::string& request,
              Clock::time_point deadline) {
    sockaddr_un address;
    FileDescriptor folder;
    if (!socketAddress(path, address, folder)) {
        return Asked::NotAsked;
    }
    const FileDescriptor connection(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid() ||
        ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
        return Asked::NotAsked;
    }
    pid_t peer = 0;
    if (!peerIsThisUser(connection.get(), peer) || (holder > 0 && peer > 0 && peer != holder)) {
        return Asked::NotAsked;
    }
    if (holder > 0 && peer == holder) {
        deadline = std::max(deadline, Clock::now() + kStartingCopyAnswerLimit);
    }
    if (::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return Asked::Dropped;
    }
    std::string answer;
    while (answer.size() < kPresentAnswer.size()) {
        pollfd entry{connection.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Asked::Unanswered;
        }
        if (ready < 0) {
            return Asked::Dropped;
        }
        char buffer[8];
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return Asked::Dropped;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.starts_with(kPresentAnswer) ? Asked::Answered : Asked::Dropped;
}

// The process's name as the system keeps it, or an empty text.
std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string noAnswer(const InstanceLock::HeldElsewhere& other) {
    std::string holder;
    if (other.holder > 0) {
        holder = "process " + std::to_string(other.holder);
        if (const std::string name = processName(other.holder); !name.empty()) {
            holder += " (" + name + ")";
        }
    } else {
        holder = "a process outside this one's view";
    }
    return other.path + " is held by " + holder +
           ", which does not answer as a running copy of the program";
}

} // namespace

std::string launchActivationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* value = std::getenv(name); value && *value) {
            return value;
        }
    }
    return {};
}

std::string presentRequest(std::string_view token) {
    std::string request(kPresentWord);
    if (!token.empty() && validToken(token)) {
        request += ' ';
        request += token;
    }
    request += '\n';
    return request;
}

PresentRequestReader::State PresentRequestReader::add(std::string_view bytes) {
    if (m_state != State::Incomplete) {
        return m_state;
    }
    const std::size_t end = bytes.find('\n');
    m_line.append(bytes.substr(0, end));
    if (m_line.size() > kMaxRequestLine) {
        return m_state = State::Refused;
    }
    if (end == std::string_view::npos) {
        return m_state;
    }
    const std::string_view line = m_line;
    if (line == kPresentWord) {
        return m_state = State::Complete;
    }
    if (line.starts_with(kPresentWord) && line.size() > kPresentWord.size() + 1 &&
        line[kPresentWord.size()] == ' ') {
        const std::string_view token = line.substr(kPresentWord.size() + 1);
        if (validToken(token)) {
            m_token = token;
            return m_state = State::Complete;
        }
    }
    return m_state = State::Refused;
}

bool peerIsThisUser(int socket, pid_t& pid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    pid = credentials.pid;
    return credentials.uid == ::geteuid();
}

Result<FileDescriptor, int> listenForStarts(const std::string& path) {
    sockaddr_un address;
    FileDescriptor folder;
    if (!socketAddress(path, address, folder)) {
        return fail(ENAMETOOLONG);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(errno);
    }
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) {
        return fail(errno);
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(errno);
    }
    // The folder is the user's alone already; the socket's own mode says the same.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return fail(error);
    }
    return listener;
}

Result<std::variant<RunningCopy, HandedOver>>
becomeTheRunningCopy(const InstancePlaces& places, std::string_view token,
                     std::chrono::milliseconds limit) {
    using Answer = std::variant<RunningCopy, HandedOver>;
    const auto deadline = Clock::now() + limit;
    const std::string request = presentRequest(token);
    for (;;) {
        auto lock = InstanceLock::acquire(places);
        if (!lock) {
            return fail(std::move(lock).takeError());
        }
        if (auto* held = std::get_if<InstanceLock::Held>(&*lock)) {
            RunningCopy copy{std::move(*held), {}, {}};
            if (places.socket) {
                if (auto listener = listenForStarts(*places.socket)) {
                    copy.listener = std::move(listener).value();
                    copy.socketPath = *places.socket;
                }
            }
            return Answer(std::move(copy));
        }
        const auto& other = std::get<InstanceLock::HeldElsewhere>(*lock);
        if (places.socket &&
            askOnce(*places.socket, other.holder, request, deadline) == Asked::Answered) {
            return Answer(HandedOver{});
        }
        // Nobody listens yet (the holder is starting, or ending), or what listens is no running
        // copy: ask again shortly, and take the lock if it has come free meanwhile.
        const auto now = Clock::now();
        if (now >= deadline) {
            return fail(noAnswer(other));
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kAskAgainAfter, deadline - now));
    }
}

Result<std::variant<NoRunningCopyAnswered, HandedOver>>
askTheRunningCopy(const InstancePlaces& places, std::string_view token,
                  std::chrono::milliseconds limit) {
    using Answer = std::variant<NoRunningCopyAnswered, HandedOver>;
    const auto holder = InstanceLock::holder(places);
    if (!holder || !places.socket) {
        return Answer(NoRunningCopyAnswered{});
    }
    switch (askOnce(*places.socket, holder->holder, presentRequest(token), Clock::now() + limit)) {
    case Asked::Answered:
        return Answer(HandedOver{});
    case Asked::Unanswered:
        // The full start would wait as long again for the same holder, and then say the same.
        return fail(noAnswer(*holder));
    case Asked::NotAsked:
    case Asked::Dropped:
        break;
    }
    return Answer(NoRunningCopyAnswered{});
}

} // namespace velmo
