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

// clang-format measures Persian text in bytes, not in columns, and breaks it anew on every run;
// the texts keep the lines they are written in.
// clang-format off
constexpr NoticeTexts kUnreachable{
    "unreachable",
    {"fa", "rtl", "سرویس رأی‌گیری در دسترس نیست",
     "اتصال به سرویس برقرار نشد. برنامه خودش دوباره تلاش می‌کند و پنل به‌محض "
     "پاسخ سرویس نمایش داده می‌شود.",
     "همین حالا تلاش کن"},
    {"en", "ltr", "The voting service cannot be reached",
     "Velmo-voting will try again by itself and shows the panel as soon as the service answers.",
     "Try now"},
};

constexpr NoticeTexts kStopped{
    "stopped",
    {"fa", "rtl", "پنل از کار افتاد",
     "صفحهٔ پنل چند بار پشت سر هم متوقف شد، پس دیگر خودکار دوباره باز نمی‌شود.",
     "دوباره تلاش کن"},
    {"en", "ltr", "The panel stopped",
     "The panel's page stopped several times in a row, so it is not opened again by itself.",
     "Try again"},
};

constexpr NoticeTexts kOutsideUnreachable{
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

} // namespace

const NoticeTexts& noticeTexts(Notice notice) {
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

namespace {

// The focus script of a notice. The notice's first button takes the focus as the notice
// appears: a screen reader speaks what takes the focus (a live region or an alert inserted into
// the page is not announced), and Enter then does the notice's action. A web process joins the
// accessibility bus a while after it starts, and a focus taken before that is never told: after
// the previous web process ended, the notice is often faster. So while the user has done nothing,
// the button takes the focus again twice, a second and three seconds on; a reader that heard it
// the first time says nothing when the same button takes the focus again. Tab and Shift+Tab go
// round the buttons, where a page's last Tab would otherwise stop on nothing.
constexpr std::string_view kFocusScript = R"js(
(() => {
  const stops = [...document.querySelectorAll('a.retry')];
  let touched = false;
  const focusAgain = () => {
    if (touched || document.activeElement !== stops[0]) return;
    stops[0].blur();
    stops[0].focus();
  };
  stops[0].focus();
  setTimeout(focusAgain, 1000);
  setTimeout(focusAgain, 3000);
  for (const kind of ['pointerdown', 'keydown']) {
    document.addEventListener(kind, () => { touched = true; }, true);
  }
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const at = stops.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : -1)
                                : (at < 0 || at === stops.length - 1 ? 0 : -1);
    if (next >= 0) {
      event.preventDefault();
      stops[next].focus();
    }
  });
})();
)js";

void appendPart(std::string& page, const NoticePart& part, const std::string& href,
                std::string_view describedBy) {
    // Each part names its language, so that a reader speaks it in its own voice. The button is
    // described by the notice's titles and reasons in both languages, its own first, which a reader
    // speaks with the button as it takes the focus: WebKit's accessible for the dialog around it is
    // not read as the focus enters it.
    const std::string lang(part.lang);
    page += "<section lang=\"" + lang + "\" dir=\"";
    page += part.dir;
    page += "\">\n<h1 id=\"title-" + lang + "\">";
    page += part.title;
    page += "</h1>\n<p id=\"body-" + lang + "\">";
    page += part.body;
    page += "</p>\n<a class=\"retry\" id=\"action-" + lang + "\" href=\"";
    page += href;
    page += "\" aria-describedby=\"";
    page += describedBy;
    page += "\">";
    page += part.button;
    page += "</a>\n</section>\n";
}

} // namespace

std::string noticePage(Notice notice, std::string_view buttonAddress) {
    const NoticeTexts& t = noticeTexts(notice);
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
        "a.retry:focus { outline: 3px solid #1d2330; outline-offset: 3px; }\n"
        "section + section { margin-top: 2.5em; }\n"
        "</style>\n</head>\n<body>\n"
        // An alert dialog named by its titles: a reader says what the notice is as the focus
        // enters it.
        "<main role=\"alertdialog\" aria-labelledby=\"title-fa title-en\">\n";
    // Persian first: the panel's users read it first.
    // Each button is described in its own language first.
    appendPart(page, t.persian, href, "title-fa body-fa title-en body-en");
    appendPart(page, t.english, href, "title-en body-en title-fa body-fa");
    page += "</main>\n<script>";
    page += kFocusScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

} // namespace velmo::shell::core
