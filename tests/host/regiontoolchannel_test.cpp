// orris-host's channel to the region tool, against a stand-in tool that this test plays on two
// FIFOs: every reply stays with its own command, and no write waits for ever.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QFile>

#include "host/regiontoolchannel.h"
#include "support/testenv.h"

namespace {

using orrishost::RegionToolChannel;

// The tool's ends of the two FIFOs: it reads commands and writes replies.
class StandInTool {
public:
    StandInTool() {
        const std::string dir = QFile::encodeName(orristest::processTempDir()).toStdString();
        m_commands = dir + "/commands-" + std::to_string(++s_made);
        m_replies = dir + "/replies-" + std::to_string(s_made);
        if (::mkfifo(m_commands.c_str(), 0600) != 0 || ::mkfifo(m_replies.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make the FIFOs";
            return;
        }
        m_in = ::open(m_commands.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string error;
        channel = RegionToolChannel::open(m_commands, m_replies, error);
        EXPECT_TRUE(channel) << error;
        // The channel reads the replies now, so this open does not wait.
        m_out = ::open(m_replies.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_out, 0);
    }
    ~StandInTool() {
        channel.reset();
        ::close(m_in);
        ::close(m_out);
        ::unlink(m_commands.c_str());
        ::unlink(m_replies.c_str());
    }

    void reply(const std::string& lines) {
        ASSERT_EQ(::write(m_out, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }

    // Reads the commands until `until` ends what was read; what came.
    std::string readUntil(const std::string& until) {
        std::string got;
        char buffer[64 * 1024];
        while (got.size() < until.size() ||
               got.compare(got.size() - until.size(), until.size(), until) != 0) {
            pollfd fd{m_in, POLLIN, 0};
            if (::poll(&fd, 1, 30000) <= 0) break;
            const ssize_t n = ::read(m_in, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    std::unique_ptr<RegionToolChannel> channel;

private:
    static int s_made;
    std::string m_commands;
    std::string m_replies;
    int m_in = -1;
    int m_out = -1;
};

int StandInTool::s_made = 0;

TEST(RegionToolChannel, ALateReplyIsDroppedNotTakenForTheNextCommandsReply) {
    StandInTool tool;
    ASSERT_TRUE(tool.channel);
    std::string reply;
    std::string error;
    // Two commands whose tool was stopped past their timeouts.
    EXPECT_FALSE(tool.channel->command("lock a", reply, error, 100));
    EXPECT_EQ(error, "no reply from the region tool in time");
    EXPECT_FALSE(tool.channel->command("write a {}", reply, error, 100));
    EXPECT_EQ(tool.readUntil("write a {}\n"), "lock a\nwrite a {}\n");
    // The tool goes on: the late replies come first, then the third command's own.
    tool.reply("error: the lock is already held\nerror: late second\n");
    tool.reply("ok\n");
    ASSERT_TRUE(tool.channel->command("unlock a", reply, error, 5000)) << error;
    EXPECT_EQ(reply, "ok");
    tool.reply("error: fourth\n");
    ASSERT_TRUE(tool.channel->command("dance a", reply, error, 5000)) << error;
    EXPECT_EQ(reply, "error: fourth");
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
    std::string error;
    const bool sent = tool.channel->command(big, reply, error, 200);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    EXPECT_FALSE(drainedByWatchdog) << "the write waited until the tool read";
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, "the region tool does not take its commands in time");

    // The tool reads again: the rest of the long line goes first, its reply is dropped, and the
    // next command gets its own.
    tool.reply("error: the line is longer than 4160 bytes\nok\n");
    std::thread reader([&] { drained += tool.readUntil("quit\n"); });
    const bool quit = tool.channel->command("quit", reply, error, 20000);
    reader.join();
    ASSERT_TRUE(quit) << error;
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(drained, big + "\nquit\n");
}

}  // namespace
#endif
