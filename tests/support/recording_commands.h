#pragma once

// The router's command bodies as a test sets them: each body that runs is recorded as one line
// that names the command and the typed arguments it received, and answers as the test told it.
//
// A line is the command's name, then each argument as ` key=value` in the command table's order:
// texts quoted, with `"`, `\` and control bytes escaped (\xNN), so that two different calls never
// make the same line; an absent language as `lang=none`; the rate in the shortest form that reads
// back as the same float.
//   tts_speak text="سلام" lang="fa-IR" rate=2
//   velmo_update_begin filename="setup.deb" total=10
//   velmo_update_chunk data="AAEC"          (the base64 text of a JSON body)
//   velmo_update_chunk decoded="ABC"        (a piece that the page API decoded already)
//   tts_available, tts_stop, velmo_update_install

#include "common/app_handle.h"
#include "common/page_call.h"
#include "router/router.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::test_support {

class RecordingCommands : public router::Commands {
public:
    // What a chunk answers as the bytes received so far: this for base64 text, this plus the
    // piece's size for a decoded piece.
    static constexpr std::uint64_t kReceived = 4096;

    // The lines of the bodies that ran, in order.
    std::vector<std::string> calls;
    // The slot and application handle that the last body that takes them received.
    const update::DownloadSlot* lastSlot = nullptr;
    const AppHandle* lastApp = nullptr;

    // With a text here every body that can fail fails with it, and tts_available answers false.
    std::optional<std::string> failWith;
    // What the begin and install bodies answer with.
    std::string path = "/tmp/velmo-update/setup.deb";

    static std::string speakLine(std::string_view text, std::optional<std::string_view> lang,
                                 float rate);
    static std::string beginLine(std::string_view filename, std::uint64_t total);
    static std::string chunkLine(std::string_view data);
    static std::string decodedChunkLine(std::span<const unsigned char> piece);

    // The speech bodies answer at once, through `done`.
    void ttsAvailable(std::function<void(bool)> done) override;
    void ttsSpeak(std::string_view text, std::optional<std::string_view> lang, float rate,
                  std::function<void(Result<Ok>)> done) override;
    void ttsStop() override;
    Result<std::string> updateBegin(update::DownloadSlot& slot, std::string_view filename,
                                    std::uint64_t total) override;
    Result<std::uint64_t> updateChunk(AppHandle& app, update::DownloadSlot& slot,
                                      const router::Piece& piece) override;
    Result<std::string> updateInstall(AppHandle& app, update::DownloadSlot& slot,
                                      const Result<std::optional<std::string_view>>&) override;

private:
    void saw(update::DownloadSlot& slot, AppHandle* app = nullptr);
};

} // namespace velmo::test_support
