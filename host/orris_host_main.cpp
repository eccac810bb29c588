// orris-host: the renderer side of the suite, as far as the library sees it. It loads the shared
// library the way the suite does (dlopen, then dlsym of the entry point; never linked), binds what
// the entry point returns into a fresh page as `account`, and runs page scripts there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/commandline.h"
#include "host/deploymentfingerprint.h"
#include "host/libraryloader.h"
#include "host/pagefunctions.h"
#include "host/privatesettings.h"
#include "host/regiontoolchannel.h"
#include "orriscef/page.h"

namespace {

using orrishost::kExitFailure;
using orrishost::kExitOk;
using orrishost::refuse;
using orrishost::reportFailure;

const char kProgram[] = "orris-host";

const char kUsage[] =
    "Usage: orris-host [OPTION...] SCRIPT...\n"
    "\n"
    "Runs page scripts the way the suite's renderer does. Loads the shared library (dlopen, or\n"
    "LoadLibrary on Windows), calls its exported CreateJsAccountObject and binds the object it\n"
    "returns into a fresh page as the global `account` (when it returns null there is no\n"
    "`account`: typeof account === 'undefined').\n"
    "Then runs each SCRIPT file in that one page, in the order given. A script that throws or "
    "does\n"
    "not compile stops the run: its message goes to stderr and the exit status is 1.\n"
    "\n"
    "What the page sees besides the language itself:\n"
    "  account                   the entry point's account object, when it gave one\n"
    "  newAccountObject()        calls the entry point again: a new account object, or null\n"
    "  console.log(...)          its arguments joined by spaces, one line on stdout\n"
    "  NAME                      a string global for each --define NAME=VALUE\n"
    "  host.regionCommand(LINE)  only with --region-tool-in/--region-tool-out: sends LINE "
    "(\"write\n"
    "                            sync {...}\", \"write settings {...}\", \"lock keypair\", ... as\n"
    "                            orris-region --help lists them) to the running region tool and\n"
    "                            returns its reply \"ok\"; any other reply throws\n"
    "Nothing else reaches into the library.\n"
    "\n"
    "Options (a value follows as --name VALUE or --name=VALUE):\n"
    "  --library PATH            the shared library to load (default: ../lib/liborrisauth.so "
    "beside\n"
    "                            this program, as in the build tree; orrisauth.dll in this\n"
    "                            program's folder on Windows)\n"
    "  --define NAME=VALUE       a string global NAME (an identifier) for the scripts; repeatable\n"
    "  --settings-store-value true|false|none\n"
    "                            the host settings store value\n"
    "                            6.0/plugins/orrisauth/isSecureLogin_v2_Enable of "
    "Veltrano/Atelier\n"
    "                            for this run only: set (true, false) or left out (none) in a\n"
    "                            private settings folder that the run makes in $TMPDIR and\n"
    "                            removes at its end, also on failure or a signal that can be\n"
    "                            caught; the folders of earlier runs that SIGKILL ended go at\n"
    "                            the start of the next run with this option\n"
    "                            (XDG_CONFIG_HOME points there meanwhile); the user's own\n"
    "                            settings are never written. Without this option the library\n"
    "                            reads the user's store ($XDG_CONFIG_HOME/Veltrano/Atelier.conf)\n"
    "                            as it is\n"
    "  --region-tool-in PATH     where to write commands for a running orris-region: its stdin,\n"
    "                            as a FIFO or /dev/fd/N of an inherited pipe (orris-host.exe:\n"
    "                            a pipe's name, or under Wine a FIFO by its Z: path)\n"
    "  --region-tool-out PATH    where to read its replies: its stdout, past its \"ready\" line\n"
    "                            (both or neither)\n"
    "  --region-tool-wait MS     how long to wait for the region tool to hold its end, in\n"
    "                            milliseconds from 1 to 600000 (default 5000)\n"
    "  --version                 show the version and this build's deployment fingerprint (a\n"
    "                            digest that tells deployments apart and reveals no value)\n"
    "  --help                    show this text and exit\n"
    "\n"
    "The library, orris-region and orris-host must share TMPDIR: the regions' key files live "
    "there.\n"
    "\n"
    "Exit status: 0 when every script ran; 1 when a script threw or did not compile, the library\n"
    "could not be loaded, or the settings store or region tool could not be reached; 2 for a bad\n"
    "command line or a script file that cannot be read.\n";

struct CommandLine {
    std::string library;
    std::vector<std::pair<std::string, std::string>> defines;
    std::string settingsStoreValue;  // "true", "false", "none" or empty (leave the store alone)
    std::string regionToolIn;
    std::string regionToolOut;
    int regionToolWaitMs = orrishost::RegionToolChannel::kReaderWaitMs;
    std::vector<std::string> scripts;

    bool parse(const orrishost::ProgramArguments& arguments, int& exitStatus);
};

bool isIdentifier(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Names the host binds itself; a define may not hide them.
bool isHostName(const std::string& name) {
    return name == "account" || name == "newAccountObject" || name == "console" || name == "host" ||
           name.rfind("__orrisHost", 0) == 0;
}

// An option that takes a path, which must not be empty.
orrishost::Option pathOption(const char* name, std::string& path) {
    return {name, true, [name, &path](const std::string& v, QString* error) {
                if (v.empty()) return refuse(error, QString::fromLatin1(name) + " needs a path");
                path = v;
                return true;
            }};
}

bool CommandLine::parse(const orrishost::ProgramArguments& arguments, int& exitStatus) {
    auto define = [this](const std::string& v, QString* error) {
        const size_t eq = v.find('=');
        const std::string name = v.substr(0, eq);
        if (eq == std::string::npos || !isIdentifier(name)) {
            return refuse(error, "--define needs NAME=VALUE with NAME an identifier, not \"" +
                                     QString::fromStdString(v) + "\"");
        }
        if (isHostName(name)) {
            return refuse(error, "--define cannot replace the host's own global " +
                                     QString::fromStdString(name));
        }
        defines.emplace_back(name, v.substr(eq + 1));
        return true;
    };
    auto storeValue = [this](const std::string& v, QString* error) {
        if (v != "true" && v != "false" && v != "none") {
            return refuse(error, "--settings-store-value takes true, false or none, not \"" +
                                     QString::fromStdString(v) + "\"");
        }
        settingsStoreValue = v;
        return true;
    };
    auto toolWait = [this](const std::string& v, QString* error) {
        qint32 ms = 0;
        if (!orrishost::parseInt32(QByteArray::fromStdString(v), ms) || ms < 1 || ms > 600000) {
            return refuse(error, "--region-tool-wait takes milliseconds from 1 to 600000, not \"" +
                                     QString::fromStdString(v) + "\"");
        }
        regionToolWaitMs = ms;
        return true;
    };
    const orrishost::CommandLineRules rules{
        kProgram,
        kUsage,
        {pathOption("--library", library),
         {"--define", true, define},
         {"--settings-store-value", true, storeValue},
         pathOption("--region-tool-in", regionToolIn),
         pathOption("--region-tool-out", regionToolOut),
         {"--region-tool-wait", true, toolWait}},
        [this](int, const std::string& script, QString*) {
            scripts.push_back(script);
            return true;
        },
        [this](QString* error) {
            if (regionToolIn.empty() != regionToolOut.empty()) {
                return refuse(error, "--region-tool-in and --region-tool-out go together");
            }
            if (scripts.empty()) return refuse(error, "no SCRIPT given");
            return true;
        },
        [] { return orrishost::versionText(kProgram); }};
    return orrishost::parseCommandLine(arguments, rules, exitStatus);
}

// A page script is small; a path that gives more (a device such as /dev/zero, a stray file) is
// refused before it fills the memory.
constexpr size_t kMaxScriptBytes = 16 << 20;

// strerror's text is the C locale's (the host programs set none).
QString systemReason() { return QString::fromUtf8(std::strerror(errno)); }

// The script's text, or false with the reason: a directory, more than kMaxScriptBytes, or what the
// system says.
bool readScript(const std::string& path, std::string& text, QString* reason) {
#if defined(_WIN32)
    const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) return refuse(reason, systemReason());
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || S_ISDIR(info.st_mode)) {
        refuse(reason, known ? QStringLiteral("it is a directory") : systemReason());
        ::close(fd);
        return false;
    }
    text.clear();
    char buffer[64 * 1024];
    bool read = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            read = refuse(reason, systemReason());
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kMaxScriptBytes) {
            read = refuse(reason, "it holds more than " + QString::number(kMaxScriptBytes >> 20) +
                                      " MiB, more than any page script");
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return read;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every script is read before anything runs, so a typo costs no half-done run.
bool readScripts(const std::vector<std::string>& paths, std::vector<std::string>& sources,
                 int& exitStatus) {
    sources.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        QString reason;
        if (!readScript(paths[i], sources[i], &reason)) {
            exitStatus = orrishost::commandLineFailure(
                kProgram,
                "cannot read the script " + QString::fromStdString(paths[i]) + ": " + reason);
            return false;
        }
    }
    return true;
}

// Runs the scripts in one page that holds the entry point's account object; stops at the first
// that throws or does not compile.
int runScripts(const CommandLine& cmd, const std::vector<std::string>& sources,
               orrishost::CreateAccountObjectFn create, orrishost::RegionToolChannel* channel) {
    orriscef::PageContext page;
    page.setConsole([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    QString error;
    bool ready = orrishost::installAccountObjects(page, create, &error);
    for (const auto& define : cmd.defines) {
        ready = ready && orrishost::installDefine(page, define.first, define.second, &error);
    }
    if (ready && channel) ready = orrishost::installRegionCommand(page, channel, &error);
    if (!ready) return reportFailure(kProgram, error);

    for (size_t i = 0; i < sources.size(); ++i) {
        const orriscef::RunResult result = page.run(sources[i], baseName(cmd.scripts[i]));
        if (!result.ok) {
            std::fflush(stdout);
            std::fprintf(stderr, "orris-host: %s\n", result.error.c_str());
            return kExitFailure;
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cmd;
    std::vector<std::string> sources;
    int exitStatus = kExitOk;
    if (!cmd.parse(orrishost::ProgramArguments(argc, argv), exitStatus) ||
        !readScripts(cmd.scripts, sources, exitStatus)) {
        return exitStatus;
    }

#if defined(_WIN32)
    // Lines end in "\n" as on Linux: the demo flow reads them on the Linux side.
    _setmode(_fileno(stdout), O_BINARY);
    _setmode(_fileno(stderr), O_BINARY);
#else
    // A region tool that goes away must show as a failed command, not end this program.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    std::unique_ptr<orrishost::RegionToolChannel> channel;
    if (!cmd.regionToolIn.empty()) {
        QString error;
        channel = orrishost::RegionToolChannel::open(cmd.regionToolIn, cmd.regionToolOut, &error,
                                                     cmd.regionToolWaitMs);
        if (!channel) return reportFailure(kProgram, "region tool: " + error);
    }
    orrishost::PrivateSettingsScope settings;
    if (!cmd.settingsStoreValue.empty()) {
        QString error;
        if (!settings.open(&error)) return reportFailure(kProgram, error);
        if (!settings.write(cmd.settingsStoreValue)) {
            return reportFailure(kProgram, "cannot write the settings store");
        }
    }

    // Declared before the page that runScripts makes, so the library outlives the page.
    const std::string libraryPath =
        cmd.library.empty() ? orrishost::defaultLibraryPath() : cmd.library;
    const QString libraryName = QString::fromStdString(libraryPath);
    QString loadError;
    const auto library = orrishost::LoadedLibrary::open(libraryPath, &loadError);
    if (!library) return reportFailure(kProgram, "cannot load " + libraryName + ": " + loadError);
    const orrishost::CreateAccountObjectFn create = library->entryPoint();
    if (!create) return reportFailure(kProgram, libraryName + " exports no CreateJsAccountObject");
    return runScripts(cmd, sources, create, channel.get());
}
