#pragma once

// The names that more than one layer must spell the same way: the local asset origin, the main
// window's label, the command names, the shell's built-ins, the page global, the event names and
// the messages between the web process and the UI process, with the forms in which the page API
// hands a call over and the marker of the extension's build. Configuration, router, shell,
// start-up, web process extension and the embedded page scripts all take them from here; the page
// scripts receive them when they are embedded at build time.

#include <array>
#include <cstddef>
#include <string_view>

namespace velmo::names {

// Whether `text` spells `value` in decimal, for names that the page scripts receive as text.
constexpr bool spells(std::string_view text, std::size_t value) {
    std::size_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
    }
    return !text.empty() && parsed == value;
}

// The shell serves its local content on this scheme and host: "velmo-app://localhost/index.html".
inline constexpr std::string_view kLocalScheme = "velmo-app";
inline constexpr std::string_view kLocalHost = "localhost";

// The only window label that any grant names.
inline constexpr std::string_view kMainWindowLabel = "main";

// The system's own commands.
inline constexpr std::string_view kTtsAvailable = "tts_available";
inline constexpr std::string_view kTtsSpeak = "tts_speak";
inline constexpr std::string_view kTtsStop = "tts_stop";
inline constexpr std::string_view kUpdateBegin = "velmo_update_begin";
inline constexpr std::string_view kUpdateChunk = "velmo_update_chunk";
inline constexpr std::string_view kUpdateInstall = "velmo_update_install";
inline constexpr std::array<std::string_view, 6> kNativeCommands = {
    kTtsAvailable, kTtsSpeak, kTtsStop, kUpdateBegin, kUpdateChunk, kUpdateInstall,
};

// The shell's built-in commands, keyed in the shell's own "shell:<module>|<command>" form.
inline constexpr std::string_view kEventListen = "shell:event|listen";
inline constexpr std::string_view kEventUnlisten = "shell:event|unlisten";
inline constexpr std::string_view kAppName = "shell:app|name";
inline constexpr std::string_view kAppVersion = "shell:app|version";
inline constexpr std::string_view kAppIdentifier = "shell:app|identifier";
inline constexpr std::array<std::string_view, 5> kShellBuiltIns = {
    kEventListen, kEventUnlisten, kAppName, kAppVersion, kAppIdentifier,
};

// The page global under which the shell installs its page API.
inline constexpr std::string_view kPageGlobal = "__VELMO_SHELL__";

// How many bytes of a command name a refusal quotes; a longer name is cut there. The page
// scripts receive the number as text.
inline constexpr std::size_t kQuotedNameLimit = 64;
inline constexpr std::string_view kQuotedNameLimitText = "64";
static_assert(spells(kQuotedNameLimitText, kQuotedNameLimit));

// Events the system sends to pages.
inline constexpr std::string_view kUpdateProgressEvent = "velmo://update-progress";

// How the page API hands the body of one call to the extension's send function, as text: the
// arguments' JSON text in the API's own buffer; the arguments themselves, an ArrayBuffer or a
// view of one, which the extension reads as bytes or as JSON; or the `data` of an update piece,
// decoded from base64 already. The extension turns each into a body kind of the channel below.
namespace page_api {
inline constexpr std::string_view kBodyJsonText = "j";
inline constexpr std::string_view kBodyValue = "v";
inline constexpr std::string_view kBodyPiece = "c";
static_assert(kBodyJsonText != kBodyValue && kBodyValue != kBodyPiece &&
              kBodyPiece != kBodyJsonText);
} // namespace page_api

// The page API extension carries this text, followed by its build's token and a NUL, in its data;
// the program looks for it in the file before it starts and refuses an extension of another build.
inline constexpr std::string_view kPageApiBuildMarker = "velmo-page-api-build:";

// The marker of the build `token` as the extension carries it, terminating NUL included. The
// token is a string literal, so that the whole text is fixed when the extension is compiled.
template <std::size_t N>
constexpr std::array<char, kPageApiBuildMarker.size() + N>
pageApiBuildMarker(const char (&token)[N]) {
    std::array<char, kPageApiBuildMarker.size() + N> out{};
    std::size_t at = 0;
    for (const char c : kPageApiBuildMarker)
        out[at++] = c;
    for (std::size_t i = 0; i < N; ++i)
        out[at++] = token[i];
    return out;
}
static_assert(std::string_view(pageApiBuildMarker("1.0.0-ab").data(),
                               pageApiBuildMarker("1.0.0-ab").size()) ==
              std::string_view("velmo-page-api-build:1.0.0-ab\0", 30));

// The messages between the web-process extension and the UI process. Each has its GVariant type
// and the format strings that build and read it; the static assertions below keep them together.
namespace channel {

// Page to UI: one command call (command name as bytes, captured page address, the calling
// document's own origin, body kind, body bytes). The name travels as bytes because a page may
// put a NUL in it, and a name cut short at that NUL could pass for another command.
inline constexpr char kInvoke[] = "velmo.invoke";
inline constexpr char kInvokeType[] = "(ayssyay)";
inline constexpr char kInvokeBuild[] = "(@ayssy@ay)";
inline constexpr char kInvokeRead[] = "(@ay&s&sy@ay)";
// Body kinds: JSON text; raw bytes that the page passed as a Uint8Array or ArrayBuffer; the
// `data` argument of an update piece that the page API decoded from base64 already; or such a
// piece in a sealed memory file, the message's one file, with its length as the body.
inline constexpr unsigned char kBodyJson = 'j';
inline constexpr unsigned char kBodyBytes = 'b';
inline constexpr unsigned char kBodyPiece = 'c';
inline constexpr unsigned char kBodySealedPiece = 'm';

// UI to page: the answer to one call (resolved?, JSON text of the result or of the error).
inline constexpr char kReply[] = "velmo.reply";
inline constexpr char kReplyType[] = "(bs)";
inline constexpr char kReplyBuild[] = "(bs)";
inline constexpr char kReplyRead[] = "(b&s)";

// UI to page: an event for the listeners of the current document (event name, JSON payload).
inline constexpr char kEvent[] = "velmo.event";
inline constexpr char kEventType[] = "(ss)";
inline constexpr char kEventBuild[] = "(ss)";
inline constexpr char kEventRead[] = "(&s&s)";

// UI to page, every second while the page shows a document: a question with no parameters that
// the extension answers at once with an empty message of the same name. A web process whose main
// thread is stuck answers none.
inline constexpr char kPing[] = "velmo.ping";

// UI to every web process when it starts: the hosts the permission lists are built from
// (panel host, service domain).
inline constexpr char kExtensionSettingsType[] = "(ss)";
inline constexpr char kExtensionSettingsBuild[] = "(ss)";
inline constexpr char kExtensionSettingsRead[] = "(&s&s)";

// Whether a GVariant format string describes `type`: its '@' (a ready value) and '&' (a borrowed
// string) markers change how a value is passed, not what it is.
constexpr bool describes(std::string_view format, std::string_view type) {
    std::size_t t = 0;
    for (const char c : format) {
        if (c == '@' || c == '&')
            continue;
        if (t >= type.size() || type[t] != c)
            return false;
        ++t;
    }
    return t == type.size();
}

static_assert(describes(kInvokeBuild, kInvokeType) && describes(kInvokeRead, kInvokeType));
static_assert(describes(kReplyBuild, kReplyType) && describes(kReplyRead, kReplyType));
static_assert(describes(kEventBuild, kEventType) && describes(kEventRead, kEventType));
static_assert(describes(kExtensionSettingsBuild, kExtensionSettingsType) &&
              describes(kExtensionSettingsRead, kExtensionSettingsType));

} // namespace channel

// Whether the dispatch table `table` serves exactly the commands of `list`, in its order: a name
// granted but never served, or served but granted nowhere, would be a silent hole either way.
template <typename Table, typename Row, std::size_t N>
constexpr bool servesExactly(const Table& table, std::string_view Row::*name,
                             const std::array<std::string_view, N>& list) {
    if (table.size() != N)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].*name != list[i])
            return false;
    return true;
}

// The placeholders that embedded page scripts use for these names, filled in at build time.
struct Placeholder {
    std::string_view key;
    std::string_view value;
};
inline constexpr std::array<Placeholder, 15> kScriptPlaceholders = {{
    {"QUOTED_NAME_LIMIT", kQuotedNameLimitText},
    {"PAGE_GLOBAL", kPageGlobal},
    {"EVENT_LISTEN", kEventListen},
    {"EVENT_UNLISTEN", kEventUnlisten},
    {"TTS_AVAILABLE", kTtsAvailable},
    {"TTS_SPEAK", kTtsSpeak},
    {"TTS_STOP", kTtsStop},
    {"UPDATE_BEGIN", kUpdateBegin},
    {"UPDATE_CHUNK", kUpdateChunk},
    {"UPDATE_INSTALL", kUpdateInstall},
    {"UPDATE_PROGRESS_EVENT", kUpdateProgressEvent},
    {"LOCAL_SCHEME", kLocalScheme},
    {"BODY_JSON_TEXT", page_api::kBodyJsonText},
    {"BODY_VALUE", page_api::kBodyValue},
    {"BODY_PIECE", page_api::kBodyPiece},
}};

} // namespace velmo::names
