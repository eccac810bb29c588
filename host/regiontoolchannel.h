#pragma once

#include <memory>
#include <string>

namespace orrishost {

// A line channel to a running orris-region: commands go to its stdin, one reply line per command
// comes back from its stdout. Both ends are opened by path (a FIFO, or /dev/fd/N for a pipe the
// caller inherited), so the program that started the tool decides who may talk to it.
class RegionToolChannel {
public:
    // How long open() waits for a reader of the command end.
    static constexpr int kReaderWaitMs = 5000;

    // Opens both ends; null with a reason when either cannot be opened, or when nothing reads the
    // command end within kReaderWaitMs.
    static std::unique_ptr<RegionToolChannel> open(const std::string& commandPath,
                                                   const std::string& replyPath,
                                                   std::string* error);
    ~RegionToolChannel();

    RegionToolChannel(const RegionToolChannel&) = delete;
    RegionToolChannel& operator=(const RegionToolChannel&) = delete;

    // Sends one command line (no line breaks in it) and waits for the tool's reply line. False with
    // a reason when the line cannot be sent or no reply arrives in time; the reply itself ("ok" or
    // "error: ...") is the caller's to judge.
    bool command(const std::string& line, std::string& reply, std::string* error,
                 int timeoutMs = 15000);

private:
    RegionToolChannel(int commandFd, int replyFd) : m_commandFd(commandFd), m_replyFd(replyFd) {}

    int m_commandFd;
    int m_replyFd;
    // Bytes read past the last reply line.
    std::string m_pending;
};

}  // namespace orrishost
