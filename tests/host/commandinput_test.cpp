// orris-region's stdin line splitting: lines however the stream is cut, each byte examined once,
// and no line kept beyond its bound.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QByteArray>

#include "host/commandinput.h"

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
