#pragma once

// The keys and mouse buttons a desktop user expects of a browser window, and what each does.
// Most keys are the window's only when the page left them alone, so that a page that handles a
// key itself keeps it.

#include <optional>
#include <string_view>

namespace velmo::shell::core {

enum class WindowCommand {
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Reload,
    ReloadBypassingCache,
    Back,
    Forward,
    Find,
    FindNext,
    FindPrevious,
    CloseFind,
    Print,
    ToggleFullScreen,
};

// A key as the window sees it: its name in the X keysym vocabulary ("r", "F5", "plus",
// "KP_Add", "Left"), letters in lower case and taken from a Latin layout where the user types
// with another, and the modifiers that were held.
struct KeyPress {
    std::string_view name;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// When the window looks at a key: before the page sees it, or after the page has left it alone.
// WebKit scrolls with every arrow key, with Alt held or not, and so never leaves one alone: the
// history keys on the arrows are the window's first, as in browsers.
enum class KeyTurn { BeforePage, AfterPage };

std::optional<WindowCommand> commandForKey(const KeyPress& key, KeyTurn turn);

// The mouse's own back and forward buttons, by their X button number.
std::optional<WindowCommand> commandForButton(unsigned button);

} // namespace velmo::shell::core
