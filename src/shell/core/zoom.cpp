#include "shell/core/zoom.h"

#include <algorithm>
#include <charconv>

namespace velmo::shell::core {

namespace {

constexpr std::string_view kZoomKey = "zoom=";

bool isStep(int percent) {
    return std::find(kZoomSteps.begin(), kZoomSteps.end(), percent) != kZoomSteps.end();
}

} // namespace

int zoomIn(int percent) {
    auto above = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
    return above == kZoomSteps.end() ? kZoomSteps.back() : *above;
}

int zoomOut(int percent) {
    auto atOrAbove = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
    return atOrAbove == kZoomSteps.begin() ? kZoomSteps.front() : *(atOrAbove - 1);
}

int parseZoomSettings(std::string_view text) {
    // One "key=value" line per setting; lines this version does not know are left alone, so
    // that a later version's file still gives its zoom to this one.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with(kZoomKey)) {
            continue;
        }
        line.remove_prefix(kZoomKey.size());
        int percent = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), percent);
        if (error != std::errc() || rest != line.data() + line.size() || !isStep(percent)) {
            return kDefaultZoom;
        }
        return percent;
    }
    return kDefaultZoom;
}

std::string formatZoomSettings(int percent) {
    return std::string(kZoomKey) + std::to_string(isStep(percent) ? percent : kDefaultZoom) + "\n";
}

int WheelZoom::add(double deltaY) {
    // A change of direction drops what was pending: the user changed their mind.
    if ((deltaY < 0) != (m_pending < 0)) {
        m_pending = 0;
    }
    m_pending += deltaY;
    const int units = static_cast<int>(m_pending);
    m_pending -= units;
    return -units;
}

} // namespace velmo::shell::core
