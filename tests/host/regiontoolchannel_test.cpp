// orris-host's channel to the region tool, against a stand-in tool that this test plays: every
// reply stays with its own command, and no write waits for ever. On Linux the tool's ends are two
// FIFOs; a Windows program cannot make one, so there it plays on two named pipes through the same
// CreateFileW and overlapped I/O (the demo's region rewrite scenario has orris-host.exe on real
// FIFOs under Wine).
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "support/testenv.h"
#endif

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/regiontoolchannel.h"

namespace {

using orrishost::RegionToolChannel;

#ifdef _WIN32
// One overlapped transfer on a pipe of the tool's, waited for up to timeoutMs; what it moved.
size_t pipeTransfer(HANDLE pipe, bool write, char* data, size_t size, DWORD timeoutMs) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD length = static_cast<DWORD>(size);
    const BOOL started = write ? WriteFile(pipe, data, length, nullptr, &overlapped)
                               : ReadFile(pipe, data, length, nullptr, &overlapped);
    DWORD moved = 0;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        if (!started && WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
        }
        GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    return moved;
}
#endif

// The tool's ends of the two channels: it reads commands and writes replies.
class StandInTool {
public:
    StandInTool() {
#ifdef _WIN32
        const std::string base = "\\\\.\\pipe\\orris-channel-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++s_made);
        m_commands = base + "-commands";
        m_replies = base + "-replies";
        // Small buffers, so that a long command fills them.
        const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
        m_in = CreateNamedPipeA(m_commands.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                mode, 1, 4096, 4096, 0, nullptr);
        m_out = CreateNamedPipeA(m_replies.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                 mode, 1, 4096, 4096, 0, nullptr);
        if (m_in == INVALID_HANDLE_VALUE || m_out == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot make the pipes";
            return;
        }
        QString error;
        channel = RegionToolChannel::open(m_commands, m_replies, &error);
        EXPECT_TRUE(channel) << error.toStdString();
#else
        const std::string dir = QFile::encodeName(orristest::processTempDir()).toStdString();
        m_commands = dir + "/commands-" + std::to_string(++s_made);
        m_replies = dir + "/replies-" + std::to_string(s_made);
        if (::mkfifo(m_commands.c_str(), 0600) != 0 || ::mkfifo(m_replies.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make the FIFOs";
            return;
        }
        m_in = ::open(m_commands.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QString error;
        channel = RegionToolChannel::open(m_commands, m_replies, &error);
        EXPECT_TRUE(channel) << error.toStdString();
        // The channel reads the replies now, so this open does not wait.
        m_out = ::open(m_replies.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_out, 0);
#endif
    }
    ~StandInTool() {
        channel.reset();
#ifdef _WIN32
        CloseHandle(m_in);
        CloseHandle(m_out);
#else
        ::close(m_in);
        ::close(m_out);
        ::unlink(m_commands.c_str());
        ::unlink(m_replies.c_str());
#endif
    }

    void reply(std::string lines) {
#ifdef _WIN32
        ASSERT_EQ(pipeTransfer(m_out, true, &lines[0], lines.size(), 30000), lines.size());
#else
        ASSERT_EQ(::write(m_out, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
#endif
    }

    // Reads the commands until `until` ends what was read; what came.
    std::string readUntil(const std::string& until) {
        std::string got;
        char buffer[64 * 1024];
        while (got.size() < until.size() ||
               got.compare(got.size() - until.size(), until.size(), until) != 0) {
#ifdef _WIN32
            const size_t n = pipeTransfer(m_in, false, buffer, sizeof buffer, 30000);
            if (n == 0) break;
#else
            pollfd fd{m_in, POLLIN, 0};
            if (::poll(&fd, 1, 30000) <= 0) break;
            const ssize_t n = ::read(m_in, buffer, sizeof buffer);
            if (n <= 0) break;
#endif
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    std::unique_ptr<RegionToolChannel> channel;

private:
    static int s_made;
    std::string m_commands;
    std::string m_replies;
#ifdef _WIN32
    HANDLE m_in = INVALID_HANDLE_VALUE;
    HANDLE m_out = INVALID_HANDLE_VALUE;
#else
    int m_in = -1;
    int m_out = -1;
#endif
};

int StandInTool::s_made = 0;

TEST(RegionToolChannel, ALateReplyIsDroppedNotTakenForTheNextCommandsReply) {
    StandInTool tool;
    ASSERT_TRUE(tool.channel);
    std::string reply;
    QString error;
    // Two commands whose tool was stopped past their timeouts.
    EXPECT_FALSE(tool.channel->command("lock a", reply, &error, 100));
    EXPECT_EQ(error.toStdString(), "no reply from the region tool in time");
    // A caller that wants no reason gives none; the timeout still counts.
    EXPECT_FALSE(tool.channel->command("write a {}", reply, nullptr, 100));
    EXPECT_EQ(tool.readUntil("write a {}\n"), "lock a\nwrite a {}\n");
    // The tool goes on: the late replies come first, then the third command's own.
    tool.reply("error: the lock is already held\nerror: late second\n");
    tool.reply("ok\n");
    ASSERT_TRUE(tool.channel->command("unlock a", reply, &error, 5000)) << error.toStdString();
    EXPECT_EQ(reply, "ok");
    tool.reply("error: fourth\n");
    ASSERT_TRUE(tool.channel->command("dance a", reply, &error, 5000)) << error.toStdString();
    EXPECT_EQ(reply, "error: fourth");
}

TEST(RegionToolChannel, AnEndThatCannotBeOpenedIsRefusedWithOrWithoutAPlaceForItsReason) {
#ifdef _WIN32
    const std::string missing =
        "\\\\.\\pipe\\orris-channel-test-missing-" + std::to_string(GetCurrentProcessId());
    const std::string why = ": Windows error 2";
#else
    const std::string missing =
        QFile::encodeName(orristest::processTempDir()).toStdString() + "/missing-fifo";
    const std::string why = ": No such file or directory";
#endif
    QString error;
    EXPECT_FALSE(RegionToolChannel::open(missing, missing, &error));
    EXPECT_EQ(error.toStdString(), "cannot open " + missing + " for writing" + why);
    EXPECT_FALSE(RegionToolChannel::open(missing, missing, nullptr));
}

TEST(RegionToolChannel, ACommandToAToolThatDoesNotReadEndsInTime) {
    StandInTool tool;
    ASSERT_TRUE(tool.channel);
    // Far more than a pipe holds. Should the write wait for ever, a watchdog drains the tool's
    // input after a while so that this test ends, and fails.
    const std::string big = "write a " + std::string(1 << 20, 'x');
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool drainedByWatchdog = false;
    std::string drained;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            drainedByWatchdog = true;
            lock.unlock();
            drained = tool.readUntil("\n");
        }
    });
    std::string reply;
    QString error;
    const bool sent = tool.channel->command(big, reply, &error, 200);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    EXPECT_FALSE(drainedByWatchdog) << "the write waited until the tool read";
    EXPECT_FALSE(sent);
    EXPECT_EQ(error.toStdString(), "the region tool does not take its commands in time");

    // The tool reads again: the rest of the long line goes first, its reply is dropped, and the
    // next command gets its own.
    tool.reply("error: the line is longer than 4160 bytes\nok\n");
    std::thread reader([&] { drained += tool.readUntil("quit\n"); });
    const bool quit = tool.channel->command("quit", reply, &error, 20000);
    reader.join();
    ASSERT_TRUE(quit) << error.toStdString();
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(drained, big + "\nquit\n");
}

}  // namespace
