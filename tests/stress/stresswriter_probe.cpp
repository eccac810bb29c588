// The host side of the cross-process stress test: creates the stress region with the host's writer
// and then, by mode:
//   flip N  writes content A, prints "ready", rewrites it N times alternating B and A, prints
//           "done" and keeps the region until stdin closes;
//   tear    writes content A, prints "ready", takes the region's lock, writes the first half of B's
//           blob behind B's full length, prints "torn" and waits, lock held, to be killed;
//   gate    creates nothing: prints the activation gate's answer, "on" or "off", as a renderer
//           process's first CreateJsAccountObject gets it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "entry/activationgate.h"
#include "host/regionwriterfaults.h"
#include "stresscontent.h"
#include "support/probeusage.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int fail(const QString& why) {
    std::fprintf(stderr, "stresswriter: %s\n", why.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 1, 2, "stresswriter_probe flip N | tear | gate",
                                     exitCode)) {
        return exitCode;
    }
    if (argc == 2 && std::strcmp(argv[1], "gate") == 0) {
        say(orriscore::secureLoginSwitch() ? "on" : "off");
        return 0;
    }
    const bool flip = argc == 3 && std::strcmp(argv[1], "flip") == 0;
    const bool tear = argc == 2 && std::strcmp(argv[1], "tear") == 0;
    if (!flip && !tear) {
        fail(QStringLiteral("usage: stresswriter_probe flip N | tear | gate"));
        return 2;
    }
    QString error;
    auto writer = orrishost::RegionWriter::create(
        orrisstress::regionName(), orrisstress::cipherKey(), orrisstress::kRegionSize, &error);
    if (!writer) {
        return fail(error);
    }
    const QByteArray a = orrisstress::contentA();
    const QByteArray b = orrisstress::contentB();
    if (!writer->writePlaintext(a)) {
        return fail(writer->errorString());
    }
    say("ready");
    if (tear) {
        const QByteArray blob = orrishost::encryptBlob(b, orrisstress::cipherKey());
        if (blob.isEmpty() || !writer->lock() ||
            !orrishost::RegionWriterFaults::writeRaw(*writer, blob.size(),
                                                     blob.left(blob.size() / 2))) {
            return fail(writer->errorString());
        }
        say("torn");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 1; i <= count; ++i) {
        if (!writer->writePlaintext(i % 2 ? b : a)) {
            return fail(writer->errorString());
        }
    }
    say("done");
    // Keep the region until the test has read the last content.
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
