// orris-region's stdin line splitting: lines however the stream is cut, each byte examined once,
// and no line kept beyond its bound; stdin is read only as the command loop takes lines.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>

#include "host/commandinput.h"
#include "support/testenv.h"

namespace {

using orrishost::LineSplitter;

struct Taken {
    std::vector<std::string> lines;  // "<overlong>" for an overlong line
};

Taken feed(LineSplitter& splitter, const std::vector<QByteArray>& chunks, bool finish) {
    Taken taken;
    auto drain = [&] {
        QByteArray line;
        bool overlong = false;
        while (splitter.take(line, overlong)) {
            taken.lines.push_back(overlong ? std::string("<overlong>") : line.toStdString());
        }
    };
    for (const QByteArray& chunk : chunks) {
        splitter.append(chunk.constData(), chunk.size());
        drain();
    }
    if (finish) {
        splitter.finish();
        drain();
    }
    return taken;
}

TEST(LineSplitter, LinesComeWholeHoweverTheStreamIsCut) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        bool finish;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"two lines in one chunk", {"lock a\nunlock a\n"}, false, {"lock a", "unlock a"}},
        {"a line cut in three",
         {"wri", "te a {\"", "n\":1}\nquit\n"},
         false,
         {"write a {\"n\":1}", "quit"}},
        {"CRLF, also cut between CR and LF",
         {"lock a\r\nunlock a\r", "\n"},
         false,
         {"lock a", "unlock a"}},
        {"empty lines count", {"\n\nquit\n"}, false, {"", "", "quit"}},
        {"a last line without its line break, at the end",
         {"lock a\nquit"},
         true,
         {"lock a", "quit"}},
        {"nothing is made up at the end", {"lock a\n"}, true, {"lock a"}},
        {"a line waits for its line break", {"lock a"}, false, {}},
        {"the bound is the line without its line break",
         {"01234567890123456789\r\n012345678901234567890\nok\n"},
         false,
         {"01234567890123456789", "<overlong>", "ok"}},
        {"an overlong line cut into pieces",
         {"0123456789", "0123456789", "0123456789\nok"},
         true,
         {"<overlong>", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter(20);
        EXPECT_EQ(feed(splitter, c.chunks, c.finish).lines, c.lines);
    }
}

TEST(LineSplitter, EveryByteIsExaminedOnceInALongLine) {
    // A 16 MB "write" line arrives in thousands of reads; rescanning what is buffered on every
    // read made that quadratic (16 MB took seconds, 100 MB minutes).
    constexpr int kChunk = 4096;
    constexpr int kChunks = 4096;
    LineSplitter splitter(kChunk * kChunks + 100);
    const QByteArray chunk(kChunk, 'x');
    for (int i = 0; i < kChunks; ++i) {
        splitter.append(chunk.constData(), chunk.size());
    }
    splitter.append("\n", 1);
    QByteArray line;
    bool overlong = true;
    ASSERT_TRUE(splitter.take(line, overlong));
    EXPECT_FALSE(overlong);
    EXPECT_EQ(line.size(), kChunk * kChunks);
    EXPECT_EQ(splitter.scannedBytes(), qint64(kChunk) * kChunks + 1);
}

}  // namespace

namespace {

// This process's stdin replaced by a pipe that the test writes.
class PipedStdin {
public:
    PipedStdin() {
#ifdef _WIN32
        m_saved = GetStdHandle(STD_INPUT_HANDLE);
        ok = CreatePipe(&m_read, &m_write, nullptr, 0) && SetStdHandle(STD_INPUT_HANDLE, m_read);
#else
        int ends[2];
        ok = ::pipe(ends) == 0;
        if (ok) {
            m_saved = ::dup(STDIN_FILENO);
            ok = ::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
            ::close(ends[0]);
            m_write = ends[1];
        }
#endif
    }
    ~PipedStdin() {
        closeWriter();
#ifdef _WIN32
        SetStdHandle(STD_INPUT_HANDLE, m_saved);
        if (m_read) CloseHandle(m_read);
#else
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
#endif
    }
    // Blocks while the pipe is full; false when the pipe broke.
    bool write(const QByteArray& bytes) {
#ifdef _WIN32
        DWORD done = 0;
        return WriteFile(m_write, bytes.constData(), static_cast<DWORD>(bytes.size()), &done,
                         nullptr) &&
               done == static_cast<DWORD>(bytes.size());
#else
        return ::write(m_write, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
#endif
    }
    void closeWriter() {
#ifdef _WIN32
        if (m_write) CloseHandle(m_write);
        m_write = nullptr;
#else
        if (m_write >= 0) ::close(m_write);
        m_write = -1;
#endif
    }
    bool ok = false;

private:
#ifdef _WIN32
    HANDLE m_saved = nullptr, m_read = nullptr, m_write = nullptr;
#else
    int m_saved = -1, m_write = -1;
#endif
};

}  // namespace

TEST(CommandInput, StdinIsReadOnlyAsTheCommandLoopTakesLines) {
    // 8 MiB of short commands, fed in 4 KiB writes, while the loop takes none: what the tool has
    // read is the pipe's buffer and a chunk ahead, not the whole stream.
    constexpr int kWrite = 4096;
    constexpr int kWrites = 2048;
    const QByteArray line("write sync {}\n");
    QByteArray block;
    while (block.size() + line.size() <= kWrite) block += line;
    const int linesPerBlock = block.size() / line.size();

    PipedStdin in;
    ASSERT_TRUE(in.ok);
    orrishost::CommandInput input(1024);
    std::atomic<qint64> written{0};
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int i = 0; i < kWrites && in.write(block); ++i) written += block.size();
        in.closeWriter();
        fed = true;
    });
    // Until the feeder has stalled for half a second (it would finish in well under that if the
    // input were taken as fast as it comes).
    qint64 last = -1;
    for (int i = 0; i < 200 && !fed && written != last; ++i) {
        last = written;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(fed.load());
    EXPECT_LT(written.load(), 2 * 1024 * 1024);

    // Every line still arrives, in order, and then the end.
    int lines = 0;
    QByteArray got;
    orrishost::CommandInput::Event event;
    while ((event = input.next(got)) == orrishost::CommandInput::Event::Line) {
        if (got != line.chopped(1)) break;
        ++lines;
    }
    feeder.join();
    EXPECT_EQ(event, orrishost::CommandInput::Event::End);
    EXPECT_EQ(lines, linesPerBlock * kWrites);
}

TEST(CommandInput, AFileThatCannotBeReadIsRefusedWithOrWithoutAPlaceForItsReason) {
    const QString missing = orristest::processTempDir() + QStringLiteral("/missing.json");
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(orrishost::CommandInput::readFile(missing, 16, bytes, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot read ") + missing + QStringLiteral(": ")))
        << error.toStdString();
    EXPECT_FALSE(orrishost::CommandInput::readFile(missing, 16, bytes, nullptr));
}
