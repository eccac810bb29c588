#pragma once

#include <string>

#include <QString>

namespace orrishost {

// orris-host's settings folder of this run's own, in TMPDIR: while it lives, XDG_CONFIG_HOME points
// into it, so the settings store the library reads (native format, user scope) is a file of this
// run's, and the user's own settings are never written. It goes at the end of the run, also when a
// signal ends the run: a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, the SIGTRAP of the
// engine's out-of-memory exit) or a request to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT) removes it
// before the signal takes its usual course. What any other end leaves (SIGKILL, a rarer signal, a
// power cut), the next run that opens a scope removes: the folders of runs whose process is gone.
// One scope per process.
// On Windows the store is the user's registry, with no folder to stand in for it: there the scope
// sets the value for the run and puts back the one before at its end (privatesettings_win.cpp).
class PrivateSettingsScope {
public:
    PrivateSettingsScope() = default;
    ~PrivateSettingsScope();

    PrivateSettingsScope(const PrivateSettingsScope&) = delete;
    PrivateSettingsScope& operator=(const PrivateSettingsScope&) = delete;

    // Removes what dead earlier runs left, makes the folder, installs the signal clean-up and
    // points XDG_CONFIG_HOME there. False with the reason.
    bool open(QString* error);

    // Sets (true, false) or leaves out (none) the value in the private store. False when the store
    // cannot be written.
    bool write(const std::string& value);

    // The prefix of every such folder's name in TMPDIR.
    static const char kFolderPrefix[];

private:
    bool m_open = false;
};

}  // namespace orrishost
