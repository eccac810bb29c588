#include <optional>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "entry/entrypoint.h"
#include "sharedstate/regionformat.h"
#include "support/testenv.h"

namespace {

// Runs the entry-point probe with a settings folder of its own, holding the switch when one is
// given. The switch is decided once per process, so each setting needs a fresh process.
QString runProbe(std::optional<bool> secureLogin) {
    QTemporaryDir config(orristest::processTempDir() + QStringLiteral("/config-XXXXXX"));
    if (!config.isValid()) {
        return QStringLiteral("<no settings folder>");
    }
    if (secureLogin) {
        // What QSettings' native format reads on Linux: $XDG_CONFIG_HOME/<organisation>/<app>.conf.
        QSettings store(
            config.path() + QLatin1Char('/') +
                QString::fromLatin1(orrisformat::kSettingsOrganization) + QLatin1Char('/') +
                QString::fromLatin1(orrisformat::kSettingsApplication) + QStringLiteral(".conf"),
            QSettings::IniFormat);
        store.setValue(QString::fromLatin1(orrisformat::kSettingsSwitchPath), *secureLogin);
        store.sync();
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    probe.setProcessEnvironment(env);
    probe.start(orristest::builtProgram(QStringLiteral("entrypoint_probe")), QStringList());
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit) {
        return QStringLiteral("<probe failed>");
    }
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed() +
           (probe.exitCode() == 0 ? QString() : QStringLiteral(" exit=%1").arg(probe.exitCode()));
}

TEST(EntryPoint, AnswersNullWhileTheSwitchIsOff) {
    // This process has no settings and no settings region: the switch is off.
    EXPECT_EQ(CreateJsAccountObject(), nullptr);
    EXPECT_EQ(CreateJsAccountObject(), nullptr);
}

TEST(EntryPoint, SwitchDecidesWhetherObjectsAreMade) {
    struct Case {
        const char* name;
        std::optional<bool> secureLogin;
        const char* expected;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, "null null"},
        {"switch off", false, "null null"},
        {"switch on", true,
         "distinct unreferenced own-handlers shared-handler call=ok sole-reference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runProbe(c.secureLogin), QString::fromUtf8(c.expected));
    }
}

TEST(EntryPoint, SharedLibraryExportsOnlyTheEntryPoint) {
    const QString library = QStringLiteral(ORRIS_BINARY_DIR "/lib/liborrisauth.so");
    ASSERT_TRUE(QFileInfo::exists(library)) << library.toStdString();
    QProcess nm;
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"), library});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QStringList names;
    // Lines are "<address> <type> <name>".
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3) {
            names << QString::fromUtf8(fields[2]) + QLatin1Char(':') + QString::fromUtf8(fields[1]);
        }
    }
    EXPECT_EQ(names, QStringList{QStringLiteral("CreateJsAccountObject:T")});
}

}  // namespace
