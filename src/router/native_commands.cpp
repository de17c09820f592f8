#include "router/native_commands.h"

#include "update/download.h"
#include "update/handoff.h"

namespace velmo::router {

NativeCommands::NativeCommands(ChildReaper& reaper, MainThread& main,
                               std::optional<update::PublicKey> updateKey)
    : m_reaper(reaper), m_installers(std::move(updateKey)), m_speech(main) {}

void NativeCommands::ttsAvailable(std::function<void(bool)> done) {
    m_speech.available(std::move(done));
}

void NativeCommands::ttsSpeak(std::string_view text, std::optional<std::string_view> lang,
                              float rate, std::function<void(Result<Ok>)> done) {
    m_speech.speak(text, lang, rate, std::move(done));
}

void NativeCommands::ttsStop() {
    m_speech.stop();
}

Result<std::string> NativeCommands::updateBegin(update::DownloadSlot& slot,
                                                std::string_view filename, std::uint64_t total) {
    return update::begin(slot, filename, total);
}

Result<std::uint64_t> NativeCommands::updateChunk(AppHandle& app, update::DownloadSlot& slot,
                                                  const Piece& piece) {
    if (const auto* decoded = std::get_if<std::span<const unsigned char>>(&piece)) {
        return update::appendPiece(app, slot, *decoded);
    }
    return update::chunk(app, slot, std::get<std::string_view>(piece));
}

Result<std::string>
NativeCommands::updateInstall(AppHandle& app, update::DownloadSlot& slot,
                              const Result<std::optional<std::string_view>>& signature) {
    return update::install(app, slot, m_reaper, m_installers, signature);
}

} // namespace velmo::router
