#include "shell/core/window_keys.h"

#include <algorithm>
#include <array>

namespace velmo::shell::core {

namespace {

// Whether a modifier must be held, must not be, or does not matter. Shift does not matter for
// keys that some layouts reach only with it held ("plus" is Shift+"=" on many).
enum class Held { No, Yes, Either };

bool matches(Held wanted, bool held) {
    return wanted == Held::Either || (wanted == Held::Yes) == held;
}

struct Binding {
    std::string_view name;
    Held ctrl;
    Held shift;
    Held alt;
    WindowCommand command;
    KeyTurn turn = KeyTurn::AfterPage;
};

using enum WindowCommand;
constexpr Held N = Held::No;
constexpr Held Y = Held::Yes;
constexpr Held E = Held::Either;

constexpr std::array kBindings = std::to_array<Binding>({
    {"plus", Y, E, N, ZoomIn},
    {"equal", Y, E, N, ZoomIn},
    {"KP_Add", Y, E, N, ZoomIn},
    {"minus", Y, E, N, ZoomOut},
    {"underscore", Y, E, N, ZoomOut},
    {"KP_Subtract", Y, E, N, ZoomOut},
    {"0", Y, N, N, ZoomReset},
    {"KP_0", Y, N, N, ZoomReset},
    {"KP_Insert", Y, N, N, ZoomReset},
    {"F5", N, N, N, Reload},
    {"r", Y, N, N, Reload},
    {"F5", Y, N, N, ReloadBypassingCache},
    {"F5", N, Y, N, ReloadBypassingCache},
    {"r", Y, Y, N, ReloadBypassingCache},
    {"Left", N, N, Y, Back, KeyTurn::BeforePage},
    {"Right", N, N, Y, Forward, KeyTurn::BeforePage},
    {"f", Y, N, N, Find},
    {"F3", N, N, N, FindNext},
    {"g", Y, N, N, FindNext},
    {"F3", N, Y, N, FindPrevious},
    {"g", Y, Y, N, FindPrevious},
    {"Escape", N, N, N, CloseFind},
    {"p", Y, N, N, Print},
    {"F11", N, N, N, ToggleFullScreen},
});

} // namespace

std::optional<WindowCommand> commandForKey(const KeyPress& key, KeyTurn turn) {
    const auto found = std::find_if(kBindings.begin(), kBindings.end(), [&](const Binding& b) {
        return b.turn == turn && b.name == key.name && matches(b.ctrl, key.ctrl) &&
               matches(b.shift, key.shift) && matches(b.alt, key.alt);
    });
    if (found == kBindings.end()) {
        return std::nullopt;
    }
    return found->command;
}

std::optional<WindowCommand> commandForButton(unsigned button) {
    // Buttons 8 and 9 are the side buttons that browsers take for back and forward.
    switch (button) {
    case 8:
        return Back;
    case 9:
        return Forward;
    default:
        return std::nullopt;
    }
}

} // namespace velmo::shell::core
