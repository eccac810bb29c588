// Loads liborrisauth.so as the host does, takes two account objects from its one export and runs a
// page script with them bound as `account` and `handedOver`. The probe itself prints nothing: the
// script's log line goes to the output file, and the exit code says how far it got. So whatever
// shows up on its stdout or stderr came from the library (or from Qt on the library's behalf).
//
//   silence_probe SCRIPT OUTPUT [--qt-warning]
// --qt-warning: the probe itself emits one Qt warning at the end, for the test to see that Qt's
// output would reach the streams it reads.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <QtGlobal>

#include "include/cef_v8.h"
#include "include/cef_v8_interceptor_ex.h"
#include "orriscef/page.h"
#include "support/probeusage.h"

namespace {

enum Exit {
    kDone = 0,
    kUsage = 2,
    kNoLibrary = 3,
    kNoEntryPoint = 4,
    kNoObject = 5,
    kScriptFailed = 6,
    kNoOutput = 7,
};

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (!orristest::probeCommandLine(argc, argv, 2, 3,
                                     "silence_probe PAGE_SCRIPT OUTPUT [--qt-warning]", exitCode)) {
        return exitCode;
    }
    if (argc == 4 && std::strcmp(argv[3], "--qt-warning") != 0) {
        return kUsage;
    }
    std::ifstream scriptFile(argv[1]);
    const std::string script((std::istreambuf_iterator<char>(scriptFile)),
                             std::istreambuf_iterator<char>());
    if (script.empty()) {
        return kUsage;
    }
    // The page first, so it outlives the objects; the library stays loaded to the end, as in
    // the host.
    orriscef::PageContext page;
    void* library = dlopen(ORRIS_BINARY_DIR "/lib/liborrisauth.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return kNoLibrary;
    }
    using Create = CefV8InterceptorEx* (*)();
    const auto create = reinterpret_cast<Create>(dlsym(library, "CreateJsAccountObject"));
    if (!create) {
        return kNoEntryPoint;
    }
    const CefRefPtr<CefV8InterceptorEx> account(create());
    const CefRefPtr<CefV8InterceptorEx> handedOver(create());
    if (!account || !handedOver || !page.bindObject("account", account) ||
        !page.bindObject("handedOver", handedOver)) {
        return kNoObject;
    }
    std::string log;
    page.setConsole([&log](const std::string& line) { log += line + '\n'; });
    if (!page.run(script).ok) {
        return kScriptFailed;
    }
    std::ofstream output(argv[2], std::ios::binary);
    output << log;
    if (!output.good()) {
        return kNoOutput;
    }
    if (argc == 4) {
        qWarning("silence probe: a warning of the probe's own");
    }
    return kDone;
}
