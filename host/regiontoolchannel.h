#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QString>

namespace orrishost {

// Milliseconds left until the deadline, never below zero (both systems' waits take them).
int millisecondsLeft(std::chrono::steady_clock::time_point deadline);

// A wait of ms milliseconds as a refusal tells it: "5 s", "0.5 s".
QString waitedText(int ms);

// A line channel to a running orris-region: commands go to its stdin, one reply line per command
// comes back from its stdout, in the order of the commands. Both ends are opened by path (a FIFO,
// or /dev/fd/N for a pipe the caller inherited; on Windows a pipe's name, or under Wine a Linux
// FIFO by its Z: path), so the program that started the tool decides who may talk to it.
class RegionToolChannel {
public:
    // How long open() waits for the tool to hold its end, unless the caller says otherwise.
    static constexpr int kReaderWaitMs = 5000;

    // Opens both ends; null with a reason when either cannot be opened, or when the tool does not
    // hold its end within readerWaitMs: nothing reads the command end (on Windows: nothing writes
    // the reply end, as Wine opens a FIFO read-write and so cannot tell whether anyone reads).
    static std::unique_ptr<RegionToolChannel> open(const std::string& commandPath,
                                                   const std::string& replyPath, QString* error,
                                                   int readerWaitMs = kReaderWaitMs);
    ~RegionToolChannel();

    RegionToolChannel(const RegionToolChannel&) = delete;
    RegionToolChannel& operator=(const RegionToolChannel&) = delete;

    // Sends one command line (no line breaks in it) and waits for its own reply line, both within
    // timeoutMs. False with a reason when the line cannot be sent whole or its reply does not
    // arrive in time; the reply itself ("ok" or "error: ...") is the caller's to judge. A command
    // that timed out is not lost: what was not sent of it goes first with the next command, and
    // its late reply is dropped there, so every reply stays with its own command.
    bool command(const std::string& line, std::string& reply, QString* error,
                 int timeoutMs = 15000);

private:
    using Deadline = std::chrono::steady_clock::time_point;
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif

    RegionToolChannel(Handle command, Handle reply) : m_command(command), m_reply(reply) {}

    // Writes m_unsent; false when the tool does not take it all by the deadline.
    bool send(Deadline deadline, QString* error);
    // The next reply line; false when none is complete by the deadline.
    bool receive(Deadline deadline, std::string& line, QString* error);
    // Takes the first complete line of m_pending; false when there is none.
    bool takeLine(std::string& line);

    Handle m_command;
    Handle m_reply;
    // Bytes of commands not written yet.
    std::string m_unsent;
    // Bytes read past the last reply line.
    std::string m_pending;
    // Replies of earlier commands that timed out: still to come, and not the next command's.
    size_t m_lateReplies = 0;
};

}  // namespace orrishost
