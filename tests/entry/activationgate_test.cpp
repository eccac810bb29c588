// The secure-login switch, each scenario in its own process: the settings region (written by the
// host tool in another process) decides when it has "SecureLogin", otherwise the settings store
// does.
#include <gtest/gtest.h>
#include <QProcess>
#include <QSettings>

#include "sharedstate/regionformat.h"
#include "support/hostregiontool.h"
#include "support/testenv.h"

using orristest::HostRegionTool;

namespace {

// On Linux the store is a file in this process's own settings folder; on Windows it is the user's
// registry, shared by every process of the Wine prefix. Each test starts and ends without the
// library's key.
class ActivationGate : public ::testing::Test {
protected:
    void SetUp() override { orristest::clearSettingsStore(); }
    void TearDown() override { orristest::clearSettingsStore(); }
};

class Probe {
public:
    Probe() {
        m_process.start(orristest::builtProgram(QStringLiteral("gate_probe")), QStringList());
        m_process.waitForStarted();
    }
    ~Probe() {
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }
    // One answer line: "on N" / "off N" with N the process's region reads so far.
    QString answer() {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString askAgain() {
        m_process.write("again\n");
        m_process.waitForBytesWritten();
        return answer();
    }

private:
    QProcess m_process;
};

struct GateCase {
    const char* name;
    const char* region;  // the settings region's JSON, or nullptr for no region
    QVariant store;      // the settings store value, invalid for none
    bool on;
};

}  // namespace

TEST_F(ActivationGate, RegionFirstThenSettingsStore) {
    const GateCase cases[] = {
        {"region says off, store says on", R"({"SecureLogin":false})", true, false},
        {"region says on, no store value", R"({"SecureLogin":true})", {}, true},
        {"region without the key, store on", R"({"Other":1})", true, true},
        {"region without the key, store off", R"({"Other":1})", false, false},
        {"key differs in case, no store value", R"({"securelogin":true})", {}, false},
        {"key differs in case, store on", R"({"securelogin":true})", true, true},
        {"no region, no store value", nullptr, {}, false},
        {"no region, store on", nullptr, true, true},
        {"region number 1", R"({"SecureLogin":1})", {}, true},
        {"region string true", R"({"SecureLogin":"true"})", {}, true},
        {"region number 0", R"({"SecureLogin":0})", true, false},
        {"region empty string", R"({"SecureLogin":""})", true, false},
        {"region string false", R"({"SecureLogin":"false"})", true, false},
        {"region null", R"({"SecureLogin":null})", true, false},
        {"undecryptable region, store on", "", true, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        orristest::setSettingsStoreValue(c.store);
        std::unique_ptr<HostRegionTool> host;
        if (c.region) {
            QStringList args{QStringLiteral("--settings")};
            if (*c.region) {
                args << QStringLiteral("--json") << QString::fromUtf8(c.region);
            } else {
                args << QStringLiteral("--json") << QStringLiteral(R"({"SecureLogin":false})")
                     << QStringLiteral("--other-key")
                     << QStringLiteral("0123456789abcdef0123456789abcdef0123");
            }
            host = std::make_unique<HostRegionTool>(args);
            ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
        }
        Probe probe;
        EXPECT_EQ(probe.answer(), QString::fromLatin1(c.on ? "on 1" : "off 1"));
    }
}

TEST_F(ActivationGate, DecidedOnceAndNeverReadAgain) {
    orristest::setSettingsStoreValue(false);
    HostRegionTool host({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral(R"({"SecureLogin":true})")});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    Probe probe;
    EXPECT_EQ(probe.answer(), QStringLiteral("on 1"));
    ASSERT_TRUE(host.command(QStringLiteral(R"(write settings {"SecureLogin":false})")));
    orristest::setSettingsStoreValue(false);
    EXPECT_EQ(probe.askAgain(), QStringLiteral("on 1"));
}

TEST_F(ActivationGate, AStoreQtMustNotReadLeavesTheSwitchOff) {
    using Store = orristest::UnreadableSettingsStore;
    struct Case {
        const char* name;
        Store::Kind kind;
        int depth;
        const char* answer;
    };
    // A FIFO blocked the first read for ever, a deep value overflowed the stack.
    const Case cases[] = {
        {"a FIFO", Store::Fifo, 0, "off 1"},
        {"a link to a FIFO", Store::LinkToFifo, 0, "off 1"},
        {"a value 100,000 levels deep beside the switch", Store::Nested, 100000, "off 1"},
        {"a value 100 levels deep is read", Store::Nested, 100, "on 1"},
        {"a value 1,999 levels deep, the deepest taken, is read", Store::Nested, 1999, "on 1"},
        {"a value 2,000 levels deep is refused", Store::Nested, 2000, "off 1"},
        {"the same bytes as a byte array are read", Store::Bytes, 100000, "on 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The registry has no FIFO, and there the value is the switch itself: a list, so off
        // whether read or refused; what counts is that it is answered.
        if (c.kind != Store::Nested) continue;
        const char* answer = "off 1";
#else
        const char* answer = c.answer;
#endif
        Store store(c.kind, c.depth);
        ASSERT_TRUE(store.made);
        Probe probe;
        EXPECT_EQ(probe.answer(), QLatin1String(answer));
    }
}

TEST_F(ActivationGate, StoreIsTheCurrentUsersRegistryKeyOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "the registry is Windows' settings store; Linux keeps it in a file";
#else
    // The key the host writes, as regedit names it; the gate must read exactly that.
    const QString key =
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Veltrano\\Atelier\\6.0\\plugins\\orrisauth");
    {
        QSettings host(key, QSettings::NativeFormat);
        host.setValue(QStringLiteral("isSecureLogin_v2_Enable"), true);
        host.sync();
    }
    Probe probe;
    EXPECT_EQ(probe.answer(), QStringLiteral("on 1"));
    orristest::clearSettingsStore();
    QSettings organisation(QStringLiteral("HKEY_CURRENT_USER\\Software\\Veltrano"),
                           QSettings::NativeFormat);
    EXPECT_FALSE(organisation.childGroups().contains(QStringLiteral("Atelier")));
#endif
}
