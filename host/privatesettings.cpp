#include "host/privatesettings.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>

#include "host/commandline.h"
#include "host/settingsstore.h"
#include "src/sharedstate/regionformat.h"

namespace orrishost {

const char PrivateSettingsScope::kFolderPrefix[] = "orris-host-settings.";

namespace {

// The signals that end a run in the usual ways: a crash (a fault, an abort, the SIGTRAP of the
// engine's out-of-memory exit) or a request to end. A run that another signal ends leaves its
// folder to the next run, as SIGKILL does.
constexpr int kEndingSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE,  SIGABRT,
                                  SIGTRAP, SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// The names are made before any handler is installed; the handler only reads them.
std::string g_folder;
std::string g_organization;
std::string g_file;
struct sigaction g_previous[std::size(kEndingSignals)];

// Only what is async-signal-safe.
void removeKnown() {
    ::unlink(g_file.c_str());
    ::rmdir(g_organization.c_str());
    ::rmdir(g_folder.c_str());
}

void onSignal(int sig) {
    const int savedErrno = errno;
    removeKnown();
    // The handler was reset on entry (SA_RESETHAND): the signal, raised again, takes its usual
    // course once this returns; a fault would also come back when its instruction runs again.
    ::raise(sig);
    errno = savedErrno;
}

// The handler must run even when the fault is a stack overflow. (Without its own stack it still
// runs for every other fault.)
void installAlternateStack() {
    static std::vector<char> stack(64 * 1024);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack(&alternate, nullptr);
}

// The start time of a process (clock ticks since boot, /proc/PID/stat field 22): a process id
// alone may have been given to another process since.
bool processStartTime(const std::string& pid, std::string& start) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.c_str())));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold spaces and parentheses: count from its last ')'.
    const int close = line.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    constexpr int kStartTime = 22 - 3;  // fields 3 onwards follow the ')'
    if (fields.size() <= kStartTime) return false;
    start = fields[kStartTime].toStdString();
    return !start.empty();
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Removes the folders in tmp that runs of this user left when SIGKILL ended them: named
// PREFIX<pid>-<start>.XXXXXX, where no process <pid> with that start time runs any more.
void removeDeadRunsFolders(const std::string& tmp) {
    DIR* dir = ::opendir(tmp.c_str());
    if (!dir) return;
    std::vector<std::string> dead;
    const std::string prefix = PrivateSettingsScope::kFolderPrefix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t dash = name.find('-', prefix.size());
        const size_t dot = name.find('.', prefix.size());
        if (dash == std::string::npos || dot == std::string::npos || dash > dot) continue;
        const std::string pid = name.substr(prefix.size(), dash - prefix.size());
        const std::string start = name.substr(dash + 1, dot - dash - 1);
        if (!allDigits(pid) || !allDigits(start)) continue;
        // Only a folder of this user's, never a link: TMPDIR may be shared with other users.
        struct stat info;
        const std::string path = tmp + "/" + name;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        std::string running;
        if (!processStartTime(pid, running) || running != start) dead.push_back(path);
    }
    ::closedir(dir);
    // Links inside are removed, not followed.
    for (const std::string& path : dead)
        QDir(QString::fromLocal8Bit(path.c_str())).removeRecursively();
}

}  // namespace

bool PrivateSettingsScope::open(QString* error) {
    const char* tmpEnv = std::getenv("TMPDIR");
    const std::string tmp = tmpEnv && *tmpEnv ? tmpEnv : "/tmp";
    std::string self;
    if (!processStartTime(std::to_string(::getpid()), self)) {
        return refuse(error, "cannot read this process's start time in /proc");
    }
    removeDeadRunsFolders(tmp);
    std::string pattern =
        tmp + "/" + kFolderPrefix + std::to_string(::getpid()) + "-" + self + ".XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        const int code = errno;
        return refuse(error, "cannot make a private settings folder in " +
                                 QString::fromStdString(tmp) + ": " +
                                 QString::fromUtf8(std::strerror(code)));
    }
    g_folder = pattern;
    g_organization = g_folder + "/" + orrisformat::kSettingsOrganization;
    g_file = g_organization + "/" + orrisformat::kSettingsApplication + ".conf";
    m_open = true;

    installAlternateStack();
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Every other ending signal waits while the handler runs.
    for (const int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
        // A signal the run was started to ignore (a background job's SIGINT) stays ignored.
        if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
    }
    if (::setenv("XDG_CONFIG_HOME", g_folder.c_str(), 1) != 0) {
        return refuse(error, "cannot point XDG_CONFIG_HOME at the private settings folder");
    }
    return true;
}

PrivateSettingsScope::~PrivateSettingsScope() {
    if (!m_open) return;
    // The handlers stay until the folder is gone: a signal meanwhile still removes it.
    removeKnown();
    // Anything else Qt left there (a lock or save file of an interrupted write).
    QDir(QString::fromLocal8Bit(g_folder.c_str())).removeRecursively();
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
}

bool PrivateSettingsScope::write(const std::string& value) {
    if (value == "none") return true;
    // A signal while Qt writes may leave its lock or save file beside the store, and so the
    // folder: the next run removes it.
    return writeSettingsStoreValue(QVariant(value == "true")) == QSettings::NoError;
}

}  // namespace orrishost
