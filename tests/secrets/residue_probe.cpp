// A renderer whose memory the residue test reads: it loads liborrisauth.so as the host does, runs a
// page script with the entry point's object bound as `account`, tears the page and every account
// object down (the library stays loaded, as in the host), prints "torn-down" and then waits on
// stdin while the test reads /proc/PID/mem. Commands, one per line, each answered by one line:
//   hold       open a reader on each of the three regions, as the library does, and keep them:
//              "holding" (what Qt keeps while a region object lives)
//   release    destroy those readers: "released"
//   plant HEX  keep a heap copy of the bytes HEX: "planted" (the test's control, a copy it
//              must find)
//   freed      "freed P C": how many heap blocks held the key passphrase (P) or the key-pair
//              cipher key (C) when they were freed, from the start of the probe on
//   drop HEX   free a heap copy of the bytes HEX unwiped: "dropped" (the control of "freed")
// End of input ends the probe.
//
//   residue_probe SCRIPT
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "common/wipebytes.h"
#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"
#include "secrets/libraryprobe.h"
#include "secrets/residue_freewatch.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/encryptedmemory.h"
#include "sharedstate/regiontable.h"
#include "support/probeusage.h"

namespace {

constexpr int kBadCommand = orristest::kProbeOwnFailure;

void answer(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A reader per region, opened the way the library opens them (openRegion wipes the values as soon
// as the reader has them), so whatever is left while the readers live is the readers' and Qt's.
std::vector<std::unique_ptr<orriscore::KEncryptedMemory>> holdRegions() {
    std::vector<std::unique_ptr<orriscore::KEncryptedMemory>> readers;
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        readers.emplace_back(new orriscore::KEncryptedMemory(orriscore::openRegion(row.region)));
        QVariantMap content;
        readers.back()->readData(content);
    }
    return readers;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 1, 1, "residue_probe PAGE_SCRIPT", exitCode)) {
        return exitCode;
    }
    {
        QByteArray passphrase = orriscore::keyPassphrase();
        QByteArray cipherKey = orriscore::keyPairCipherKey();
        orristest::watchFreedBlocks(passphrase, cipherKey);
        orriscore::wipeBytes(passphrase);
        orriscore::wipeBytes(cipherKey);
    }
    orristest::LibraryProbe probe;
    if (const int failed = orristest::startLibraryProbe(argv[1], probe)) {
        return failed;
    }
    {
        orriscef::PageContext page;
        {
            const CefRefPtr<CefV8InterceptorEx> account(probe.create());
            const CefRefPtr<CefV8InterceptorEx> second(probe.create());
            if (!account || !second || !page.bindObject("account", account) ||
                !page.bindObject("second", second)) {
                return orristest::kProbeNoObject;
            }
        }
        page.setConsole(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        const orriscef::RunResult result = page.run(probe.script, "residue.js");
        if (!result.ok) {
            std::fprintf(stderr, "residue_probe: %s\n", result.error.c_str());
            return orristest::kProbeScriptFailed;
        }
    }
    answer("torn-down");

    std::vector<std::unique_ptr<orriscore::KEncryptedMemory>> readers;
    std::vector<std::unique_ptr<QByteArray>> planted;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "hold") {
            readers = holdRegions();
            answer("holding");
        } else if (line == "release") {
            readers.clear();
            answer("released");
        } else if (line == "freed") {
            const std::string counts =
                "freed " +
                std::to_string(orristest::freedBlocksHolding(orristest::Watched::KeyPassphrase)) +
                " " +
                std::to_string(orristest::freedBlocksHolding(orristest::Watched::KeyPairCipherKey));
            answer(counts.c_str());
        } else if (line.rfind("drop ", 0) == 0) {
            // Built apart from the command's text, so that only the copy itself holds the bytes.
            delete new QByteArray(QByteArray::fromHex(line.substr(5).c_str()));
            answer("dropped");
        } else if (line.rfind("plant ", 0) == 0) {
            planted.emplace_back(new QByteArray(QByteArray::fromHex(line.substr(6).c_str())));
            answer("planted");
        } else {
            return kBadCommand;
        }
    }
    return orristest::kProbeDone;
}
