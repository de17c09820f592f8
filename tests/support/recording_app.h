#pragma once

// An application handle that records what the commands ask of the application: every event it
// is to deliver and every exit it is to make, none of which happens.

#include "common/app_handle.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::test_support {

class RecordingApp : public AppHandle {
public:
    struct ExitRequest {
        int code;
        std::chrono::milliseconds delay;
    };

    bool emit(std::string_view event, std::string payloadJson) override {
        m_events.emplace_back(std::string(event), std::move(payloadJson));
        return m_emitSucceeds;
    }

    void requestExit(int code, std::chrono::milliseconds delay) override {
        m_exits.push_back({code, delay});
    }

    // Whether emit() reports the event as sent.
    void setEmitSucceeds(bool succeeds) { m_emitSucceeds = succeeds; }
    // Each event as (name, payload JSON), in order.
    const std::vector<std::pair<std::string, std::string>>& events() const { return m_events; }
    const std::vector<ExitRequest>& exits() const { return m_exits; }
    std::size_t exitCount() const { return m_exits.size(); }

private:
    bool m_emitSucceeds = true;
    std::vector<std::pair<std::string, std::string>> m_events;
    std::vector<ExitRequest> m_exits;
};

} // namespace velmo::test_support
