// The window's own rules: zoom steps and the wheel, the keys and buttons, and where a page's
// request for a new window goes.

#include "case_names.h"
#include "shell/core/context_menu.h"
#include "shell/core/new_window.h"
#include "shell/core/window_keys.h"
#include "shell/core/zoom.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace velmo::shell::core {
namespace {

using testing::NamedBy;

// Each row holds a starting zoom, then the result of zooming in and of zooming out. At an end the
// zoom stays put: 30 zoomed out is still 30. A value outside the table is pulled to the nearest
// end whichever way was asked for, so 10 gives 30 even when zooming out.
TEST(ZoomSteps, MoveOneStepAndStopAtTheEnds) {
    struct Case {
        int from, in, out;
    };
    const Case cases[] = {
        {100, 110, 90},
        {30, 50, 30},
        {300, 300, 250},
        {67, 80, 50},
        // A zoom between the steps (from an earlier version, or a smooth wheel) moves to the
        // nearest step on the side asked for, never past it.
        {105, 110, 100},
        {10, 30, 30},
        {1000, 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(zoomIn(c.from), c.in);
        EXPECT_EQ(zoomOut(c.from), c.out);
    }
}

// Walks the whole table through zoomIn and zoomOut and compares the walk with kZoomSteps, so a
// step that is skipped, repeated or out of order fails here even if the table above has no row for
// it.
TEST(ZoomSteps, EveryStepIsReachedFromTheDefaultBothWays) {
    std::vector<int> up{kDefaultZoom}, down{kDefaultZoom};
    // The loop ends only once zoomIn returns the last step, so kDefaultZoom must lie at or below
    // that step and each call must move on.
    while (up.back() != kZoomSteps.back())
        up.push_back(zoomIn(up.back()));
    while (down.back() != kZoomSteps.front())
        down.push_back(zoomOut(down.back()));
    // The downward walk is reversed to run from the lowest step up to the default. The upward walk
    // begins with the default as well, so its first element is left out to keep the default from
    // appearing twice.
    std::vector<int> all(down.rbegin(), down.rend());
    all.insert(all.end(), up.begin() + 1, up.end());
    EXPECT_EQ(all, std::vector<int>(kZoomSteps.begin(), kZoomSteps.end()));
}

struct SettingsCase {
    const char* name;
    std::string_view text;
    int zoom;
};

// An empty fixture is enough: it only ties the suite name to the parameter type that GetParam()
// returns.
class ZoomSettingsText : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ZoomSettingsText, GivesTheKeptStepOrTheDefault) {
    EXPECT_EQ(parseZoomSettings(GetParam().text), GetParam().zoom);
}

// A value counts only if the line is exactly "zoom=" followed by the digits of a known step, ended
// by a newline or by the end of the text. Anything else gives the default rather than the nearest
// step, so 5000 does not become 300, and the carriage return in "150\r\n" spoils the value. The
// binary row passes its length of 3 because the text starts with a NUL; without the length the
// view would be empty and repeat the "empty" row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomSettingsText,
    ::testing::Values(SettingsCase{"kept step", "zoom=150\n", 150},
                      SettingsCase{"no final newline", "zoom=67", 67},
                      SettingsCase{"among unknown lines", "theme=dark\nzoom=250\nsize=3\n", 250},
                      SettingsCase{"empty", "", kDefaultZoom},
                      SettingsCase{"not a step", "zoom=111\n", kDefaultZoom},
                      SettingsCase{"below the steps", "zoom=10\n", kDefaultZoom},
                      SettingsCase{"above the steps", "zoom=5000\n", kDefaultZoom},
                      SettingsCase{"trailing text", "zoom=150%\n", kDefaultZoom},
                      SettingsCase{"sign", "zoom=+150\n", kDefaultZoom},
                      SettingsCase{"space", "zoom= 150\n", kDefaultZoom},
                      SettingsCase{"carriage return", "zoom=150\r\n", kDefaultZoom},
                      SettingsCase{"overflow", "zoom=99999999999999999999\n", kDefaultZoom},
                      SettingsCase{"no value", "zoom=\n", kDefaultZoom},
                      SettingsCase{"binary", std::string_view("\0\xff\xfe", 3), kDefaultZoom},
                      SettingsCase{"key in the middle", "xzoom=150\n", kDefaultZoom}),
    NamedBy<&SettingsCase::name>{});

// A plain test may share the name of the parameterised suite because the table's cases run under
// the prefix "Cases/". A test filter must allow for both forms to run them all.
TEST(ZoomSettingsText, WhatIsWrittenReadsBackAsTheSameStep) {
    for (const int step : kZoomSteps) {
        EXPECT_EQ(parseZoomSettings(formatZoomSettings(step)), step);
    }
    // A zoom that is not a step is never written: the next start would not accept it.
    EXPECT_EQ(formatZoomSettings(111), formatZoomSettings(kDefaultZoom));
}

// Each number in steps is what one add() call returns, not a running total. The sign flips:
// negative motion is away from the user and gives positive steps. With three strokes of -0.6 the
// sum goes to -0.6 (no step), then -1.2 (one step, -0.2 kept), then -0.8 (no step). In the change
// of direction, -0.9 is dropped, so 0.5 and 0.5 reach 1.0 and give -1; had it been kept, the sum
// would end at 0.1 with no step.
TEST(WheelZoom, NotchesAreStepsAndTouchpadMotionAddsUp) {
    struct Case {
        const char* name;
        std::vector<double> motion;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"notch away zooms in", {-1}, {1}},
        {"notch towards zooms out", {1}, {-1}},
        {"two notches at once", {-2}, {2}},
        {"small strokes add up to one step", {-0.3, -0.3, -0.3, -0.3}, {0, 0, 0, 1}},
        {"the rest is kept after a step", {-0.6, -0.6, -0.6}, {0, 1, 0}},
        // A turn back drops what was pending: it must not cancel motion the other way first.
        {"a change of direction starts anew", {-0.9, 0.5, 0.5}, {0, 0, -1}},
        {"no motion", {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pending motion lives in this object, so each case needs a new one; a remainder from
        // the row before would shift its steps.
        WheelZoom wheel;
        std::vector<int> got;
        for (const double delta : c.motion)
            got.push_back(wheel.add(delta));
        EXPECT_EQ(got, c.steps);
    }
}

// One key press offered in one turn. An empty command means that the window does nothing with the
// press in that turn.
struct KeyCase {
    const char* name;
    KeyPress key;
    KeyTurn turn;
    std::optional<WindowCommand> command;
};

class WindowKeys : public ::testing::TestWithParam<KeyCase> {};

// Each row asks about a single turn, so a key that must act in one turn and stay quiet in the
// other needs two rows, as Alt+Left and Ctrl+F have.
TEST_P(WindowKeys, GiveTheirCommandInTheirTurnOnly) {
    EXPECT_EQ(commandForKey(GetParam().key, GetParam().turn), GetParam().command);
}

using enum WindowCommand;
constexpr auto kAfter = KeyTurn::AfterPage;
constexpr auto kBefore = KeyTurn::BeforePage;
// The three flags of KeyPress are Ctrl, Shift and Alt, in that order. These helpers keep the bare
// booleans out of the table below, where a swapped pair would be hard to notice.
constexpr KeyPress ctrl(std::string_view name) {
    return {name, true, false, false};
}
constexpr KeyPress ctrlShift(std::string_view name) {
    return {name, true, true, false};
}
constexpr KeyPress plain(std::string_view name) {
    return {name, false, false, false};
}
constexpr KeyPress shift(std::string_view name) {
    return {name, false, true, false};
}
constexpr KeyPress alt(std::string_view name) {
    return {name, false, false, true};
}

// Shift is ignored for "plus" but matters elsewhere: it turns Ctrl+R into a reload past the cache,
// F3 into a search backwards, and Ctrl+P or Escape into nothing. Key names are matched by exact
// case, so "F" is not "f". A new shortcut that the page may handle itself belongs in the kAfter
// turn, with a kBefore row to show that it waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowKeys,
    ::testing::Values(KeyCase{"ctrl plus", ctrl("plus"), kAfter, ZoomIn},
                      // "plus" needs Shift on many layouts; Shift must not stop it.
                      KeyCase{"ctrl shift plus", ctrlShift("plus"), kAfter, ZoomIn},
                      KeyCase{"ctrl equal", ctrl("equal"), kAfter, ZoomIn},
                      KeyCase{"ctrl keypad plus", ctrl("KP_Add"), kAfter, ZoomIn},
                      KeyCase{"ctrl minus", ctrl("minus"), kAfter, ZoomOut},
                      KeyCase{"ctrl keypad minus", ctrl("KP_Subtract"), kAfter, ZoomOut},
                      KeyCase{"ctrl 0", ctrl("0"), kAfter, ZoomReset},
                      KeyCase{"ctrl keypad 0", ctrl("KP_0"), kAfter, ZoomReset},
                      KeyCase{"plus alone is typing", plain("plus"), kAfter, std::nullopt},
                      // Ctrl+Alt is AltGr on some layouts, which types characters.
                      KeyCase{"ctrl alt plus", KeyPress{"plus", true, false, true}, kAfter,
                              std::nullopt},
                      KeyCase{"F5", plain("F5"), kAfter, Reload},
                      KeyCase{"ctrl r", ctrl("r"), kAfter, Reload},
                      KeyCase{"ctrl shift r", ctrlShift("r"), kAfter, ReloadBypassingCache},
                      KeyCase{"shift F5", shift("F5"), kAfter, ReloadBypassingCache},
                      KeyCase{"ctrl F5", ctrl("F5"), kAfter, ReloadBypassingCache},
                      KeyCase{"r alone is typing", plain("r"), kAfter, std::nullopt},
                      KeyCase{"alt left before the page", alt("Left"), kBefore, Back},
                      KeyCase{"alt right before the page", alt("Right"), kBefore, Forward},
                      KeyCase{"alt left is not asked again", alt("Left"), kAfter, std::nullopt},
                      KeyCase{"left alone moves the caret", plain("Left"), kBefore, std::nullopt},
                      KeyCase{"ctrl f", ctrl("f"), kAfter, Find},
                      // The page has its turn first at every key but the history keys.
                      KeyCase{"ctrl f waits for the page", ctrl("f"), kBefore, std::nullopt},
                      KeyCase{"F5 waits for the page", plain("F5"), kBefore, std::nullopt},
                      KeyCase{"F3", plain("F3"), kAfter, FindNext},
                      KeyCase{"shift F3", shift("F3"), kAfter, FindPrevious},
                      KeyCase{"ctrl g", ctrl("g"), kAfter, FindNext},
                      KeyCase{"ctrl shift g", ctrlShift("g"), kAfter, FindPrevious},
                      KeyCase{"escape", plain("Escape"), kAfter, CloseFind},
                      KeyCase{"shift escape", shift("Escape"), kAfter, std::nullopt},
                      KeyCase{"ctrl p", ctrl("p"), kAfter, Print},
                      KeyCase{"ctrl shift p", ctrlShift("p"), kAfter, std::nullopt},
                      KeyCase{"F11", plain("F11"), kAfter, ToggleFullScreen},
                      KeyCase{"capital letter name", ctrl("F"), kAfter, std::nullopt},
                      KeyCase{"empty name", ctrl(""), kAfter, std::nullopt}),
    NamedBy<&KeyCase::name>{});

// Only 8 and 9 belong to the window. The numbers on both sides of them are checked too, so a
// widened range would fail.
TEST(WindowButtons, SideButtonsGoBackAndForwardOthersStayThePages) {
    EXPECT_EQ(commandForButton(8), Back);
    EXPECT_EQ(commandForButton(9), Forward);
    for (const unsigned other : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u}) {
        EXPECT_EQ(commandForButton(other), std::nullopt) << other;
    }
}

// The request holds the address's scheme, whether the user asked for the window, and whether the
// address belongs to the service, in that order.
struct NewWindowCase {
    const char* name;
    NewWindowRequest request;
    NewWindowAction action;
};

class NewWindow : public ::testing::TestWithParam<NewWindowCase> {};

// The user's request comes first: without it even a service address is ignored. After that, a
// service address stays in the main window, and an outside one goes to the browser only for http
// and https.
TEST_P(NewWindow, OpensOnlyWhatTheUserAskedForWhereItBelongs) {
    EXPECT_EQ(decideNewWindow(GetParam().request), GetParam().action);
}

using A = NewWindowAction;
// The rows for mailto, file, javascript and data are all clicked, which shows that a click alone
// does not let a scheme out. The empty scheme stands for an address that could not be parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewWindow,
    ::testing::Values(
        NewWindowCase{"outside https clicked", {"https", true, false}, A::OpenInBrowser},
        NewWindowCase{"outside http clicked", {"http", true, false}, A::OpenInBrowser},
        NewWindowCase{"service clicked", {"https", true, true}, A::OpenInMainWindow},
        NewWindowCase{"outside https unasked", {"https", false, false}, A::Ignore},
        NewWindowCase{"service unasked", {"https", false, true}, A::Ignore},
        NewWindowCase{"mailto clicked", {"mailto", true, false}, A::Ignore},
        NewWindowCase{"file clicked", {"file", true, false}, A::Ignore},
        NewWindowCase{"javascript clicked", {"javascript", true, false}, A::Ignore},
        NewWindowCase{"data clicked", {"data", true, false}, A::Ignore},
        NewWindowCase{"unparsed clicked", {"", true, false}, A::Ignore}),
    NamedBy<&NewWindowCase::name>{});

// Two rules work together: a gesture opens at most once, and opens lie at least 1000 ms apart.
// Gesture 1 is still refused at 4000 ms, when only the first rule applies. Gesture 3 is refused at
// 5499 ms, 999 ms after the open at 4500, and allowed at 5500. A refusal does not restart the
// pause: gesture 6 opens at 6600, 1100 ms after the last open though only 600 ms after a refused
// try.
TEST(OutsideOpens, OncePerGestureAndNeverWithinThePause) {
    using namespace std::chrono_literals;
    // Times are passed in, so the test never sleeps. The first step falls on the clock's zero
    // point and must still open, so a zero time stamp must not be taken for a recent open.
    const OutsideOpens::Clock::time_point start{};
    struct Step {
        std::uint64_t gesture;
        std::chrono::milliseconds at;
        bool opens;
    };
    // In order, on one window.
    const Step steps[] = {
        // A click whose handler calls window.open() again and again: the first call only, however
        // long the page keeps calling under that click.
        {1, 0ms, true},
        {1, 0ms, false},
        {1, 5ms, false},
        {1, 4000ms, false},
        // A new press within a second of the last open: nothing; the press is not used up.
        {2, 4500ms, true},
        {3, 4600ms, false},
        {3, 5499ms, false},
        {3, 5500ms, true},
        // Key presses held down or typed fast: at most one open a second.
        {4, 5700ms, false},
        {5, 6000ms, false},
        {6, 6600ms, true},
        // The gesture number the window had before any press counts as one gesture too.
        {0, 9000ms, true},
        {0, 12000ms, false},
    };
    // One object takes all the steps, since each answer depends on the opens before it. A step
    // added or moved in the middle can change the answers after it.
    OutsideOpens opens;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << "gesture " << step.gesture << " at " << step.at.count() << " ms");
        EXPECT_EQ(opens.mayOpen(step.gesture, start + step.at), step.opens);
    }
}

// The match is exact and in lower case: "HTTPS" is refused, so the caller has to pass a scheme
// that is already lowered. An empty scheme is refused too.
TEST(OutsidePages, NavigateToWebAddressesAndTheirOwnFramesDocumentsOnly) {
    for (const char* scheme : {"https", "http", "about", "data", "blob"}) {
        EXPECT_TRUE(outsidePageMayGoTo(scheme)) << scheme;
    }
    for (const char* scheme : {"velmo-app", "view-source", "file", "javascript", "mailto", "webkit",
                               "ftp", "resource", "", "HTTPS"}) {
        EXPECT_FALSE(outsidePageMayGoTo(scheme)) << scheme;
    }
}

// The result has one flag per entry, in the same order. A separator stays only with a kept entry
// somewhere on both sides, and of several that end up side by side the first stays. In {W, S, D,
// D, S, W} the dead pair goes, the two separators meet, and the second is dropped. In {W, W, S, D}
// nothing is left after the separator, so it goes too.
TEST(ContextMenu, KeepsWorkingEntriesAndOnlySeparatorsBetweenThem) {
    constexpr auto W = MenuEntry::Working;
    constexpr auto D = MenuEntry::Dead;
    constexpr auto S = MenuEntry::Separator;
    struct Case {
        const char* name;
        std::vector<MenuEntry> entries;
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {"nothing dead", {W, S, W, W}, {true, true, true, true}},
        // A link's menu: open, open in new window, download, copy address.
        {"link menu", {W, D, D, S, W}, {true, false, false, true, true}},
        // An image's menu whose middle group was all new window and save.
        {"a group taken whole", {W, S, D, D, S, W}, {true, true, false, false, false, true}},
        {"inspector at the end", {W, W, S, D}, {true, true, false, false}},
        {"dead group first", {D, D, S, W}, {false, false, false, true}},
        {"separators side by side", {W, S, S, W}, {true, true, false, true}},
        {"all dead", {D, S, D}, {false, false, false}},
        {"separators alone", {S, S}, {false, false}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keptMenuEntries(c.entries), c.kept);
    }
}

} // namespace
} // namespace velmo::shell::core
