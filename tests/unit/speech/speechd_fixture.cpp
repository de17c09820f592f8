/*
 * Runs a Speech Dispatcher process of the test's own in a temporary directory and gives tests a
 * raw client and a hand-driven task loop beside it. start() spawns the server and returns once its
 * socket takes a connection. What was spoken comes back through a log file in that directory,
 * which spoken() parses afresh on each call and waitForSpoken() polls. ManualMainThread takes
 * tasks under a mutex and runs them on whichever thread is inside runUntil().
 */
#include "speechd_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace velmo::speech::testing {

namespace {

// Returns -1 when nobody listens yet, so start() can simply try again; a path that does not fit
// throws, as no retry would help. The caller closes the descriptor.
int connectTo(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // An equal length is refused too: the zeroed address must keep at least one zero byte after
    // the path.
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string fromHex(const std::string& hex) {
    std::string text;
    // The log's fields are split at blanks, so an empty text needs a visible mark. Otherwise two
    // digits make one byte: "6869" gives "hi".
    if (hex == "-")
        return text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return text;
}

} // namespace

PrivateSpeechd::PrivateSpeechd() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-speechd-XXXXXX";
    // mkdtemp writes the final name over the X's in place, hence the writable string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
}

PrivateSpeechd::~PrivateSpeechd() {
    // Released first, so that no held message outlives the test in its own process group.
    freeze(false);
    hold(false);
    kill();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

void PrivateSpeechd::start() {
    const std::string script = std::string(VELMO_SPEECHD_KIT_DIR) + "/start-private-speechd.sh";
    const std::string dir = m_dir.string();
    const std::string log = (m_dir / "server.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so standard output already points at the log
    // file when standard error is copied from it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {"/bin/sh", script.c_str(), dir.c_str(), nullptr};
    // The child gets the environment as it is now, so a test can set a variable just around
    // start(). kill() and freeze() signal exactly the pid stored here.
    const int error = posix_spawn(&m_server, "/bin/sh", &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start speech-dispatcher");
    // Ready is when the socket takes a connection, which is what every client needs.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = connectTo(socket());
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs. Once it has returned the pid the
        // child is reaped, and m_server is reset so that kill() cannot signal a number the system
        // may have given away again.
        if (waitpid(m_server, &status, WNOHANG) == m_server) {
            m_server = -1;
            throw std::runtime_error("speech-dispatcher ended at start");
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("speech-dispatcher did not open its socket");
}

void PrivateSpeechd::kill() {
    if (m_server <= 0)
        return;
    ::kill(m_server, SIGKILL);
    int status = 0;
    while (waitpid(m_server, &status, 0) == -1 && errno == EINTR) {
    }
    m_server = -1;
    // A killed server leaves its socket file behind; the next start makes a new one.
    std::error_code ec;
    fs::remove(socket(), ec);
    fs::remove(m_dir / "pid", ec);
}

// A stopped process keeps its sockets: the kernel still completes new connections, but no command
// is answered until SIGCONT.
void PrivateSpeechd::freeze(bool on) {
    if (m_server > 0)
        ::kill(m_server, on ? SIGSTOP : SIGCONT);
}

void PrivateSpeechd::hold(bool on) {
    if (on) {
        std::ofstream(m_dir / "hold").put('\n');
    } else {
        std::error_code ec;
        fs::remove(m_dir / "hold", ec);
    }
}

// Lines "said 812 en 0.00 6869" and "done 812" become one finished message "hi" of group 812. A
// log that does not exist yet gives an empty list.
std::vector<Spoken> PrivateSpeechd::spoken() const {
    std::vector<Spoken> messages;
    std::map<pid_t, std::size_t> index;
    std::ifstream in(m_dir / "spoken.log");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        pid_t group = 0;
        fields >> kind >> group;
        auto found = index.find(group);
        if (kind == "said") {
            std::string language, rate, hex;
            fields >> language >> rate >> hex;
            // A long text may reach the synthesizer in parts; they belong to one message.
            if (found == index.end()) {
                index[group] = messages.size();
                messages.push_back({group, language == "-" ? "" : language, rate, fromHex(hex)});
            } else {
                messages[found->second].text += fromHex(hex);
                // A further part reopens the message: it counts as finished only after a "done"
                // that follows its last part.
                messages[found->second].done = false;
            }
        } else if (kind == "done" && found != index.end()) {
            messages[found->second].done = true;
        }
    }
    return messages;
}

std::string PrivateSpeechd::log() const {
    std::ifstream in(m_dir / "log" / "speech-dispatcher.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PrivateSpeechd::waitForSpoken(const std::function<bool(const std::vector<Spoken>&)>& check,
                                   std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The check runs before the clock is read, so it gets at least one look whatever the limit.
    while (!check(spoken())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool PrivateSpeechd::groupEnded(pid_t group) {
    // Signal 0 delivers nothing and only tests for existence; the negative number addresses the
    // whole group. Only ESRCH means that no member is left, as a refused permission also fails the
    // call.
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

ReaderClient::ReaderClient(const fs::path& socket) : m_fd(connectTo(socket)) {
    if (m_fd < 0)
        throw std::runtime_error("the reader cannot connect");
    command("SET SELF CLIENT_NAME \"tester:orca:main\"");
    command("SET SELF PRIORITY MESSAGE");
}

ReaderClient::~ReaderClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ReaderClient::speak(const std::string& text) {
    if (command("SPEAK").rfind("230", 0) != 0)
        return false;
    // command() adds the last line end, so "hi" goes out as "hi", then a line with a single full
    // stop that closes the text. A failed command returns an empty string, which matches no code.
    return command(text + "\r\n.").rfind("225", 0) == 0;
}

std::string ReaderClient::command(const std::string& line) {
    const std::string out = line + "\r\n";
    // Without MSG_NOSIGNAL, writing to a killed server would end the test program with SIGPIPE.
    if (::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return {};
    return reply();
}

// The last line of a reply: "NNN text", after any "NNN-..." lines.
std::string ReaderClient::reply() {
    std::string line;
    for (;;) {
        char c = 0;
        if (::recv(m_fd, &c, 1, 0) != 1)
            return {};
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        // "225-12" has a hyphen in fourth place and is dropped; "225 OK" ends the reply.
        if (line.size() >= 4 && line[3] == ' ')
            return line;
        line.clear();
    }
}

void ManualMainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_one();
}

void ManualMainThread::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_timed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    // The sleeper in runUntil() must wake to work out its next due time again, as this task may
    // come before it.
    m_posted.notify_one();
}

// The condition is tested again after each task, and the limit ends the wait only when no task is
// ready.
bool ManualMainThread::runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (!m_timed.empty() &&
                    m_timed.begin()->first <= std::chrono::steady_clock::now()) {
                    task = std::move(m_timed.begin()->second);
                    m_timed.erase(m_timed.begin());
                    break;
                }
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                    break;
                }
                const auto wake =
                    m_timed.empty() ? deadline : std::min(deadline, m_timed.begin()->first);
                // A timeout before the deadline means a timed task is due, and the loop goes round
                // to take it. At the deadline the condition gets a last look, with the mutex held,
                // so it must not post.
                if (m_posted.wait_until(lock, wake) == std::cv_status::timeout &&
                    std::chrono::steady_clock::now() >= deadline)
                    return done();
            }
        }
        // Runs with the mutex released, so that a task can post further tasks.
        task();
    }
    return true;
}

} // namespace velmo::speech::testing
