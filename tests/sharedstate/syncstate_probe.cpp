// Creates the process-wide account sync state (which loads the account sync region) and answers
// commands on stdin, one line each: "values" prints "<challenge>|<kwtId> <reads>", "check K" prints
// "yes|no <reads>" for isCurrentKwtId(K); reads is the process's region read count so far.
#include <iostream>
#include <string>

#include <QString>

#include "sharedstate/accountsyncstate.h"
#include "support/probeusage.h"
#include "support/regionreads.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(
            argc, argv, 0, 0,
            "syncstate_probe (no arguments; commands on stdin: values, check KWTID)", exitCode)) {
        return exitCode;
    }
    KAccountSyncState* state = accountSyncState();
    std::cout << "created " << orristest::regionReads() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "values") {
            const auto values = state->currentValues();
            std::cout << values.first.toStdString() << '|' << values.second.toStdString();
        } else if (line.rfind("check ", 0) == 0) {
            std::cout << (state->isCurrentKwtId(QString::fromStdString(line.substr(6))) ? "yes"
                                                                                        : "no");
        }
        std::cout << ' ' << orristest::regionReads() << std::endl;
    }
    return 0;
}
