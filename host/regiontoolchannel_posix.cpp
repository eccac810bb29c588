// The region tool's line channel on POSIX systems: FIFOs (or inherited pipes) in non-blocking
// mode, every read and write waiting in poll() with the command's deadline.
#include "host/regiontoolchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/commandline.h"

namespace orrishost {

namespace {

// strerror's text is the C locale's (the host programs set none).
QString errnoText(const QString& what, int code = errno) {
    return what + ": " + QString::fromUtf8(std::strerror(code));
}

}  // namespace

std::unique_ptr<RegionToolChannel> RegionToolChannel::open(const std::string& commandPath,
                                                           const std::string& replyPath,
                                                           QString* error, int readerWaitMs) {
    // The tool holds the other ends already. Neither open may wait on a FIFO's missing partner
    // for good: the command end waits a bounded while for a reader (a tool that is just starting),
    // the reply end does not wait at all (a reply that never comes times out in command()). Both
    // stay non-blocking: every write and read waits in poll(), with the command's deadline.
    int commandFd = -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readerWaitMs);
    for (;;) {
        commandFd = ::open(commandPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (commandFd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        ::usleep(20 * 1000);
    }
    if (commandFd < 0) {
        const int openErrno = errno;
        const QString path = QString::fromStdString(commandPath);
        refuse(error, openErrno == ENXIO
                          ? "nothing reads " + path + " (waited " + waitedText(readerWaitMs) +
                                "): start orris-region first, with its stdin on it"
                          : errnoText("cannot open " + path + " for writing", openErrno));
        return nullptr;
    }
    const int replyFd = ::open(replyPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (replyFd < 0) {
        refuse(error,
               errnoText("cannot open " + QString::fromStdString(replyPath) + " for reading"));
        ::close(commandFd);
        return nullptr;
    }
    return std::unique_ptr<RegionToolChannel>(new RegionToolChannel(commandFd, replyFd));
}

RegionToolChannel::~RegionToolChannel() {
    ::close(m_command);
    ::close(m_reply);
}

bool RegionToolChannel::send(Deadline deadline, QString* error) {
    while (!m_unsent.empty()) {
        const ssize_t n = ::write(m_command, m_unsent.data(), m_unsent.size());
        if (n > 0) {
            m_unsent.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            return refuse(error, errnoText("cannot send the command to the region tool"));
        }
        pollfd fd{m_command, POLLOUT, 0};
        const int left = millisecondsLeft(deadline);
        const int ready = left > 0 ? ::poll(&fd, 1, left) : 0;
        if (ready < 0 && errno != EINTR) {
            return refuse(error, errnoText("cannot wait for the region tool"));
        }
        if (ready == 0) {
            return refuse(error, "the region tool does not take its commands in time");
        }
    }
    return true;
}

bool RegionToolChannel::receive(Deadline deadline, std::string& line, QString* error) {
    for (;;) {
        if (takeLine(line)) return true;
        // poll() first: a FIFO whose writer has not opened yet reads as ended, but polls as
        // waiting.
        pollfd fd{m_reply, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        const int ready = left > 0 ? ::poll(&fd, 1, left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return refuse(error, errnoText("cannot wait for the region tool"));
        if (ready == 0) return refuse(error, "no reply from the region tool in time");
        char buffer[512];
        const ssize_t n = ::read(m_reply, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            return refuse(error, n == 0 ? QStringLiteral("the region tool has gone")
                                        : errnoText("cannot read the region tool's reply"));
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace orrishost
