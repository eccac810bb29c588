// orris-region: a small stand-in for the suite's host process. It creates and writes the encrypted
// shared-memory regions the library reads (settings, account sync, key pair, or custom ones for
// tests), prints "ready", then takes rewrite and lock commands on stdin until stdin closes, "quit",
// or a stop request (SIGTERM/SIGINT/SIGHUP; on Windows a console's Ctrl+C, Ctrl+Break or close).
// Every region is detached on the way out, so none is left behind. The command line and the
// regions' first content are in regionsetup.cpp, stdin and the stop requests in commandinput.cpp;
// this file holds the command loop.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "host/commandinput.h"
#include "host/commandline.h"
#include "host/regionsetup.h"
#include "host/regionwriter.h"
#include "host/regionwriterfaults.h"

namespace {

using orrishost::kExitFailure;
using orrishost::kExitOk;

const char kProgram[] = "orris-region";

struct Region {
    std::string selector;
    std::unique_ptr<orrishost::RegionWriter> writer;
};

void reply(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void replyError(const QString& reason) { reply("error: " + reason.toUtf8()); }

class CommandLoop {
public:
    explicit CommandLoop(std::vector<Region>& regions) : m_regions(regions) {}

    // Runs one command line; false when it asks to quit.
    bool run(QByteArray line) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const int space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        if (command == "quit") {
            reply("ok");
            return false;
        }
        if (command != "write" && command != "length" && command != "lock" && command != "unlock") {
            replyError(command.isEmpty()
                           ? QStringLiteral("empty command")
                           : QStringLiteral("unknown command ") + QString::fromUtf8(command));
            return true;
        }
        const int regionEnd = rest.indexOf(' ');
        const QByteArray selector = regionEnd < 0 ? rest : rest.left(regionEnd);
        const QByteArray argument = regionEnd < 0 ? QByteArray() : rest.mid(regionEnd + 1);
        orrishost::RegionWriter* writer = find(selector.toStdString());
        if (!writer) {
            replyError(selector.isEmpty()
                           ? QStringLiteral("missing region")
                           : QStringLiteral("no region ") + QString::fromUtf8(selector));
            return true;
        }
        bool done = false;
        if (command == "write") {
            // The text is taken verbatim, spaces included.
            done = writer->writePlaintext(argument);
        } else if (command == "length") {
            qint32 length = 0;
            if (!orrishost::parseInt32(argument.trimmed(), length)) {
                replyError(QStringLiteral("length needs a signed 32-bit whole number"));
                return true;
            }
            done = orrishost::RegionWriterFaults::writeRaw(*writer, length, writer->lastBlob());
        } else {
            if (!argument.trimmed().isEmpty()) {
                replyError(QString::fromUtf8(command) + QStringLiteral(" takes only a region"));
                return true;
            }
            done = command == "lock" ? writer->lock() : writer->unlock();
        }
        if (done) {
            reply("ok");
        } else {
            replyError(writer->errorString());
        }
        return true;
    }

private:
    orrishost::RegionWriter* find(const std::string& selector) {
        for (Region& r : m_regions) {
            if (r.selector == selector) {
                return r.writer.get();
            }
        }
        return nullptr;
    }

    std::vector<Region>& m_regions;
};

// Runs stdin's commands until it closes, a command quits or the tool is asked to stop.
void serve(std::vector<Region>& regions, int maxLine) {
    CommandLoop loop(regions);
    orrishost::CommandInput input(maxLine);
    for (;;) {
        QByteArray line;
        switch (input.next(line)) {
            case orrishost::CommandInput::Event::Line:
                if (!loop.run(line)) {
                    return;
                }
                break;
            case orrishost::CommandInput::Event::OverlongLine:
                // Longer than any command for these regions can be: dropped as it arrived.
                replyError(QStringLiteral("the line is longer than %1 bytes").arg(maxLine));
                break;
            case orrishost::CommandInput::Event::End:
            case orrishost::CommandInput::Event::Stop:
                return;
        }
    }
}

// A command's text never needs more than the largest region holds; the slack is for the command
// word and the region's name.
int longestCommandLine(const std::vector<orrishost::RegionSetup>& setups) {
    int longest = 0;
    for (const orrishost::RegionSetup& setup : setups) {
        longest = std::max(longest, setup.size + static_cast<int>(setup.selector.size()) + 64);
    }
    return longest;
}

// Creates every region with its first content; false once one fails, reported on stderr unless
// a stop request ended it.
bool createRegions(const std::vector<orrishost::RegionSetup>& setups,
                   std::vector<Region>& regions) {
    for (const orrishost::RegionSetup& setup : setups) {
        QString error;
        auto writer = orrishost::RegionWriter::create(setup.name, setup.key, setup.size, &error);
        if (writer && !orrishost::writeInitialContent(setup, *writer, &error)) {
            writer.reset();
        }
        if (!writer) {
            if (!orrishost::CommandInput::stopRequested()) {
                orrishost::reportFailure(
                    kProgram, "region " + QString::fromStdString(setup.selector) + ": " + error);
            }
            return false;
        }
        regions.push_back(Region{setup.selector, std::move(writer)});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<orrishost::RegionSetup> setups;
    int exitStatus = kExitOk;
    if (!orrishost::parseRegionCommandLine(orrishost::ProgramArguments(argc, argv), setups,
                                           exitStatus)) {
        return exitStatus;
    }
#ifdef _WIN32
    // Replies end in a bare "\n", as on other systems.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Before any region exists, so a stop request during set-up also ends in a clean detach.
    if (!orrishost::CommandInput::installStopHandlers()) {
        return orrishost::reportFailure(kProgram, "cannot install signal handlers");
    }
    const int maxLine = longestCommandLine(setups);
    std::vector<Region> regions;
    const bool created = createRegions(setups, regions);
    setups.clear();
    if (!created) {
        // Asked to stop while a region waited for its content (a FIFO's writer that never came):
        // a stop as any other, with every region made so far detached.
        return orrishost::CommandInput::stopRequested() ? kExitOk : kExitFailure;
    }
    reply("ready");
    serve(regions, maxLine);
    return kExitOk;
}
