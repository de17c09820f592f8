#include "router/native_commands.h"

#include "update/download.h"
#include "update/handoff.h"

namespace velmo::router {

NativeCommands::NativeCommands(ChildReaper& reaper, MainThread& main,
                               std::optional<update::PublicKey> updateKey)
    : m_reaper(reaper), m_installers(std::move(updateKey)), m_speech(main) {}

void NativeCommands::ttsAvailable(const PageCall&, std::function<void(bool)> done) {
    m_speech.available(std::move(done));
}

void NativeCommands::ttsSpeak(const PageCall&, std::string_view text,
                              std::optional<std::string_view> lang, float rate,
                              std::function<void(Result<Ok>)> done) {
    m_speech.speak(text, lang, rate, std::move(done));
}

void NativeCommands::ttsStop(const PageCall&) {
    m_speech.stop();
}

Result<std::string> NativeCommands::updateBegin(const PageCall&, update::DownloadSlot& slot,
                                                std::string_view filename, std::uint64_t total) {
    return update::begin(slot, filename, total);
}

Result<std::uint64_t> NativeCommands::updateChunk(const PageCall&, AppHandle& app,
                                                  update::DownloadSlot& slot,
                                                  std::string_view data) {
    return update::chunk(app, slot, data);
}

Result<std::uint64_t> NativeCommands::updateChunkDecoded(const PageCall&, AppHandle& app,
                                                         update::DownloadSlot& slot,
                                                         std::span<const unsigned char> piece) {
    return update::appendPiece(app, slot, piece);
}

Result<std::string>
NativeCommands::updateInstall(const PageCall&, AppHandle& app, update::DownloadSlot& slot,
                              const Result<std::optional<std::string_view>>& signature) {
    return update::install(app, slot, m_reaper, m_installers, signature);
}

} // namespace velmo::router
