#include "shell/core/notices.h"

namespace velmo::shell::core {

namespace {

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One language's part of a notice.
struct Part {
    std::string_view lang;
    std::string_view dir;
    std::string_view title;
    std::string_view body;
    std::string_view button;
};

struct Texts {
    std::string_view kind;
    Part persian;
    Part english;
};

// clang-format measures Persian text in bytes, not in columns, and breaks it anew on every run;
// the texts keep the lines they are written in.
// clang-format off
constexpr Texts kUnreachable{
    "unreachable",
    {"fa", "rtl", "سرویس رأی‌گیری در دسترس نیست",
     "اتصال به سرویس برقرار نشد. برنامه خودش دوباره تلاش می‌کند و پنل به‌محض "
     "پاسخ سرویس نمایش داده می‌شود.",
     "همین حالا تلاش کن"},
    {"en", "ltr", "The voting service cannot be reached",
     "Velmo-voting will try again by itself and shows the panel as soon as the service answers.",
     "Try now"},
};

constexpr Texts kStopped{
    "stopped",
    {"fa", "rtl", "پنل از کار افتاد",
     "صفحهٔ پنل چند بار پشت سر هم متوقف شد، پس دیگر خودکار دوباره باز نمی‌شود.",
     "دوباره تلاش کن"},
    {"en", "ltr", "The panel stopped",
     "The panel's page stopped several times in a row, so it is not opened again by itself.",
     "Try again"},
};

constexpr Texts kOutsideUnreachable{
    "outside-unreachable",
    {"fa", "rtl", "این صفحه در دسترس نیست",
     "صفحه‌ای بیرون از سرویس رأی‌گیری باز نشد. برنامه آن را خودکار دوباره امتحان "
     "نمی‌کند.",
     "بازگشت به پنل"},
    {"en", "ltr", "This page cannot be reached",
     "A page outside the voting service could not be opened. Velmo-voting does not try it again "
     "by itself.",
     "Back to the panel"},
};
// clang-format on

const Texts& textsOf(Notice notice) {
    switch (notice) {
    case Notice::Unreachable:
        return kUnreachable;
    case Notice::Stopped:
        return kStopped;
    case Notice::OutsideUnreachable:
        break;
    }
    return kOutsideUnreachable;
}

void appendPart(std::string& page, const Part& part, const std::string& href) {
    page += "<section lang=\"";
    page += part.lang;
    page += "\" dir=\"";
    page += part.dir;
    page += "\">\n<h1>";
    page += part.title;
    page += "</h1>\n<p>";
    page += part.body;
    page += "</p>\n<a class=\"retry\" href=\"";
    page += href;
    page += "\">";
    page += part.button;
    page += "</a>\n</section>\n";
}

} // namespace

std::string noticePage(Notice notice, std::string_view buttonAddress) {
    const Texts& t = textsOf(notice);
    const std::string href = escaped(buttonAddress);
    std::string page;
    page += "<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"velmo-notice\" content=\"";
    page += t.kind;
    page += "\">\n<title>";
    page += t.persian.title;
    page +=
        "</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 0; min-height: 100vh; display: flex;"
        " align-items: center; justify-content: center; background: #f4f5f7; color: #1d2330; }\n"
        "main { max-width: 36em; padding: 2em; text-align: center; }\n"
        "h1 { font-size: 1.5em; margin: 0 0 .5em; }\n"
        "p { line-height: 1.6; margin: 0 0 1.2em; }\n"
        "a.retry { display: inline-block; padding: .6em 1.4em; border-radius: .4em;"
        " background: #1f5fbf; color: #fff; text-decoration: none; }\n"
        "section + section { margin-top: 2.5em; }\n"
        "</style>\n</head>\n<body>\n<main>\n";
    // Persian first: the panel's users read it first.
    appendPart(page, t.persian, href);
    appendPart(page, t.english, href);
    page += "</main>\n</body>\n</html>\n";
    return page;
}

} // namespace velmo::shell::core
