#pragma once

// The native speech commands: speaking a text with a language and a rate, and cancelling speech,
// through one Speech Dispatcher connection of the program's own.
//
// The connection is opened at the first speech command and kept. Every cancel is SSIP's
// "CANCEL self": it ends only this program's messages, never those of a screen reader that
// shares the user's speech server. All work on the connection runs on a worker thread, because
// every call of the speech library waits for the server's reply (and opening may start the
// server first); the calling thread only queues work and hears back through `MainThread`.

#include "common/main_thread.h"
#include "common/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::speech {

// The name the program gives its connection; a speech server lists the client under it.
inline constexpr std::string_view kClientName = "velmo-voting";
// The most Unicode scalar values of a text that are handed to the speech server.
inline constexpr std::size_t kMaxTextScalars = 400;
// The command's own error when no speech server can be reached.
inline constexpr std::string_view kNoBackendError = "no tts backend";

class Link;

class Speech {
public:
    // `main` carries the worker's news back to the thread that calls these functions; it must
    // outlive this object.
    explicit Speech(velmo::MainThread& main);
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    // tts_available: whether a connection to a speech server can be opened. The first call finds
    // out (opening the connection, which later commands keep using); every later call repeats
    // that answer for the life of this object. `done` runs on the calling thread, at once when the
    // answer is known and otherwise when the connection attempt ends.
    void available(std::function<void(bool)> done);

    // tts_speak: "no tts backend" when no connection can be opened, before anything else; a blank
    // text then resolves without speaking. Otherwise the program's own earlier speech is
    // cancelled and the bounded text queued with priority "text". `done` runs once, as for
    // available(); it does not wait for the server to take the text.
    void speak(std::string_view text, std::optional<std::string_view> lang, float rate,
               std::function<void(velmo::Result<velmo::Ok>)> done);

    // tts_stop: cancels the program's own speech when a connection is open or being opened.
    // Never fails and never waits.
    void stop();

private:
    struct State;
    void whenConnected(std::function<void(bool)> next);
    void report(bool connected, bool answersOpen);

    std::shared_ptr<State> m_state;
    std::shared_ptr<Link> m_link;
};

// Pure helpers, exposed for tests.

// The server's rate for a speech rate where 1.0 is normal speed: clamped to 0.1..2.0, then
// (rate - 1) * 100 in single precision, rounded to the nearest integer with halves away from
// zero. NaN counts as normal speed.
int serverRate(float rate);
// The same, written in decimal.
std::string clientRate(float rate);

// The ASCII letters at the start of `lang`, up to the first other character: "fa-IR" gives "fa",
// "en_US" "en", "-x" nothing. The library writes the language into a protocol line of its own,
// so anything else, a line break above all, would travel on as a command of its own.
std::string_view languagePrefix(std::string_view lang);

// The first kMaxTextScalars Unicode scalar values of a UTF-8 text; a shorter text stays whole.
std::string_view boundText(std::string_view text);

// True when the UTF-8 text is empty or consists only of code points with the Unicode White_Space
// property. A malformed sequence counts as something to speak.
bool isBlank(std::string_view text);

} // namespace velmo::speech
