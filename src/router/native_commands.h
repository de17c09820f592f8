#pragma once

// The shell's command bodies: the speech commands and the update commands, behind the router's
// Commands interface.

#include "common/child_reaper.h"
#include "common/main_thread.h"
#include "router/router.h"
#include "speech/speech.h"
#include "update/handoff.h"
#include "update/signature.h"

#include <optional>

namespace velmo::router {

class NativeCommands final : public Commands {
public:
    // `reaper` collects the started installer; `main` carries the speech connection's answers
    // back to the thread that serves page calls. Both must outlive this. With `updateKey`, the
    // build's signing key, only installers that it signed are handed on.
    NativeCommands(ChildReaper& reaper, MainThread& main,
                   std::optional<update::PublicKey> updateKey = std::nullopt);

    void ttsAvailable(std::function<void(bool)> done) override;
    void ttsSpeak(std::string_view text, std::optional<std::string_view> lang, float rate,
                  std::function<void(Result<Ok>)> done) override;
    void ttsStop() override;
    Result<std::string> updateBegin(update::DownloadSlot& slot, std::string_view filename,
                                    std::uint64_t total) override;
    Result<std::uint64_t> updateChunk(AppHandle& app, update::DownloadSlot& slot,
                                      const Piece& piece) override;
    Result<std::string>
    updateInstall(AppHandle& app, update::DownloadSlot& slot,
                  const Result<std::optional<std::string_view>>& signature) override;

private:
    ChildReaper& m_reaper;
    update::InstallerPolicy m_installers;
    speech::Speech m_speech;
};

} // namespace velmo::router
