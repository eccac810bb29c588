// orris-host: the renderer side of the suite, as far as the library sees it. It loads the shared
// library the way the suite does (dlopen, then dlsym of the entry point; never linked), binds what
// the entry point returns into a fresh page as `account`, and runs page scripts there.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QSettings>
#include <QString>

#include "host/pagefunctions.h"
#include "host/regiontoolchannel.h"
#include "orriscef/page.h"
#include "src/sharedstate/regionformat.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: orris-host [OPTION...] SCRIPT...\n"
    "\n"
    "Runs page scripts the way the suite's renderer does. Loads the shared library with dlopen, "
    "calls\n"
    "its exported CreateJsAccountObject and binds the object it returns into a fresh page as the\n"
    "global `account` (when it returns null there is no `account`: typeof account === "
    "'undefined').\n"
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
    "Options:\n"
    "  --library PATH            the shared library to load (default: ../lib/liborrisauth.so "
    "beside\n"
    "                            this program, as in the build tree)\n"
    "  --define NAME=VALUE       a string global NAME (an identifier) for the scripts; repeatable\n"
    "  --settings-store-value true|false|none\n"
    "                            before the library is loaded, set (true, false) or remove (none)\n"
    "                            the host settings store value\n"
    "                            6.0/plugins/orrisauth/isSecureLogin_v2_Enable of "
    "Veltrano/Atelier\n"
    "                            (on Linux $XDG_CONFIG_HOME/Veltrano/Atelier.conf); without this\n"
    "                            option the store is left as it is\n"
    "  --region-tool-in PATH     where to write commands for a running orris-region: its stdin,\n"
    "                            as a FIFO or /dev/fd/N of an inherited pipe\n"
    "  --region-tool-out PATH    where to read its replies: its stdout, past its \"ready\" line\n"
    "                            (both or neither)\n"
    "  --help                    show this text and exit\n"
    "\n"
    "The library, orris-region and orris-host must share TMPDIR: the regions' key files live "
    "there.\n"
    "\n"
    "Exit status: 0 when every script ran; 1 when a script threw or did not compile, the library\n"
    "could not be loaded, or the settings store or region tool could not be reached; 2 for a bad\n"
    "command line or a script file that cannot be read.\n";

struct CommandLine {
    bool help = false;
    std::string library;
    std::vector<std::pair<std::string, std::string>> defines;
    std::string settingsStoreValue;  // "true", "false", "none" or empty (leave the store alone)
    std::string regionToolIn;
    std::string regionToolOut;
    std::vector<std::string> scripts;
    std::string error;

    bool parse(int argc, char** argv);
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

bool CommandLine::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options that take a value accept "--name value" and "--name=value".
        auto value = [&](const char* option, std::string& out) {
            const std::string prefix = std::string(option) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                out = arg.substr(prefix.size());
                return true;
            }
            if (arg != option) return false;
            if (i + 1 >= argc) {
                error = std::string(option) + " needs a value";
                out.clear();
                return true;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (value("--library", v)) {
            if (!error.empty()) return false;
            if (v.empty()) return error = "--library needs a path", false;
            library = v;
        } else if (value("--define", v)) {
            if (!error.empty()) return false;
            const size_t eq = v.find('=');
            const std::string name = v.substr(0, eq);
            if (eq == std::string::npos || !isIdentifier(name)) {
                return error =
                           "--define needs NAME=VALUE with NAME an identifier, not \"" + v + "\"",
                       false;
            }
            if (isHostName(name)) {
                return error = "--define cannot replace the host's own global " + name, false;
            }
            defines.emplace_back(name, v.substr(eq + 1));
        } else if (value("--settings-store-value", v)) {
            if (!error.empty()) return false;
            if (v != "true" && v != "false" && v != "none") {
                return error =
                           "--settings-store-value takes true, false or none, not \"" + v + "\"",
                       false;
            }
            settingsStoreValue = v;
        } else if (value("--region-tool-in", v)) {
            if (!error.empty()) return false;
            if (v.empty()) return error = "--region-tool-in needs a path", false;
            regionToolIn = v;
        } else if (value("--region-tool-out", v)) {
            if (!error.empty()) return false;
            if (v.empty()) return error = "--region-tool-out needs a path", false;
            regionToolOut = v;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) scripts.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return error = "unknown option " + arg, false;
        } else {
            scripts.push_back(arg);
        }
    }
    if (help) return true;
    if (regionToolIn.empty() != regionToolOut.empty()) {
        return error = "--region-tool-in and --region-tool-out go together", false;
    }
    if (scripts.empty()) return error = "no SCRIPT given", false;
    return true;
}

int usageError(const std::string& reason) {
    std::fprintf(stderr, "orris-host: error: %s\n(orris-host --help explains the options)\n",
                 reason.c_str());
    return kExitUsage;
}

int failure(const std::string& reason) {
    std::fprintf(stderr, "orris-host: error: %s\n", reason.c_str());
    return kExitFailure;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return false;
    text = content.str();
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ../lib/liborrisauth.so beside this program: the build tree's layout (bin/ and lib/).
std::string defaultLibrary() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "liborrisauth.so";
    const std::string self(buffer.data(), static_cast<size_t>(n));
    const size_t slash = self.find_last_of('/');
    return self.substr(0, slash == std::string::npos ? 0 : slash) + "/../lib/liborrisauth.so";
}

// The host's own settings store, as the library reads it: native format, user scope.
bool writeSettingsStore(const std::string& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(orrisformat::kSettingsOrganization),
                    QString::fromLatin1(orrisformat::kSettingsApplication));
    const QString key = QString::fromLatin1(orrisformat::kSettingsSwitchPath);
    if (value == "none") {
        store.remove(key);
    } else {
        store.setValue(key, value == "true");
    }
    store.sync();
    return store.status() == QSettings::NoError;
}

// The loaded library; unloaded only after the page that holds its objects is gone.
class LoadedLibrary {
public:
    explicit LoadedLibrary(void* handle) : m_handle(handle) {}
    ~LoadedLibrary() {
        if (m_handle) dlclose(m_handle);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    void* handle() const { return m_handle; }

private:
    void* m_handle;
};

}  // namespace

int main(int argc, char** argv) {
    CommandLine cmd;
    if (!cmd.parse(argc, argv)) return usageError(cmd.error);
    if (cmd.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }

    // Every script is read before anything runs, so a typo costs no half-done run.
    std::vector<std::string> sources(cmd.scripts.size());
    for (size_t i = 0; i < cmd.scripts.size(); ++i) {
        if (!readFile(cmd.scripts[i], sources[i])) {
            return usageError("cannot read the script " + cmd.scripts[i]);
        }
    }

    // A region tool that goes away must show as a failed command, not end this program.
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<orrishost::RegionToolChannel> channel;
    if (!cmd.regionToolIn.empty()) {
        std::string error;
        channel = orrishost::RegionToolChannel::open(cmd.regionToolIn, cmd.regionToolOut, &error);
        if (!channel) return failure("region tool: " + error);
    }

    if (!cmd.settingsStoreValue.empty() && !writeSettingsStore(cmd.settingsStoreValue)) {
        return failure("cannot write the settings store");
    }

    const std::string libraryPath = cmd.library.empty() ? defaultLibrary() : cmd.library;
    LoadedLibrary library(dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library.handle()) {
        return failure("cannot load " + libraryPath + ": " + dlerror());
    }
    auto create = reinterpret_cast<orrishost::CreateAccountObjectFn>(
        dlsym(library.handle(), "CreateJsAccountObject"));
    if (!create) {
        return failure(libraryPath + " exports no CreateJsAccountObject");
    }

    int status = kExitOk;
    {
        orriscef::PageContext page;
        page.setConsole([](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        });
        std::string error;
        bool ready = orrishost::installAccountObjects(page, create, &error);
        for (const auto& define : cmd.defines) {
            ready = ready && orrishost::installDefine(page, define.first, define.second, &error);
        }
        if (ready && channel) ready = orrishost::installRegionCommand(page, channel.get(), &error);
        if (!ready) return failure(error);

        for (size_t i = 0; i < sources.size(); ++i) {
            const orriscef::RunResult result = page.run(sources[i], baseName(cmd.scripts[i]));
            if (!result.ok) {
                std::fflush(stdout);
                std::fprintf(stderr, "orris-host: %s\n", result.error.c_str());
                status = kExitFailure;
                break;
            }
        }
    }
    return status;
}
