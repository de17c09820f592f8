#pragma once

// The shell's own pages, shown in the window instead of WebKit's technical error pages: when the
// panel cannot be reached, and when its page keeps stopping. Persian first, then English. They
// are loaded as documents without an origin of their own, so they can call nothing, and their
// buttons are plain links to the address that failed.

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

// One language's part of a notice: its language tag and writing direction, and what it says.
struct NoticePart {
    std::string_view lang;
    std::string_view dir;
    std::string_view title;
    std::string_view body;
    std::string_view button;
};

struct NoticeTexts {
    // The name a test or a page's script tells the notice by.
    std::string_view kind;
    NoticePart persian;
    NoticePart english;
};

// Every page notice, in the order of the enum.
inline constexpr Notice kNotices[] = {Notice::Unreachable, Notice::Stopped,
                                      Notice::OutsideUnreachable};

const NoticeTexts& noticeTexts(Notice notice);

// The notice as a whole HTML document, its buttons leading to `buttonAddress`. The Persian
// button takes the keyboard focus when it appears, so that a screen reader announces the notice
// and Enter does its one action.
std::string noticePage(Notice notice, std::string_view buttonAddress);

// The texts of the notice the window lays over a page that has stopped answering. It is drawn by
// the window itself, since the frozen page can show nothing new.
struct HangPart {
    std::string_view lang;
    std::string_view title;
    std::string_view body;
    std::string_view wait;
    std::string_view reload;
};
// clang-format measures Persian text in bytes, not in columns, and breaks it anew on every run.
// clang-format off
inline constexpr HangPart kHangPersian{
    "fa",
    "صفحه پاسخ نمی‌دهد",
    "پنل چند ثانیه است که پاسخ نمی‌دهد. می‌توانید صبر کنید یا آن را دوباره بارگذاری کنید.",
    "صبر کن",
    "بارگذاری دوباره"};
// clang-format on
inline constexpr HangPart kHangEnglish{
    "en", "The page is not responding",
    "The panel has not answered for a few seconds. You can wait for it or load it again.", "Wait",
    "Reload"};

// A name in both languages. A screen reader reads a separator between the two halves aloud
// ("middle dot"), so an accessible name joins them with a space alone.
struct Bilingual {
    std::string_view persian;
    std::string_view english;
    std::string joined() const {
        std::string out(persian);
        out += ' ';
        out += english;
        return out;
    }
};

// The find bar: its entry's name, shown in the empty entry too; its close button; and what it
// says when the page has no match.
inline constexpr Bilingual kFindInPage{"جستجو در صفحه", "Find in page"};
inline constexpr Bilingual kFindClose{"بستن جستجو", "Close find"};
inline constexpr Bilingual kFindNoMatch{"پیدا نشد", "No match"};

} // namespace velmo::shell::core
