#pragma once

// What native commands may ask of the running application, without knowing about WebKit.
// The shell implements it; tests use recording fakes.

#include <chrono>
#include <string>
#include <string_view>

namespace velmo {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Delivers an event to every page listener of that name in the application's windows.
    // `payloadJson` is a complete JSON value. Called on the main thread; returns false when the
    // event could not be sent.
    virtual bool emit(std::string_view event, std::string payloadJson) = 0;

    // Asks the application to end its event loop and exit with `code` once `delay` has passed.
    // The wait runs on the event loop, so the request never races the loop's own end: when the
    // application has already ended by then, nothing more happens. Called on the main thread.
    virtual void requestExit(int code, std::chrono::milliseconds delay) = 0;
};

} // namespace velmo
