/*
 * Turns each command call into a text line and answers it from the test's settings. The static
 * line builders are shared by the bodies and by tests, so an expected line and a recorded one are
 * formatted by the same code. A body records its call before it looks at failWith, so a call that
 * fails still appears in the list.
 */
#include "tests/support/recording_commands.h"

#include "common/names.h"

#include <charconv>

namespace velmo::test_support {

namespace {

// Going through unsigned char keeps UTF-8 bytes from 0x80 up, negative where char is signed, from
// passing as control bytes. A control byte is written as two hex digits: 0x1f gives 1 and 15,
// hence \x1f.
std::string quoted(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text + '"';
}

std::string shortest(float value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

} // namespace

std::string RecordingCommands::speakLine(std::string_view text,
                                         std::optional<std::string_view> lang, float rate) {
    return std::string(names::kTtsSpeak) + " text=" + quoted(text) +
           " lang=" + (lang ? quoted(*lang) : "none") + " rate=" + shortest(rate);
}

std::string RecordingCommands::beginLine(std::string_view filename, std::uint64_t total) {
    return std::string(names::kUpdateBegin) + " filename=" + quoted(filename) +
           " total=" + std::to_string(total);
}

std::string RecordingCommands::chunkLine(std::string_view data) {
    return std::string(names::kUpdateChunk) + " data=" + quoted(data);
}

std::string RecordingCommands::decodedChunkLine(std::span<const unsigned char> piece) {
    return std::string(names::kUpdateChunk) +
           " decoded=" + quoted({reinterpret_cast<const char*>(piece.data()), piece.size()});
}

// A body without an application handle passes null, which leaves lastApp as an earlier call set
// it.
void RecordingCommands::saw(update::DownloadSlot& slot, AppHandle* app) {
    lastSlot = &slot;
    if (app)
        lastApp = app;
}

void RecordingCommands::ttsAvailable(std::function<void(bool)> done) {
    calls.emplace_back(names::kTtsAvailable);
    // The test is whether failWith holds a text at all, so even an empty one answers false.
    done(!failWith);
}

void RecordingCommands::ttsSpeak(std::string_view text, std::optional<std::string_view> lang,
                                 float rate, std::function<void(Result<Ok>)> done) {
    calls.push_back(speakLine(text, lang, rate));
    if (failWith)
        done(fail(*failWith));
    else
        done(Ok{});
}

void RecordingCommands::ttsStop() {
    calls.emplace_back(names::kTtsStop);
}

Result<std::string> RecordingCommands::updateBegin(update::DownloadSlot& slot,
                                                   std::string_view filename, std::uint64_t total) {
    saw(slot);
    calls.push_back(beginLine(filename, total));
    if (failWith)
        return fail(*failWith);
    return path;
}

Result<std::uint64_t> RecordingCommands::updateChunk(AppHandle& app, update::DownloadSlot& slot,
                                                     const router::Piece& piece) {
    saw(slot, &app);
    // Null here means the piece holds base64 text, which makes the std::get below valid.
    const auto* decoded = std::get_if<std::span<const unsigned char>>(&piece);
    calls.push_back(decoded ? decodedChunkLine(*decoded)
                            : chunkLine(std::get<std::string_view>(piece)));
    if (failWith)
        return fail(*failWith);
    // A decoded piece of 3 bytes answers 4099, base64 text 4096; nothing accumulates between
    // calls.
    return kReceived + (decoded ? decoded->size() : 0);
}

// The last argument is left unnamed and out of the record, so the line is the command's name
// alone.
Result<std::string>
RecordingCommands::updateInstall(AppHandle& app, update::DownloadSlot& slot,
                                 const Result<std::optional<std::string_view>>&) {
    saw(slot, &app);
    calls.emplace_back(names::kUpdateInstall);
    if (failWith)
        return fail(*failWith);
    return path;
}

} // namespace velmo::test_support
