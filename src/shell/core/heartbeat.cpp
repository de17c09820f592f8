#include "shell/core/heartbeat.h"

namespace velmo::shell::core {

std::optional<std::uint64_t> Heartbeat::tick(Clock::time_point now) {
    if (!m_active || m_openSince) {
        return std::nullopt;
    }
    m_openSince = now;
    return ++m_sent;
}

void Heartbeat::answered(std::uint64_t number) {
    if (number == m_sent) {
        m_openSince.reset();
    }
}

void Heartbeat::documentShown() {
    forget();
    m_active = true;
}

void Heartbeat::documentGone() {
    forget();
    m_active = false;
}

void Heartbeat::forget() {
    // Later answers carry an older number than the next question and are ignored.
    ++m_sent;
    m_openSince.reset();
}

bool Heartbeat::answering(Clock::time_point now) const {
    return !m_openSince || now - *m_openSince < kSilence;
}

} // namespace velmo::shell::core
