// For the shell-driven tests (the demo scenarios): reserves the System V keys of the deployment's
// regions in $TMPDIR for a script's run, and at its end reports and drops them (support/ipckeys.h).
//   orris-test-ipckeys reserve PID    exit 1 when no free keys were found
//   orris-test-ipckeys release PID    exit 1 when a region left its segment or lock behind
#include <cstdio>
#include <cstring>

#include <QString>
#include <QStringList>

#include "support/ipckeys.h"
#include "support/probeusage.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 2, 2, "orris-test-ipckeys reserve|release PID",
                                     exitCode)) {
        return exitCode;
    }
    bool ok = false;
    const qint64 owner = argc == 3 ? QString::fromLocal8Bit(argv[2]).toLongLong(&ok) : 0;
    if (!ok || owner <= 0) {
        std::fprintf(stderr, "usage: orris-test-ipckeys reserve|release PID\n");
        return 2;
    }
    if (std::strcmp(argv[1], "reserve") == 0) {
        QString error;
        if (!orristest::reserveDeploymentRegionKeys(owner, &error)) {
            std::fprintf(stderr, "orris-test-ipckeys: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[1], "release") == 0) {
        const QStringList left = orristest::keysInUseOf(owner);
        orristest::releaseClaimsOf(owner);
        if (!left.isEmpty()) {
            std::fprintf(stderr, "orris-test-ipckeys: left behind: %s\n",
                         qPrintable(left.join(QLatin1Char(' '))));
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: orris-test-ipckeys reserve|release PID\n");
    return 2;
}
