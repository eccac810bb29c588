// orris-region: a small stand-in for the suite's host process. It creates and writes the encrypted
// shared-memory regions the library reads (settings, account sync, key pair, or custom ones for
// tests), prints "ready", then takes rewrite and lock commands on stdin until stdin closes, "quit",
// or SIGTERM/SIGINT/SIGHUP. Every region is detached on the way out, so none is left behind.
// The command line and the regions' first content are in regionsetup.cpp; this file holds the
// command loop and the POSIX stdin and signal handling around it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "host/commandline.h"
#include "host/regionsetup.h"
#include "host/regionwriter.h"

namespace {

using orrishost::kExitFailure;
using orrishost::kExitOk;

struct Region {
    QString selector;
    std::unique_ptr<orrishost::RegionWriter> writer;
};

// Self-pipe: the handler only writes one byte; the command loop sees it and shuts down cleanly.
int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const int saved = errno;
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignalHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(sig, &action, nullptr) != 0) {
            return false;
        }
    }
    // A reader of our replies that went away must not kill us before we detach.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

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
        orrishost::RegionWriter* writer = find(QString::fromUtf8(selector));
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
            done = writer->writeRaw(length, writer->lastBlob());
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
    orrishost::RegionWriter* find(const QString& selector) {
        for (Region& r : m_regions) {
            if (r.selector == selector) {
                return r.writer.get();
            }
        }
        return nullptr;
    }

    std::vector<Region>& m_regions;
};

// Reads stdin line by line until it closes, a command quits or a signal arrives.
void serve(std::vector<Region>& regions) {
    CommandLoop loop(regions);
    QByteArray pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        if (n == 0) {
            // A last line without its newline still counts.
            if (!pending.isEmpty()) {
                loop.run(pending);
            }
            return;
        }
        pending.append(chunk, static_cast<int>(n));
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (!loop.run(line)) {
                return;
            }
        }
    }
}

// Creates every region with its first content; false once one fails, reported on stderr.
bool createRegions(const std::vector<orrishost::RegionSetup>& setups,
                   std::vector<Region>& regions) {
    for (const orrishost::RegionSetup& setup : setups) {
        QString error;
        auto writer = orrishost::RegionWriter::create(setup.name, setup.key, setup.size, &error);
        if (writer && !orrishost::writeInitialContent(setup, *writer, error)) {
            writer.reset();
        }
        if (!writer) {
            std::fprintf(stderr, "orris-region: error: region %s: %s\n",
                         setup.selector.toUtf8().constData(), error.toUtf8().constData());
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
    if (!orrishost::parseRegionCommandLine(argc, argv, setups, exitStatus)) {
        return exitStatus;
    }
    // Before any region exists, so a signal during set-up also ends in a clean detach.
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "orris-region: error: cannot install signal handlers\n");
        return kExitFailure;
    }
    std::vector<Region> regions;
    const bool created = createRegions(setups, regions);
    setups.clear();
    if (!created) {
        return kExitFailure;
    }
    reply("ready");
    serve(regions);
    return kExitOk;
}
