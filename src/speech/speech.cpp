#include "speech/speech.h"

#include "common/os_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <libspeechd.h>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELMO_LEAK_CHECKED 1
#endif
#endif
#ifdef VELMO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utility>
#include <vector>

namespace velmo::speech {

namespace {

constexpr float kMinRate = 0.1f;
constexpr float kMaxRate = 2.0f;
// How long the program's end waits for the worker. A worker that is still inside a library call
// then (opening a connection to a server that accepts but never answers) is left to end with
// the process; everything it touches is its own.
constexpr std::chrono::seconds kWorkerEndLimit{2};

// One text to speak, with everything the server needs, copied out of the page call.
struct Utterance {
    // The speak's number, by which its answer is found again.
    std::uint64_t id = 0;
    std::string text;
    // Absent: the server's own default language. Present, it holds letters only.
    std::optional<std::string> language;
    int rate = 0;
};

// What the worker still has to do. Speech only ever needs the newest request: a speak cancels
// whatever came before it, and a stop cancels a speak that has not reached the server yet, so
// requests merge here instead of queueing up behind a slow server.
struct Work {
    bool open = false;
    bool cancel = false;
    std::optional<Utterance> say;
    // Speaks whose answers gave up waiting: the text is cancelled if it was the last one sent.
    std::vector<std::uint64_t> withdrawn;

    bool empty() const { return !open && !cancel && !say && withdrawn.empty(); }
};

// Whether the server is still at the other end. Nothing is read: in this mode the server only
// writes in reply to a command, so readable data without a command means it has closed.
bool peerAlive(int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, 0) == 0)
        return true;
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL))
        return false;
    char byte = 0;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

} // namespace

// What the worker did with one batch of work, for the calling thread.
struct Served {
    enum class Outcome { Taken, NoServer, Refused };
    bool connected = false;
    // The batch asked for the connection, so the callers waiting for it hear back.
    bool answersOpen = false;
    // The speak that was tried, and how it went.
    std::optional<std::pair<std::uint64_t, Outcome>> said;
};

// The worker's side: the connection and the requests waiting for it. Shared with the worker
// thread, which may outlive the Speech object by the bounded end wait above.
class Link {
public:
    using Report = std::function<void(const Served&)>;

    explicit Link(Report report) : m_report(std::move(report)) {}

    void start(std::shared_ptr<Link> self) {
        m_thread = std::thread([self] { self->run(); });
    }

    void request(const std::function<void(Work&)>& change) {
        {
            std::lock_guard lock(m_mutex);
            change(m_work);
        }
        m_wake.notify_one();
    }

    void finish() {
        std::unique_lock lock(m_mutex);
        m_quit = true;
        // A call stuck on an unanswering server ends when its socket does.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        m_wake.notify_one();
        const bool ended = m_ended.wait_for(lock, kWorkerEndLimit, [this] { return m_done; });
        lock.unlock();
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    void run() {
        // A write to a server that has gone raises SIGPIPE on this thread; blocked here, the
        // write fails with EPIPE instead and the connection is noticed as lost.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            Work work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_work.empty(); });
                if (m_quit)
                    break;
                work = std::exchange(m_work, Work{});
            }
            serve(work);
        }
        closeConnection();
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_ended.notify_all();
    }

    void serve(const Work& work) {
        if (m_connection && !peerAlive(m_connection->socket))
            closeConnection();
        // A cancel alone needs no new connection: what it would cancel went with the old one.
        if (!m_connection && (work.open || work.say))
            openConnection();
        const bool withdraw = std::ranges::find(work.withdrawn, m_lastSent) != work.withdrawn.end();
        if (m_connection && (work.cancel || withdraw))
            spd_cancel(m_connection);
        Served served;
        served.answersOpen = work.open;
        if (work.say) {
            bool taken = m_connection && say(*work.say);
            if (m_connection && !taken && !peerAlive(m_connection->socket)) {
                // The server went away since the last command: the next one reopens, once.
                closeConnection();
                openConnection();
                taken = m_connection && say(*work.say);
            }
            if (taken)
                m_lastSent = work.say->id;
            const auto outcome = taken          ? Served::Outcome::Taken
                                 : m_connection ? Served::Outcome::Refused
                                                : Served::Outcome::NoServer;
            served.said.emplace(work.say->id, outcome);
        }
        served.connected = m_connection != nullptr;
        // Under the lock, so that no report starts once finish() has begun: the Speech object
        // it would reach may be gone by then.
        std::lock_guard lock(m_mutex);
        if (!m_quit)
            m_report(served);
    }

    bool say(const Utterance& utterance) {
        // Settings belong to the connection and stay until changed: a text without a language
        // gets the server's default again. Each is sent only when it differs from what the
        // server holds, which spares two exchanges with the server for each sentence of a panel
        // that speaks in one voice. A setting the server refuses does not keep the text from
        // being spoken, and is sent again with the next text.
        if (m_rateSet != utterance.rate) {
            m_rateSet = spd_set_voice_rate(m_connection, utterance.rate) == 0
                            ? std::optional<int>(utterance.rate)
                            : std::nullopt;
        }
        const std::string& language = utterance.language ? *utterance.language : m_defaultLanguage;
        if ((utterance.language || !m_defaultLanguage.empty()) && m_languageSet != language) {
            m_languageSet = spd_set_language(m_connection, language.c_str()) == 0
                                ? std::optional<std::string>(language)
                                : std::nullopt;
        }
        // The library answers only once the server has queued the message, or has turned it
        // down, or the connection has failed.
        return spd_say(m_connection, SPD_TEXT, utterance.text.c_str()) >= 0;
    }

    void openConnection() {
        char* error = nullptr;
#ifdef VELMO_LEAK_CHECKED
        // The library (0.11.4) leaks its report of a failed start of the server, and of a failed
        // connection, each time: not this program's memory to free.
        __lsan_disable();
#endif
        // Autospawn as Speech Dispatcher's own client does: the server may be started on demand.
        SPDConnection* connection = spd_open2(std::string(kClientName).c_str(), "main", nullptr,
                                              SPD_MODE_SINGLE, nullptr, 1, &error);
#ifdef VELMO_LEAK_CHECKED
        __lsan_enable();
#endif
        std::free(error);
        if (!connection)
            return;
        // The first exchange both proves a server at the other end and gives the language that
        // texts without one go back to.
        char* language = spd_get_language(connection);
        if (!language) {
            spd_close(connection);
            return;
        }
        m_defaultLanguage = language;
        std::free(language);
        // A new connection holds the server's own settings.
        m_rateSet.reset();
        m_languageSet.reset();
        std::lock_guard lock(m_mutex);
        m_connection = connection;
        m_fd = connection->socket;
    }

    void closeConnection() {
        SPDConnection* connection = nullptr;
        {
            std::lock_guard lock(m_mutex);
            connection = std::exchange(m_connection, nullptr);
            m_fd = -1;
        }
        if (connection)
            spd_close(connection);
    }

    Report m_report;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    Work m_work;
    bool m_quit = false;
    bool m_done = false;
    // Written by the worker under the lock, so that finish() can end a stuck call.
    int m_fd = -1;
    // Used by the worker only.
    SPDConnection* m_connection = nullptr;
    std::string m_defaultLanguage;
    // The rate and language the connection holds, as far as they were set by this program.
    std::optional<int> m_rateSet;
    std::optional<std::string> m_languageSet;
    // The number of the last speak whose text the server took.
    std::uint64_t m_lastSent = 0;
};

// The calling thread's side. Posted reports and timers hold it weakly: one that arrives after the
// Speech object has gone finds nothing to tell.
struct Speech::State {
    enum class Connection { Closed, Opening, Open };
    Connection connection = Connection::Closed;
    std::vector<std::function<void(bool)>> waiting;
    bool probed = false;
    bool available = false;
    std::uint64_t nextSpeak = 1;
    // The speaks that have not been answered yet, by number.
    std::map<std::uint64_t, std::function<void(velmo::Result<velmo::Ok>)>> answers;
};

Speech::Speech(velmo::MainThread& main, std::chrono::milliseconds answerLimit)
    : m_main(main), m_answerLimit(answerLimit), m_state(std::make_shared<State>()) {
    std::weak_ptr<State> state = m_state;
    m_link = std::make_shared<Link>([&main, state, this](const Served& served) {
        main.post([state, this, served] {
            if (state.lock())
                report(served);
        });
    });
    m_link->start(m_link);
}

Speech::~Speech() {
    m_link->finish();
}

void Speech::report(const Served& served) {
    State& state = *m_state;
    if (served.said) {
        switch (served.said->second) {
        case Served::Outcome::Taken:
            settle(served.said->first, velmo::Ok{});
            break;
        case Served::Outcome::Refused:
            settle(served.said->first, velmo::fail(std::string(kRefusedError)));
            break;
        case Served::Outcome::NoServer:
            settle(served.said->first, velmo::fail(std::string(kNoBackendError)));
            break;
        }
    }
    if (!served.answersOpen) {
        // An attempt still under way decides for itself.
        if (state.connection != State::Connection::Opening)
            state.connection =
                served.connected ? State::Connection::Open : State::Connection::Closed;
        return;
    }
    state.connection = served.connected ? State::Connection::Open : State::Connection::Closed;
    for (auto& next : std::exchange(state.waiting, {}))
        next(served.connected);
}

void Speech::settle(std::uint64_t id, velmo::Result<velmo::Ok> result) {
    auto found = m_state->answers.find(id);
    if (found == m_state->answers.end())
        return;
    auto done = std::move(found->second);
    m_state->answers.erase(found);
    done(std::move(result));
}

void Speech::whenConnected(std::function<void(bool)> next) {
    State& state = *m_state;
    if (state.connection == State::Connection::Open) {
        next(true);
        return;
    }
    state.waiting.push_back(std::move(next));
    if (state.connection == State::Connection::Closed) {
        state.connection = State::Connection::Opening;
        m_link->request([](Work& work) { work.open = true; });
    }
}

void Speech::available(std::function<void(bool)> done) {
    if (m_state->probed) {
        done(m_state->available);
        return;
    }
    // Answered once: by the connection attempt, or by the answer limit, whichever comes first.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    std::weak_ptr<State> weak = m_state;
    whenConnected([weak, answer](bool connected) {
        auto state = weak.lock();
        if (state && !state->probed) {
            state->available = connected;
            state->probed = true;
        }
        if (*answer)
            std::exchange(*answer, nullptr)(state ? state->available : connected);
    });
    m_main.postAfter(m_answerLimit, [weak, answer] {
        if (weak.lock() && *answer)
            std::exchange(*answer, nullptr)(false);
    });
}

void Speech::speak(std::string_view text, std::optional<std::string_view> lang, float rate,
                   std::function<void(velmo::Result<velmo::Ok>)> done) {
    const std::string_view bounded = boundText(text);
    const std::uint64_t id = m_state->nextSpeak++;
    Utterance utterance{id, oneLine(bounded),
                        lang ? std::optional<std::string>(languagePrefix(*lang)) : std::nullopt,
                        serverRate(rate)};
    const bool blank = isBlank(bounded);
    m_state->answers.emplace(id, std::move(done));
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<Link> weakLink = m_link;
    whenConnected([this, weakState, weakLink, id, blank,
                   utterance = std::move(utterance)](bool connected) mutable {
        auto state = weakState.lock();
        // Answered already, by the answer limit: its text is not sent any more.
        if (!state || !state->answers.contains(id))
            return;
        if (!connected) {
            settle(id, velmo::fail(std::string(kNoBackendError)));
            return;
        }
        if (blank) {
            settle(id, velmo::Ok{});
            return;
        }
        auto worker = weakLink.lock();
        if (!worker)
            return;
        // The library takes the text as a C string, where a NUL would silently end it: such a
        // text is refused after the cancel, as a process argument holding one would be.
        const bool holdsNul = utterance.text.find('\0') != std::string::npos;
        std::optional<std::uint64_t> replaced;
        worker->request([&](Work& work) {
            work.cancel = true;
            if (work.say)
                replaced = work.say->id;
            work.say.reset();
            if (!holdsNul)
                work.say = std::move(utterance);
        });
        // A text that never reached the server is speech cut short by the one after it.
        if (replaced)
            settle(*replaced, velmo::Ok{});
        if (holdsNul)
            settle(id, velmo::fail(velmo::osErrorText(EINVAL)));
    });
    m_main.postAfter(m_answerLimit, [this, weakState, weakLink, id] {
        auto state = weakState.lock();
        if (!state || !state->answers.contains(id))
            return;
        if (auto worker = weakLink.lock()) {
            worker->request([id](Work& work) {
                if (work.say && work.say->id == id)
                    work.say.reset();
                work.withdrawn.push_back(id);
            });
        }
        settle(id, velmo::fail(std::string(kNoAnswerError)));
    });
}

void Speech::stop() {
    if (m_state->connection == State::Connection::Closed)
        return;
    std::optional<std::uint64_t> replaced;
    m_link->request([&](Work& work) {
        work.cancel = true;
        if (work.say)
            replaced = work.say->id;
        work.say.reset();
    });
    if (replaced)
        settle(*replaced, velmo::Ok{});
}

int serverRate(float rate) {
    // NaN compares false with everything and would pass a clamp unchanged; normal speed is the
    // least surprising reading of a rate that is no number.
    if (std::isnan(rate))
        rate = 1.0f;
    const float clamped = std::clamp(rate, kMinRate, kMaxRate);
    // Kept in single precision on purpose: 1.004 and 1.006 land on either side of a half only
    // there, and the server's integer steps follow that arithmetic.
    const float scaled = (clamped - 1.0f) * 100.0f;
    return static_cast<int>(std::lround(scaled));
}

std::string clientRate(float rate) {
    return std::to_string(serverRate(rate));
}

std::string_view languagePrefix(std::string_view lang) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return lang.substr(0, static_cast<std::size_t>(
                              std::find_if_not(lang.begin(), lang.end(), letter) - lang.begin()));
}

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(' ');
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string_view boundText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t offset = 0;
    U8_FWD_N(bytes, offset, length, static_cast<int32_t>(kMaxTextScalars));
    return text.substr(0, static_cast<std::size_t>(offset));
}

bool isBlank(std::string_view text) {
    // ICU's iteration works on 32-bit offsets; the commands only ever pass a bounded text, far
    // below that limit.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

} // namespace velmo::speech
