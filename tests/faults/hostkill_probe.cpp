// The host of the killed-host test: started ahead of its turn, it waits for a line on stdin, then
// creates (or takes over) the region with the host kit's writer, writes its step 0, prints "ready"
// and, by mode:
//   loop  rewrites the region with steps 1, 2, ... until it is killed;
//   keep  keeps the region until stdin closes, then lets it go as a host that ends cleanly does.
//   hostkill_probe NAME HOST loop|keep
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/regionwriter.h"
#include "hostkillcontent.h"
#include "support/probeusage.h"

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "hostkill_probe: %s\n", why.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "hostkill_probe NAME HOST loop|keep (writes region NAME as host HOST: in a loop, or once "
        "and then keeps it)";
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 3, 3, usage, exitCode)) {
        return exitCode;
    }
    const bool loop = std::strcmp(argv[3], "loop") == 0;
    const bool keep = std::strcmp(argv[3], "keep") == 0;
    if (!loop && !keep) {
        std::fprintf(stderr, "Usage: %s\n", usage);
        return 2;
    }
    const qint64 host = std::strtoll(argv[2], nullptr, 10);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        return 0;
    }
    QString error;
    auto writer =
        orrishost::RegionWriter::create(QString::fromLocal8Bit(argv[1]), orrishostkill::cipherKey(),
                                        orrishostkill::kRegionSize, &error);
    if (!writer) {
        return fail(error);
    }
    if (!writer->writePlaintext(orrishostkill::content(host, 0))) {
        return fail(writer->errorString());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (keep) {
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    }
    for (qint64 step = 1;; ++step) {
        if (!writer->writePlaintext(orrishostkill::content(host, step))) {
            return fail(writer->errorString());
        }
    }
}
