/*
 * Parks answers in a map sorted by ticket and sends from its front while the lowest ticket is the
 * one due.
 */
#include "shell/core/answer_order.h"

#include <utility>

namespace velmo::shell::core {

AnswerOrder::Ticket AnswerOrder::deliver() {
    return m_next++;
}

void AnswerOrder::answer(Ticket ticket, Send send) {
    if (ticket < m_due || ticket >= m_next || m_ready.contains(ticket))
        return;
    m_ready.emplace(ticket, std::move(send));
    if (m_sending)
        return;
    m_sending = true;
    while (!m_ready.empty() && m_ready.begin()->first == m_due) {
        // Taken out and counted before it runs, because the send may itself call answer().
        Send next = std::move(m_ready.begin()->second);
        m_ready.erase(m_ready.begin());
        ++m_due;
        if (next)
            next();
    }
    m_sending = false;
}

} // namespace velmo::shell::core
