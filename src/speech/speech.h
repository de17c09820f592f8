#pragma once

// The native speech commands: probing for Speech Dispatcher's command-line client, speaking a
// text with a language and a rate, and cancelling speech. All speech goes through the client
// program started by name through the search path; no speech library is linked.

#include "common/child_reaper.h"
#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::speech {

// The name of the speech client, as the probe answers it and as every start looks it up.
inline constexpr std::string_view kClientName = "spd-say";
// The most Unicode scalar values of a text that are handed to the client.
inline constexpr std::size_t kMaxTextScalars = 400;
// The command's own error when no speech client can be found.
inline constexpr std::string_view kNoBackendError = "no tts backend";

class Speech {
public:
    // The speaking client is handed to `reaper.adopt(pid)` and never waited for here, so that a
    // long utterance does not hold the caller's event loop.
    explicit Speech(velmo::ChildReaper& reaper);

    // tts_available: the first call probes for the client; every later call repeats that answer
    // for the life of this object, even if the client has been installed or removed since. The
    // program keeps one object for the whole process.
    bool available();

    // tts_speak: probes, bounds the text, cancels speech in progress (with the same bounded wait
    // as stop) and starts the speaking client without waiting for it. A blank text resolves
    // without starting anything.
    velmo::Result<velmo::Ok> speak(std::string_view text, std::optional<std::string_view> lang,
                                   float rate);

    // tts_stop: probes and, when the client is there, runs its cancel option and waits for it,
    // for a few seconds at most (a cancel stuck on an unanswering speech server is ended then).
    // Never fails.
    void stop();

private:
    velmo::ChildReaper& m_reaper;
    bool m_probed = false;
    bool m_available = false;
};

// Pure helpers, exposed for tests.

// The client's rate option for a speech rate where 1.0 is normal speed: clamped to 0.1..2.0,
// then (rate - 1) * 100 in single precision, rounded to the nearest integer with halves away from
// zero, written in decimal. NaN counts as normal speed and gives "0".
std::string clientRate(float rate);

// The ASCII letters at the start of `lang`, up to the first other character: "fa-IR" gives "fa",
// "en_US" "en", "-x" nothing. Anything else that reached the client, a line break above all,
// would travel on to the user's speech server as a command line of its own.
std::string_view languagePrefix(std::string_view lang);

// The first kMaxTextScalars Unicode scalar values of a UTF-8 text; a shorter text stays whole.
std::string_view boundText(std::string_view text);

// True when the UTF-8 text is empty or consists only of code points with the Unicode White_Space
// property. A malformed sequence counts as something to speak.
bool isBlank(std::string_view text);

// The speaking client's argument vector, without the program name: "-r", the client rate, then
// "-l" and the language prefix when a language was given (even an empty one), then "--" so that a
// text beginning with '-' is never read as an option, then the text as given.
std::vector<std::string> speakArguments(std::string_view boundedText,
                                        std::optional<std::string_view> lang, float rate);

} // namespace velmo::speech
