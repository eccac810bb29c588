// Test programs' main: every test process gets its own temporary folder (TMPDIR, where Qt keeps the
// files of its shared-memory keys) and its own settings folder, so parallel runs never see each
// other's regions or settings. At the end it checks that no region or lock key file was left
// behind.
//
// The library prints nothing, and the calls it makes must not make Qt print either: every Qt
// message (qDebug, qWarning, Qt's own warnings about misuse) is recorded here and fails the run.
//
// Before any test, the process checks the OpenSSL it runs on: the same major and minor version as
// the headers it was built with, and the version the build targets where it names one
// (ORRIS_EXPECT_OPENSSL, the openssl11 preset), so a build meant for 1.1.1 cannot pass on 3.x.
//
// On Windows the program ends only once every thread it started is running (see threadstarts.h):
// under Wine a thread still starting when the process ends can take the process down with it.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QtGlobal>

#include "support/inertdispatcher.h"
#include "support/ipckeys.h"
#include "support/testenv.h"
#include "support/threadstarts.h"

namespace {

class LeftoverCheck : public ::testing::Environment {
public:
    void TearDown() override {
        const QStringList left =
            QDir(orristest::processTempDir()).entryList({QStringLiteral("qipc_*")}, QDir::Files);
        EXPECT_TRUE(left.isEmpty())
            << "shared-memory key files left behind: " << left.join(QLatin1Char(' ')).toStdString();
        // The reserved key files are folders that stay; what a region leaves is its System V
        // object.
        const QStringList inUse = orristest::reservedKeysInUse();
        EXPECT_TRUE(inUse.isEmpty()) << "System V objects of this process's regions left behind: "
                                     << inUse.join(QLatin1Char(' ')).toStdString();
    }
};

#ifdef ORRIS_EXPECT_OPENSSL
// "1.1.1" for 1.1.1w (0xMNNFFPPS), "3.0.22" for 3.0.22 (0xMNN00PP0).
std::string versionText(unsigned long number) {
    const unsigned long major = number >> 28;
    const unsigned long minor = (number >> 20) & 0xff;
    const unsigned long third = major >= 3 ? (number >> 4) & 0xff : (number >> 12) & 0xff;
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(third);
}
#endif

class OpenSslVersionCheck : public ::testing::Environment {
public:
    void SetUp() override {
        const unsigned long running = OpenSSL_version_num();
        ASSERT_EQ(running >> 20, static_cast<unsigned long>(OPENSSL_VERSION_NUMBER) >> 20)
            << "built with the headers of " << OPENSSL_VERSION_TEXT << ", running on "
            << OpenSSL_version(OPENSSL_VERSION);
#ifdef ORRIS_EXPECT_OPENSSL
        const std::string expected = ORRIS_EXPECT_OPENSSL;
        const std::string actual = versionText(running);
        ASSERT_TRUE(actual == expected || actual.rfind(expected + ".", 0) == 0)
            << "the build targets OpenSSL " << expected << ", but this process runs on "
            << OpenSSL_version(OPENSSL_VERSION);
#endif
    }
};

// Qt messages seen so far, each with the test that was running; messages may come from any thread.
struct QtMessages {
    std::mutex mutex;
    std::vector<std::string> lines;
    size_t reported = 0;
};

QtMessages& qtMessages() {
    static QtMessages* messages = new QtMessages;  // outlives every static that may still log
    return *messages;
}

const char* typeName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "critical";
        case QtFatalMsg:
            return "fatal";
    }
    return "message";
}

void recordQtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    std::string where = "outside any test";
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        where = std::string(test->test_suite_name()) + "." + test->name();
    }
    const std::string line = "Qt " + std::string(typeName(type)) + " during " + where + ": " +
                             text.toUtf8().toStdString();
    std::fprintf(stderr, "%s\n", line.c_str());
    QtMessages& messages = qtMessages();
    const std::lock_guard<std::mutex> lock(messages.mutex);
    messages.lines.push_back(line);
}

// The messages recorded since the last call.
std::vector<std::string> newQtMessages() {
    QtMessages& messages = qtMessages();
    const std::lock_guard<std::mutex> lock(messages.mutex);
    std::vector<std::string> fresh(messages.lines.begin() + messages.reported,
                                   messages.lines.end());
    messages.reported = messages.lines.size();
    return fresh;
}

// At the end of the tests; each line names the test that made Qt speak (ctest runs one test per
// process, so there the failure lands on that test).
class QtSilenceCheck : public ::testing::Environment {
public:
    void TearDown() override {
        for (const std::string& line : newQtMessages()) {
            ADD_FAILURE() << line;
        }
    }
};

// Messages after the tests, while statics are destroyed (the process-wide stores live until exit),
// still fail the program. Registered before any of them exists, so it runs after their destructors.
void failOnLateQtMessages() {
    const std::vector<std::string> late = newQtMessages();
    if (late.empty()) {
        return;
    }
    for (const std::string& line : late) {
        std::fprintf(stderr, "FAILED: %s\n", line.c_str());
    }
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    orristest::setUpProcessEnvironment();
    qInstallMessageHandler(recordQtMessage);
#ifdef _WIN32
    // QProcess on Windows writes to a child's stdin through timers of the thread's event
    // dispatcher, which the main thread has only with an application object; the dispatcher is
    // one that never acts (see inertdispatcher.h).
    QCoreApplication::setEventDispatcher(new orristest::InertEventDispatcher);
    QCoreApplication app(argc, argv);
#endif
    std::atexit(failOnLateQtMessages);
    ::testing::InitGoogleTest(&argc, argv);
    // What gtest did not take is no option of a test program: running every test instead would
    // hide the mistake. gtest leaves its help flags in place once it has seen them.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?") continue;
        std::fprintf(stderr, "%s: unknown argument %s (see --help)\n", argv[0], argv[i]);
        orristest::removeProcessEnvironment();
        return 2;
    }
    ::testing::AddGlobalTestEnvironment(new OpenSslVersionCheck);
    ::testing::AddGlobalTestEnvironment(new LeftoverCheck);
    ::testing::AddGlobalTestEnvironment(new QtSilenceCheck);
    const int rc = RUN_ALL_TESTS();
    orristest::removeProcessEnvironment();
#ifdef _WIN32
    // gtest's thread that frees the main thread's thread-local values starts at a test's first
    // SCOPED_TRACE or failure, which may be a moment ago.
    if (!orristest::waitForThreadsToStart(10000)) {
        std::fprintf(stderr, "a thread of this program had not started after 10 s\n");
    }
#endif
    return rc;
}
