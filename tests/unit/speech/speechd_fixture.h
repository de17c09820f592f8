#pragma once

// A real Speech Dispatcher of the test's own (tests/speechd/start-private-speechd.sh) on a socket
// in a temporary folder, a raw SSIP client that queues messages as a screen reader does, and a
// main thread that the test runs by hand.

#include "common/main_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmo::speech::testing {

// One message as the server's output module received it.
struct Spoken {
    pid_t group = 0;
    std::string language;
    std::string rate;
    std::string text;
    // The module finished it; a message that was cancelled never is.
    bool done = false;
};

class PrivateSpeechd {
public:
    PrivateSpeechd();
    ~PrivateSpeechd();

    // Starts the server and returns once its socket takes connections.
    void start();
    // Ends it at once, as a crash would, and collects it.
    void kill();
    // Stops the server as a hung one would be, or lets it go on.
    void freeze(bool on);
    // While held, every message stays "speaking" until it is cancelled or released.
    void hold(bool on);

    std::string address() const { return "unix_socket:" + (m_dir / "sock").string(); }
    std::filesystem::path socket() const { return m_dir / "sock"; }
    std::vector<Spoken> spoken() const;
    // The server's own log (detailed when VELMO_SPEECHD_LOG_LEVEL was 5 at start).
    std::string log() const;
    // Waits until `check` holds for what has been spoken; false after `limit`.
    bool waitForSpoken(const std::function<bool(const std::vector<Spoken>&)>& check,
                       std::chrono::seconds limit = std::chrono::seconds(20)) const;
    // Whether the process group that was speaking a message has ended.
    static bool groupEnded(pid_t group);

private:
    std::filesystem::path m_dir;
    pid_t m_server = -1;
};

// A raw SSIP client, as a screen reader talks to the server: its messages have priority
// "message", which queue behind each other.
class ReaderClient {
public:
    explicit ReaderClient(const std::filesystem::path& socket);
    ~ReaderClient();
    // Queues a text; true when the server took it.
    bool speak(const std::string& text);

private:
    std::string command(const std::string& line);
    std::string reply();
    int m_fd = -1;
};

// Posted work waits until the test runs it, as the shell's main loop would run it between page
// calls; delayed work runs there once its time has come.
class ManualMainThread final : public velmo::MainThread {
public:
    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Runs posted work until `done` holds; false after `limit`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(20));

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_timed;
};

} // namespace velmo::speech::testing
