#pragma once

// The shell's own pages, shown in the window instead of WebKit's technical error pages: when the
// panel cannot be reached, and when its page keeps stopping. Persian first, then English. They
// are loaded as documents without an origin of their own, so they can call nothing, and their one
// button is a plain link to the address that failed.

#include <string>
#include <string_view>

namespace velmo::shell::core {

enum class Notice {
    // The service cannot be reached; the window tries again by itself.
    Unreachable,
    // The panel's page stopped several times in a row; the window waits for the user.
    Stopped,
    // A page outside the service could not be reached; the window leaves it and offers the way
    // back to the panel, but never tries the outside address again by itself.
    OutsideUnreachable,
};

// The notice as a whole HTML document, its button leading to `buttonAddress`.
std::string noticePage(Notice notice, std::string_view buttonAddress);

// The texts of the notice the window lays over a page that has stopped answering. It is drawn by
// the window itself, since the frozen page can show nothing new.
struct HangTexts {
    std::string_view title;
    std::string_view body;
};
// clang-format measures Persian text in bytes, not in columns, and breaks it anew on every run.
// clang-format off
inline constexpr HangTexts kHangPersian{
    "صفحه پاسخ نمی‌دهد",
    "پنل چند ثانیه است که پاسخ نمی‌دهد. می‌توانید صبر کنید یا آن را دوباره بارگذاری کنید."};
// clang-format on
inline constexpr HangTexts kHangEnglish{
    "The page is not responding",
    "The panel has not answered for a few seconds. You can wait for it or load it again."};
inline constexpr std::string_view kHangWait = "صبر کن · Wait";
inline constexpr std::string_view kHangReload = "بارگذاری دوباره · Reload";

// The name of the window's find bar, shown in its empty entry and read out by a screen reader.
inline constexpr std::string_view kFindInPage = "جستجو در صفحه · Find in page";

} // namespace velmo::shell::core
