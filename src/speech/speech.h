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

#include <chrono>
#include <cstdint>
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
// A speak's error when the server has not taken its text within the answer limit.
inline constexpr std::string_view kNoAnswerError = "speech server does not answer";
// A speak's error when the server is there but turns the text down.
inline constexpr std::string_view kRefusedError = "speech server refused the text";
// How long a speech command waits for the server before it answers without it. A frozen server
// would otherwise hold the page's promise, and every later answer to that page, for good; a
// server that is started on demand is up well within it.
inline constexpr std::chrono::milliseconds kAnswerLimit{5000};

class Link;
struct Served;

class Speech {
public:
    // `main` carries the worker's news back to the thread that calls these functions, and keeps
    // the answer limit's time; it must outlive this object.
    explicit Speech(velmo::MainThread& main, std::chrono::milliseconds answerLimit = kAnswerLimit);
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    // tts_available: whether a connection to a speech server can be opened. The first call finds
    // out (opening the connection, which later commands keep using); every later call repeats
    // that answer for the life of this object. `done` runs on the calling thread, at once when the
    // answer is known and otherwise when the connection attempt ends. An attempt that outlasts
    // the answer limit answers false without deciding: a later call waits for it anew.
    void available(std::function<void(bool)> done);

    // tts_speak: "no tts backend" when no connection can be opened, before anything else; a blank
    // text then resolves without speaking. Otherwise the program's own earlier speech is
    // cancelled and the bounded text queued with priority "text". `done` runs once, on the
    // calling thread: when the server has taken the text (resolved), turned it down, or cannot
    // be reached; when a later speak or a stop replaces the text before it was sent (resolved,
    // as speech that was cut); or, at the latest, after the answer limit with kNoAnswerError, in
    // which case the text, should the server take it later, is cancelled again.
    void speak(std::string_view text, std::optional<std::string_view> lang, float rate,
               std::function<void(velmo::Result<velmo::Ok>)> done);

    // tts_stop: cancels the program's own speech when a connection is open or being opened.
    // Never fails and never waits.
    void stop();

private:
    struct State;
    void whenConnected(std::function<void(bool)> next);
    void report(const Served& served);
    // Answers the speak numbered `id`, unless it has been answered already.
    void settle(std::uint64_t id, velmo::Result<velmo::Ok> result);

    velmo::MainThread& m_main;
    std::chrono::milliseconds m_answerLimit;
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

// The text with every line break (CR LF, LF or CR alone) made one blank. Speech Dispatcher's
// output modules read their input by lines; when a text that holds a line feed reaches a module
// in two reads, the module (0.11.4) looks for the end of its last line among bytes it has
// already used and hands stale bytes of its buffer on with the text, so the sentence is spoken
// with garbage or lost. For speech a line break is a blank anyway.
std::string oneLine(std::string_view text);

// True when the UTF-8 text is empty or consists only of code points with the Unicode White_Space
// property. A malformed sequence counts as something to speak.
bool isBlank(std::string_view text);

} // namespace velmo::speech
