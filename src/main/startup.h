#pragma once

// The pure decisions of start-up: which address the main window loads and with what settings.

#include "common/names.h"
#include "common/result.h"
#include "config/identity.h"

#include <string>
#include <string_view>
#include <variant>

namespace velmo::startup {

inline constexpr std::string_view kMainWindowLabel = names::kMainWindowLabel;
// U+0631 U+0623 U+06CC U+200C U+06AF U+06CC U+0631 U+06CC, from the identity that the desktop
// entry shows too.
inline constexpr std::string_view kMainWindowTitle = config::kMainWindowTitle;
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
