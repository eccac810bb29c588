// orrisauth.dll as the suite's renderer gets it: its export and import tables as the linker wrote
// them, and, loaded into another process, that libcef.dll stays unloaded while the secure-login
// switch is off (also when libcef.dll cannot be found at all) and loads at the first script-API
// call once it is on.
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/hostregiontool.h"
#include "support/testenv.h"
#include "tests/dll/peimage.h"

namespace orristest {
namespace {

const char kLibrary[] = ORRIS_BINARY_DIR "/bin/orrisauth.dll";

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The names the layer's export list gives (its EXPORTS section).
std::set<std::string> layerExports() {
    std::ifstream def(ORRIS_SOURCE_DIR "/platform/quickjs/libcef.def");
    std::set<std::string> names;
    bool inExports = false;
    for (std::string line; std::getline(def, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty() || line[0] == ';') continue;
        if (line == "EXPORTS") {
            inExports = true;
        } else if (inExports) {
            names.insert(line);
        }
    }
    return names;
}

// The names orrisauth.dll takes from libcef.dll, as its delay-import descriptor lists them.
std::set<std::string> delayImportedNames() {
    const PeImage image = readPeImage(kLibrary);
    std::set<std::string> names;
    for (const PeDelayImport& d : image.delayImports) {
        if (lowered(d.dll) == "libcef.dll") names.insert(d.names.begin(), d.names.end());
    }
    return names;
}

TEST(OrrisauthDll, ExportsOnlyTheEntryPointUndecorated) {
    const PeImage image = readPeImage(kLibrary);
    ASSERT_EQ(image.error, "") << kLibrary;
    EXPECT_EQ(image.machine, 0x14C) << "i386";
    // One entry in the address table too: nothing exported by ordinal alone.
    EXPECT_EQ(image.exportedFunctions, 1u);
    EXPECT_EQ(image.exportedNames, std::vector<std::string>{"CreateJsAccountObject"});
}

TEST(OrrisauthDll, ImportsQtOpensslAndTheSystemAndDelayLoadsLibcef) {
    const PeImage image = readPeImage(kLibrary);
    ASSERT_EQ(image.error, "") << kLibrary;
    std::set<std::string> imports;
    for (const std::string& dll : image.imports) imports.insert(lowered(dll));
    // Qt, OpenSSL and the system's DLLs only: the MinGW runtime (libgcc_s_dw2-1.dll,
    // libstdc++-6.dll, libwinpthread-1.dll) is linked in, and libcef.dll is delay-loaded.
    // advapi32.dll: the owner of a region's objects and the settings store's raw registry read.
    EXPECT_EQ(imports, (std::set<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll",
                                              "qt5core.dll", "libcrypto-1_1.dll"}));

    ASSERT_EQ(image.delayImports.size(), 1u);
    const PeDelayImport& cef = image.delayImports[0];
    SCOPED_TRACE("descriptor found by " + cef.foundBy);
    EXPECT_EQ(lowered(cef.dll), "libcef.dll");
    // What it takes from libcef.dll is the layer's API, each name one the layer exports.
    EXPECT_FALSE(cef.names.empty());
    const std::set<std::string> exported = layerExports();
    for (const std::string& name : cef.names) {
        EXPECT_EQ(exported.count(name), 1u) << name << " is not in libcef.def";
    }
}

// Where the loader probe finds libcef.dll: the layer's, none at all, or one that lacks a function
// the DLL delay-imports.
enum class Cef { Layer, Missing, Lacking };

// Runs the loader probe on the DLL with that libcef.dll, and with --page (and the page's scripts)
// when the switch is on.
QString runLoader(Cef cef, bool withPage, const QStringList& pageArgs = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (cef != Cef::Layer) {
        const QString cefDir =
            QDir::toNativeSeparators(QStringLiteral(ORRIS_BINARY_DIR "/cef")).toLower();
        for (const char* variable : {"PATH", "WINEPATH"}) {
            QStringList kept;
            if (cef == Cef::Lacking) {
                kept << QDir::toNativeSeparators(QStringLiteral(ORRIS_BINARY_DIR "/cef-lacking"));
            }
            for (const QString& entry :
                 env.value(QLatin1String(variable)).split(QLatin1Char(';'))) {
                if (QDir::toNativeSeparators(entry).toLower() != cefDir) kept << entry;
            }
            env.insert(QLatin1String(variable), kept.join(QLatin1Char(';')));
        }
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    QStringList args{QDir::toNativeSeparators(QString::fromUtf8(kLibrary))};
    if (withPage) args << QStringLiteral("--page") << pageArgs;
    probe.start(builtProgram(QStringLiteral("loader_probe")), args);
    if (!probe.waitForFinished(60000)) {
        return QStringLiteral("<probe failed>");
    }
    if (probe.exitStatus() != QProcess::NormalExit) {
        return QStringLiteral("<probe crashed: %1>")
            .arg(static_cast<quint32>(probe.exitCode()), 0, 16);
    }
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed() +
           (probe.exitCode() == 0
                ? QString()
                : QStringLiteral(" exit=%1").arg(static_cast<quint32>(probe.exitCode()), 0, 16));
}

class DelayLoad : public ::testing::Test {
protected:
    void SetUp() override { clearSettingsStore(); }
    void TearDown() override { clearSettingsStore(); }
};

TEST_F(DelayLoad, SwitchOffNeverLoadsLibcef) {
    struct Case {
        const char* name;
        const char* region;  // the settings region's JSON, or nullptr for none
        QVariant store;      // the registry value, invalid for none
    } cases[] = {
        {"no region, no registry value", nullptr, {}},
        {"no region, registry false", nullptr, false},
        {"region false, registry true", R"({"SecureLogin":false})", true},
    };
    for (const Case& c : cases) {
        // A failed row ends here; the rows after it still run.
        [&] {
            clearSettingsStore();
            setSettingsStoreValue(c.store);
            std::unique_ptr<HostRegionTool> host;
            if (c.region) {
                host = std::make_unique<HostRegionTool>(QStringList{QStringLiteral("--settings"),
                                                                    QStringLiteral("--json"),
                                                                    QString::fromUtf8(c.region)});
                ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
            }
            for (const bool cefOnPath : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (cefOnPath ? ", libcef.dll on the path"
                                                              : ", libcef.dll not to be found"));
                const QString expected =
                    QStringLiteral(
                        "cef-on-path=%1 load=not-loaded entry=null after-entry=not-loaded")
                        .arg(QLatin1String(cefOnPath ? "yes" : "no"));
                EXPECT_EQ(runLoader(cefOnPath ? Cef::Layer : Cef::Missing, false).toStdString(),
                          expected.toStdString());
            }
        }();
    }
}

TEST_F(DelayLoad, SwitchOnLoadsLibcefAtTheFirstScriptApiCall) {
    HostRegionTool host({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral(R"({"SecureLogin":true})")});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    EXPECT_EQ(runLoader(Cef::Layer, true).toStdString(),
              "cef-on-path=yes load=not-loaded entry=object after-entry=loaded call=ok");
}

// With the switch on, a libcef.dll that cannot be had would make the first call into it raise the
// delay-load helper's exception (0xC06D007E, 0xC06D007F for a missing function) and end the
// process: the entry point answers null instead, and lets go of the DLL it could not use.
TEST_F(DelayLoad, SwitchOnWithAnUnusableLibcefAnswersNull) {
    ASSERT_EQ(delayImportedNames().count(ORRIS_CEF_DROPPED), 1u)
        << "the stand-in must lack a function the DLL takes";
    HostRegionTool host({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral(R"({"SecureLogin":true})")});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const struct {
        const char* name;
        Cef cef;
        const char* expected;
    } cases[] = {
        {"not to be found", Cef::Missing,
         "cef-on-path=no load=not-loaded entry=null after-entry=not-loaded"},
        {"lacking " ORRIS_CEF_DROPPED, Cef::Lacking,
         "cef-on-path=yes load=not-loaded entry=null after-entry=not-loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("libcef.dll ") + c.name);
        EXPECT_EQ(runLoader(c.cef, false).toStdString(), c.expected);
    }
}

// What fails to allocate inside a page call ends inside the DLL with the call's code word, as it
// does in the test programs that link the library's code: exceptions thrown and caught in
// orrisauth.dll work in a process that also has the MinGW runtime's DLLs (Qt5Core.dll brings
// them). The page's string is made first; then the address space is used up (reserved) to leave
// room for the engine, not for the library's UTF-16 copy of the string.
TEST_F(DelayLoad, AllocationFailureInsideACallAnswersItsCodeWord) {
    HostRegionTool host({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral(R"({"SecureLogin":true})")});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    EXPECT_EQ(runLoader(Cef::Layer, true,
                        {QStringLiteral("globalThis.big = 'a'.repeat(64 << 20);"),
                         QStringLiteral("account.signLoginData({kwtid: 'probe', signData: big},"
                                        " (r) => console.log(r.result));"),
                         QStringLiteral("96")})
                  .toStdString(),
              "cef-on-path=yes load=not-loaded entry=object after-entry=loaded "
              "call=ResultTooLarge");
}

}  // namespace
}  // namespace orristest
