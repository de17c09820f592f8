#pragma once

// The pure decisions of start-up: which address the main window loads and with what settings.

#include "common/names.h"
#include "common/result.h"

#include <string>
#include <string_view>
#include <variant>

namespace velmo::startup {

inline constexpr std::string_view kMainWindowLabel = names::kMainWindowLabel;
// U+0631 U+0623 U+06CC U+200C U+06AF U+06CC U+0631 U+06CC, spelled as bytes so that the
// zero-width non-joiner cannot be lost by an editor.
inline constexpr std::string_view kMainWindowTitle =
    "\xD8\xB1\xD8\xA3\xDB\x8C\xE2\x80\x8C\xDA\xAF\xDB\x8C\xD8\xB1\xDB\x8C";
inline constexpr std::string_view kLocalPage = "index.html";
inline constexpr int kInnerWidth = 1280;
inline constexpr int kInnerHeight = 800;
inline constexpr int kMinInnerWidth = 480;
inline constexpr int kMinInnerHeight = 360;

struct ExternalPage {
    std::string href;
};
struct AppRelativePage {
    std::string path;
};
using MainAddress = std::variant<ExternalPage, AppRelativePage>;

// The main window's address from the panel address. An address whose first four bytes are
// "http" must parse as an absolute URL; the failure text is "invalid VELMO_PANEL_URL: " and
// the parser's failure kind. Any other value means the local page.
Result<MainAddress> mainWindowAddress(std::string_view panelUrl);

} // namespace velmo::startup
