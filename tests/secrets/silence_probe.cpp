// Loads liborrisauth.so as the host does, takes two account objects from its one export and runs a
// page script with them bound as `account` and `handedOver`. The probe itself prints nothing: the
// script's log line goes to the output file, and the exit code says how far it got. So whatever
// shows up on its stdout or stderr came from the library (or from Qt on the library's behalf).
//
//   silence_probe SCRIPT OUTPUT [--qt-warning]
// --qt-warning: the probe itself emits one Qt warning at the end, for the test to see that Qt's
// output would reach the streams it reads.
#include <cstring>
#include <string>

#include <QtGlobal>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"
#include "secrets/libraryprobe.h"
#include "support/probeusage.h"

namespace {

constexpr int kNoOutput = orristest::kProbeOwnFailure;

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 2, 3,
                                     "silence_probe PAGE_SCRIPT OUTPUT [--qt-warning]", exitCode)) {
        return exitCode;
    }
    if (argc == 4 && std::strcmp(argv[3], "--qt-warning") != 0) {
        return orristest::kProbeUsage;
    }
    // The library first and then the page, so that the page outlives the objects and the library
    // all of them, as in the host.
    orristest::LibraryProbe probe;
    if (const int failed = orristest::startLibraryProbe(argv[1], probe)) {
        return failed;
    }
    orriscef::PageContext page;
    const CefRefPtr<CefV8InterceptorEx> account(probe.create());
    const CefRefPtr<CefV8InterceptorEx> handedOver(probe.create());
    if (!account || !handedOver || !page.bindObject("account", account) ||
        !page.bindObject("handedOver", handedOver)) {
        return orristest::kProbeNoObject;
    }
    std::string log;
    page.setConsole([&log](const std::string& line) { log += line + '\n'; });
    if (!page.run(probe.script).ok) {
        return orristest::kProbeScriptFailed;
    }
    std::ofstream output(argv[2], std::ios::binary);
    output << log;
    if (!output.good()) {
        return kNoOutput;
    }
    if (argc == 4) {
        qWarning("silence probe: a warning of the probe's own");
    }
    return orristest::kProbeDone;
}
