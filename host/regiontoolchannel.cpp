// What the region tool's line channel does the same on every system: one line per command, and
// the replies of commands that timed out dropped, so that every reply stays with its command.
// Opening the ends, sending and receiving are each system's (regiontoolchannel_posix.cpp,
// regiontoolchannel_win.cpp).
#include "host/regiontoolchannel.h"

#include "host/commandline.h"

namespace orrishost {

bool RegionToolChannel::command(const std::string& line, std::string& reply, QString* error,
                                int timeoutMs) {
    if (line.find_first_of("\r\n") != std::string::npos) {
        return refuse(error, "a command is one line");
    }
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_unsent += line;
    m_unsent += '\n';
    // From here on the tool answers this line once it has all of it, whatever becomes of this
    // call: a reply that does not come in time is the next command's to drop.
    if (!send(deadline, error)) {
        ++m_lateReplies;
        return false;
    }
    for (;;) {
        std::string received;
        if (!receive(deadline, received, error)) {
            ++m_lateReplies;
            return false;
        }
        if (m_lateReplies == 0) {
            reply = received;
            return true;
        }
        --m_lateReplies;
    }
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QString waitedText(int ms) {
    QString text = QString::number(ms / 1000);
    if (ms % 1000 != 0) {
        QString fraction = QString::number(1000 + ms % 1000).mid(1);
        while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
        text += QLatin1Char('.') + fraction;
    }
    return text + QStringLiteral(" s");
}

bool RegionToolChannel::takeLine(std::string& line) {
    const size_t end = m_pending.find('\n');
    if (end == std::string::npos) return false;
    line = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    return true;
}

}  // namespace orrishost
