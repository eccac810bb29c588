#include "host/regiontoolchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace orrishost {

namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

std::unique_ptr<RegionToolChannel> RegionToolChannel::open(const std::string& commandPath,
                                                           const std::string& replyPath,
                                                           std::string* error) {
    // The tool holds the other ends already. Neither open may wait on a FIFO's missing partner
    // for good: the command end waits a bounded while for a reader (a tool that is just starting),
    // the reply end does not wait at all (a reply that never comes times out in command()).
    int commandFd = -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderWaitMs);
    for (;;) {
        commandFd = ::open(commandPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (commandFd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        ::usleep(20 * 1000);
    }
    if (commandFd < 0) {
        setError(error, errno == ENXIO ? "nothing reads " + commandPath + " (waited " +
                                             std::to_string(kReaderWaitMs / 1000) +
                                             " s): start orris-region first, with its stdin on it"
                                       : errnoText("cannot open " + commandPath + " for writing"));
        return nullptr;
    }
    const int replyFd = ::open(replyPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (replyFd < 0) {
        setError(error, errnoText("cannot open " + replyPath + " for reading"));
        ::close(commandFd);
        return nullptr;
    }
    // From here on plain blocking writes; replies are read only once poll() says they are there.
    for (const int fd : {commandFd, replyFd}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            setError(error, errnoText("cannot set up the region tool's ends"));
            ::close(commandFd);
            ::close(replyFd);
            return nullptr;
        }
    }
    return std::unique_ptr<RegionToolChannel>(new RegionToolChannel(commandFd, replyFd));
}

RegionToolChannel::~RegionToolChannel() {
    ::close(m_commandFd);
    ::close(m_replyFd);
}

bool RegionToolChannel::command(const std::string& line, std::string& reply, std::string* error,
                                int timeoutMs) {
    if (line.find_first_of("\r\n") != std::string::npos) {
        setError(error, "a command is one line");
        return false;
    }
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(m_commandFd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setError(error, errnoText("cannot send the command to the region tool"));
            return false;
        }
        sent += static_cast<size_t>(n);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            reply = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            setError(error, "no reply from the region tool in time");
            return false;
        }
        pollfd fd{m_replyFd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            setError(error, errnoText("cannot wait for the region tool"));
            return false;
        }
        if (ready == 0) continue;
        char buffer[512];
        const ssize_t n = ::read(m_replyFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setError(error, n == 0 ? std::string("the region tool has gone")
                                   : errnoText("cannot read the region tool's reply"));
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace orrishost
