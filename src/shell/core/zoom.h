#pragma once

// Page zoom: the steps a user moves through with the keyboard and the wheel, the settings file
// that keeps the chosen step across starts, and the wheel's pending motion.

#include <array>
#include <string>
#include <string_view>

namespace velmo::shell::core {

// The steps, in percent, that browsers offer; 100 is the page as its author made it.
inline constexpr std::array<int, 13> kZoomSteps = {30,  50,  67,  80,  90,  100, 110,
                                                   125, 150, 175, 200, 250, 300};
inline constexpr int kDefaultZoom = 100;

// The next step above or below `percent`, which need not be a step itself; the end steps stay
// where they are.
int zoomIn(int percent);
int zoomOut(int percent);

// The zoom kept in the settings file's text. Text that does not name one of the steps, and a
// missing file read as empty text, mean the default: a file that cannot be read must never
// leave a voter with a page too small or too large to use.
int parseZoomSettings(std::string_view text);
std::string formatZoomSettings(int percent);

// Turns the wheel's motion while Ctrl is held into zoom steps. A wheel with notches gives whole
// units; a touchpad gives small fractions, which add up until they make a unit, so that a short
// stroke is one step and not a dozen.
class WheelZoom {
public:
    // Adds motion (negative: away from the user, which zooms in, as in browsers); the number of
    // steps to take now, positive for zooming in.
    int add(double deltaY);

private:
    double m_pending = 0;
};

} // namespace velmo::shell::core
