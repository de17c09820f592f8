#include "speech/speech.h"

#include "common/os_error.h"
#include "common/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmo::speech {

namespace {

constexpr float kMinRate = 0.1f;
constexpr float kMaxRate = 2.0f;
// Starting the speech server on first use took about 0.7 s here; the limit leaves room for slow
// machines while keeping a stuck server from freezing the window.
constexpr std::chrono::milliseconds kCancelWaitLimit{3000};

// Asks `which` whether the client is on the search path. Nothing is kept: the answer may change
// between calls when the client is installed or removed.
bool clientFound() {
    auto which =
        process::start({"which", {std::string(kClientName)}, process::Streams::QuietOutput});
    return which && process::waitForSuccess(*which);
}

// Cancels all speech the client has queued. Its start failure and exit status do not matter: a
// speech that cannot be cancelled must not keep a new one from being spoken.
//
// The wait is bounded because it holds the window's event loop: a speech server that has lost
// its audio output was seen to keep "spd-say -C" waiting for as long as it ran. A cancel that
// takes longer than any sound server start-up is killed, and the speech goes on.
void cancelSpeech() {
    auto cancel = process::start({std::string(kClientName), {"-C"}, process::Streams::Inherit});
    if (cancel)
        (void)process::waitOrKill(*cancel, kCancelWaitLimit);
}

} // namespace

Speech::Speech(velmo::ChildReaper& reaper) : m_reaper(reaper) {}

bool Speech::available() {
    if (!m_probed) {
        m_available = clientFound();
        m_probed = true;
    }
    return m_available;
}

velmo::Result<velmo::Ok> Speech::speak(std::string_view text, std::optional<std::string_view> lang,
                                       float rate) {
    if (!clientFound())
        return velmo::fail(std::string(kNoBackendError));
    std::string_view bounded = boundText(text);
    if (isBlank(bounded))
        return velmo::Ok{};
    cancelSpeech();
    auto speaker = process::start({std::string(kClientName), speakArguments(bounded, lang, rate),
                                   process::Streams::QuietOutput});
    if (!speaker)
        return velmo::fail(velmo::osErrorText(speaker.error()));
    m_reaper.adopt(*speaker);
    return velmo::Ok{};
}

void Speech::stop() {
    if (clientFound())
        cancelSpeech();
}

std::string clientRate(float rate) {
    // NaN compares false with everything and would pass a clamp unchanged; normal speed is the
    // least surprising reading of a rate that is no number.
    if (std::isnan(rate))
        rate = 1.0f;
    const float clamped = std::clamp(rate, kMinRate, kMaxRate);
    // Kept in single precision on purpose: 1.004 and 1.006 land on either side of a half only
    // there, and the client's integer steps follow that arithmetic.
    const float scaled = (clamped - 1.0f) * 100.0f;
    return std::to_string(std::lround(scaled));
}

std::string_view languagePrefix(std::string_view lang) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return lang.substr(0, static_cast<std::size_t>(
                              std::find_if_not(lang.begin(), lang.end(), letter) - lang.begin()));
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

std::vector<std::string> speakArguments(std::string_view boundedText,
                                        std::optional<std::string_view> lang, float rate) {
    std::vector<std::string> args{"-r", clientRate(rate)};
    if (lang) {
        args.emplace_back("-l");
        args.emplace_back(languagePrefix(*lang));
    }
    args.emplace_back("--");
    args.emplace_back(boundedText);
    return args;
}

} // namespace velmo::speech
