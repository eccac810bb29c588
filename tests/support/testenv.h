#pragma once

#include <QString>

namespace orristest {

// Creates this process's private temporary folder and points TMPDIR and XDG_CONFIG_HOME into it.
// Child processes inherit it, so a test and the host tool it starts share one folder.
void setUpProcessEnvironment();
void removeProcessEnvironment();

// The folder set up above.
QString processTempDir();

// Path of a program built into the build tree's bin folder, or next to the test.
QString builtProgram(const QString& name);

}  // namespace orristest
