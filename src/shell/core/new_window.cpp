#include "shell/core/new_window.h"

namespace velmo::shell::core {

namespace {

bool isWebScheme(std::string_view scheme) {
    return scheme == "https" || scheme == "http";
}

} // namespace

NewWindowAction decideNewWindow(const NewWindowRequest& request) {
    if (!request.userGesture) {
        return NewWindowAction::Ignore;
    }
    if (request.serviceAddress) {
        return NewWindowAction::OpenInMainWindow;
    }
    // Only web addresses leave the program. Any other scheme (file:, mailto:, a scheme that
    // some installed program registered) would hand a page's text to a local program.
    if (isWebScheme(request.scheme)) {
        return NewWindowAction::OpenInBrowser;
    }
    return NewWindowAction::Ignore;
}

bool OutsideOpens::mayOpen(std::uint64_t gesture, Clock::time_point now) {
    if (m_lastGesture == gesture) {
        return false;
    }
    if (m_lastOpen && now - *m_lastOpen < kPause) {
        return false;
    }
    m_lastGesture = gesture;
    m_lastOpen = now;
    return true;
}

bool outsidePageMayGoTo(std::string_view scheme) {
    return isWebScheme(scheme) || scheme == "about" || scheme == "data" || scheme == "blob";
}

} // namespace velmo::shell::core
