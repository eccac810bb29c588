// Asks the activation gate for the switch, once at start and again for every line on stdin, and
// prints "on" or "off" with the number of region reads so far. The gate decides once per process,
// so every scenario runs in a process of its own.
#include <cstdio>
#include <iostream>
#include <string>

#include "entry/activationgate.h"
#include "support/probeusage.h"
#include "support/regionreads.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(
            argc, argv, 0, 0, "gate_probe (no arguments; a line on stdin asks again)", exitCode)) {
        return exitCode;
    }
    std::string line;
    do {
        std::cout << (orriscore::secureLoginSwitch() ? "on" : "off") << ' '
                  << orristest::regionReads() << std::endl;
    } while (std::getline(std::cin, line));
    return 0;
}
