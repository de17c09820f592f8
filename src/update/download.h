#pragma once

// The update download: a named, announced installer file prepared in the update directory,
// then filled by base64 pieces with a progress event to the page after each.

#include "common/app_handle.h"
#include "common/names.h"
#include "common/result.h"
#include "update/download_slot.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kProgressEvent = names::kUpdateProgressEvent;
inline constexpr std::string_view kNoDownloadInProgress = "no download in progress";
inline constexpr std::string_view kFailedToWriteWholeBuffer = "failed to write whole buffer";

// velmo_update_begin: sanitises `filename`, checks its kind, prepares an empty installer file
// and records the download in `slot`. Resolves with the installer path as text.
Result<std::string> begin(DownloadSlot& slot, std::string_view filename, std::uint64_t total);

// velmo_update_chunk: decodes `data`, appends it to the installer file, counts it and emits the
// progress event through `app`. Resolves with the bytes received so far.
Result<std::uint64_t> chunk(AppHandle& app, DownloadSlot& slot, std::string_view data);

// velmo_update_chunk for a piece that arrived decoded already: the same from the append on.
Result<std::uint64_t> appendPiece(AppHandle& app, DownloadSlot& slot,
                                  std::span<const std::uint8_t> piece);

// The progress figure: -1 without a total, otherwise received/total in per cent rounded half
// away from zero, at most 100.
std::int32_t progressPercent(std::uint64_t received, std::uint64_t total);

// The progress event's body, {"received":R,"total":T,"percent":P} without blanks.
std::string progressPayload(std::uint64_t received, std::uint64_t total);

} // namespace velmo::update
