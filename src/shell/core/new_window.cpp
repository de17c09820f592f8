#include "shell/core/new_window.h"

namespace velmo::shell::core {

NewWindowAction decideNewWindow(const NewWindowRequest& request) {
    if (!request.userGesture) {
        return NewWindowAction::Ignore;
    }
    if (request.serviceAddress) {
        return NewWindowAction::OpenInMainWindow;
    }
    // Only web addresses leave the program. Any other scheme (file:, mailto:, a scheme that
    // some installed program registered) would hand a page's text to a local program.
    if (request.scheme == "https" || request.scheme == "http") {
        return NewWindowAction::OpenInBrowser;
    }
    return NewWindowAction::Ignore;
}

} // namespace velmo::shell::core
