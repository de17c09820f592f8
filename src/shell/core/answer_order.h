#pragma once

// The order in which a window answers its page calls. A command may answer after its handler has
// returned (speech waits for its server) while the next call answers at once; the page still
// hears the answers in the order it made the calls, so that a promise never settles before one
// made earlier. Nothing here knows GTK or WebKit: an answer is work that sends it.

#include <cstdint>
#include <functional>
#include <map>

namespace velmo::shell::core {

class AnswerOrder {
public:
    using Ticket = std::uint64_t;
    // Sends one answer; empty for a call whose answer was given up, which still lets the answers
    // after it go.
    using Send = std::function<void()>;

    // Numbers a call as it is delivered.
    Ticket deliver();
    // The answer to the call `ticket`: sent at once when every call delivered before it has been
    // answered, otherwise right after the last of them. A second answer to the same call, or one
    // to a call that was never delivered, is dropped.
    void answer(Ticket ticket, Send send);
    // How many answers wait for an earlier one.
    std::size_t held() const { return m_ready.size(); }

private:
    Ticket m_next = 0;
    // The call whose answer goes next.
    Ticket m_due = 0;
    std::map<Ticket, Send> m_ready;
    // Set while answers are being sent, so that one given from inside a send waits its turn in
    // the loop that is already running.
    bool m_sending = false;
};

} // namespace velmo::shell::core
