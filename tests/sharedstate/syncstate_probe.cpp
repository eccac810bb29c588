// Creates the process-wide account sync state (which loads the account sync region) and answers
// commands on stdin, one line each: "values" prints "<challenge>|<kwtId> <reads>", "check K" prints
// "yes|no <reads>" for isCurrentKwtId(K), "page K" the same for isProcessKwtId(K), a page call's
// check; reads is the process's region read count so far. With --lazy the state is not made at
// start, so the first "page" command is the call that makes it.
#include <cstring>
#include <iostream>
#include <string>

#include <QString>

#include "sharedstate/accountsyncstate.h"
#include "support/probeusage.h"
#include "support/regionreads.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 0, 1,
                                     "syncstate_probe [--lazy] (--lazy: the sync state is made at "
                                     "the first command; commands on stdin: values, check KWTID, "
                                     "page KWTID)",
                                     exitCode)) {
        return exitCode;
    }
    const bool lazy = argc > 1 && std::strcmp(argv[1], "--lazy") == 0;
    if (argc > 1 && !lazy) {
        std::fprintf(stderr, "syncstate_probe: unknown option %s\n", argv[1]);
        return 2;
    }
    if (!lazy) accountSyncState();
    std::cout << "created " << orristest::regionReads() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "values") {
            const auto values = accountSyncState()->currentValues();
            std::cout << values.first.toStdString() << '|' << values.second.toStdString();
        } else if (line.rfind("check ", 0) == 0) {
            const QString kwtid = QString::fromStdString(line.substr(6));
            std::cout << (accountSyncState()->isCurrentKwtId(kwtid) ? "yes" : "no");
        } else if (line.rfind("page ", 0) == 0) {
            std::cout << (isProcessKwtId(QString::fromStdString(line.substr(5))) ? "yes" : "no");
        }
        std::cout << ' ' << orristest::regionReads() << std::endl;
    }
    return 0;
}
