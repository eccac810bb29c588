// The library prints nothing: its shared library imports nothing that prints or logs, and loaded
// through its entry point in another process, running every method in success and failure
// situations, it leaves that process's stdout and stderr empty.
#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

#include "host/keypairgen.h"
#include "secrets/pagesurvey.h"
#include "secrets/secretscan.h"
#include "sharedstate/deploymentvalues.h"
#include "support/hostregiontool.h"
#include "support/testenv.h"

using orristest::HostRegionTool;

namespace {

const QString kLibrary = QStringLiteral(ORRIS_BINARY_DIR "/lib/liborrisauth.so");

// Undefined dynamic symbols of the library, each without its version ("printf@GLIBC_2.2.5" gives
// "printf"); demangled when asked.
QStringList importsOf(const QString& library, bool demangled) {
    QProcess nm;
    QStringList args{QStringLiteral("-D"), QStringLiteral("--undefined-only")};
    if (demangled) {
        args << QStringLiteral("-C");
    }
    nm.start(QStringLiteral("nm"), args << library);
    if (!nm.waitForFinished(30000) || nm.exitCode() != 0) {
        return {};
    }
    QStringList names;
    // Lines are "<spaces> U <name>[@version]"; demangled names hold spaces of their own.
    static const QRegularExpression line(QStringLiteral(R"(^\s*[Uw]\s+(.+?)(@\S+)?$)"));
    for (const QString& text : QString::fromUtf8(nm.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) {
            names << match.captured(1);
        }
    }
    return names;
}

// The imports that print, log, prompt or open a stream or file. The library owns no files and
// reports only through booleans and code words, so it has no use for any of them. `write` and its
// kin are on the list too: nothing in the library, nor any Qt inline code it compiles in, imports
// them (checked: the only C library imports are memcmp, memcpy, strlen and the runtime's own), and
// a library without files or sockets could only write to the standard streams with them.
QStringList printingImports(const QStringList& names) {
    static const QList<QRegularExpression> rules{
        // C library: formatted and plain output, fortified variants, error reporters, syslog,
        // the standard streams themselves, opening files.
        QRegularExpression(QStringLiteral(
            R"(^(v?f?w?printf|v?dprintf|f?puts|putw?char(_unlocked)?|f?putw?c(_unlocked)?|)"
            R"(_IO_putc|fputws|fwrite(_unlocked)?|write|writev|pwrite(64)?|perror|psignal|)"
            R"(psiginfo|v?syslog|openlog|v?errx?|v?warnx?|error(_at_line)?|stdout|stderr|)"
            R"(_IO_2_1_std(out|err)_|fopen(64)?|fdopen|freopen(64)?|open(64)?|creat(64)?)$)")),
        QRegularExpression(QStringLiteral(R"(^__\w*(printf|syslog|fwrite|puts)\w*_chk$)")),
        // C++ standard streams (mangled and demangled) and the iostream initialiser.
        QRegularExpression(QStringLiteral(R"(^_ZSt\d+w?c(out|err|log)$)")),
        QRegularExpression(QStringLiteral(R"(^std::w?c(out|err|log)$|^std::ios_base::Init\b)")),
        // Qt's message output (qDebug, qWarning, qCritical, qFatal, Q_ASSERT), debug streams,
        // logging categories, text streams and files.
        QRegularExpression(QStringLiteral(
            R"(^(QMessageLogger|QDebug|QNoDebug|QLoggingCategory|QTextStream|QFile|QFileDevice|)"
            R"(QMessageLogContext)::)")),
        QRegularExpression(QStringLiteral(
            R"(^(qt_message_output|qErrnoWarning|qt_assert|qt_assert_x|qt_check_pointer|)"
            R"(qInstallMessageHandler|qFormatLogMessage|qt_qFatal\w*)(\(|$))")),
        // OpenSSL: error printers, stream and file BIOs, key and number printers, FILE* PEM
        // writers, and the terminal prompts of the password and UI routines.
        QRegularExpression(QStringLiteral(
            R"(^(ERR_print_errors\w*|BIO_new_fp|BIO_new_fd|BIO_new_file|BIO_s_file|BIO_s_fd|)"
            R"(BIO_dump\w*|\w+_print(_fp|_private|_public|_params)?|PEM_def_callback|)"
            R"(EVP_read_pw_string\w*|UI_\w+)$)")),
        // PEM_write and PEM_write_X take a FILE*; PEM_write_bio and PEM_write_bio_X a BIO.
        QRegularExpression(QStringLiteral(R"(^PEM_write(_(?!bio(_|$))\w+)?$)")),
    };
    QStringList found;
    for (const QString& name : names) {
        for (const QRegularExpression& rule : rules) {
            if (rule.match(name).hasMatch()) {
                found << name;
                break;
            }
        }
    }
    return found;
}

}  // namespace

TEST(Silence, ThePrintingRulesCatchWhatPrints) {
    const QStringList printing{"printf",
                               "fprintf",
                               "vfprintf",
                               "__printf_chk",
                               "__fprintf_chk",
                               "puts",
                               "fputs",
                               "putchar",
                               "fwrite",
                               "write",
                               "perror",
                               "syslog",
                               "stderr",
                               "_ZSt4cout",
                               "_ZSt4cerr",
                               "std::clog",
                               "std::ios_base::Init::Init()",
                               "QMessageLogger::warning() const",
                               "QDebug::~QDebug()",
                               "qt_message_output(QtMsgType, QMessageLogContext const&, QString "
                               "const&)",
                               "qt_assert(char const*, char const*, int)",
                               "ERR_print_errors_fp",
                               "BIO_new_fp",
                               "EC_KEY_print_fp",
                               "PEM_write_ECPrivateKey",
                               "PEM_write",
                               "UI_OpenSSL",
                               "PEM_def_callback"};
    const QStringList quiet{"memcpy",
                            "strlen",
                            "EVP_aes_256_cbc",
                            "PEM_write_bio_ECPrivateKey",
                            "PEM_write_bio",
                            "BIO_s_mem",
                            "QString::append(QString const&)",
                            "QSharedMemory::lock()",
                            "std::__throw_length_error(char const*)",
                            "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE10_M_createERmm",
                            "writeData",
                            "QByteArray::toBase64(QFlags<QByteArray::Base64Option>) "
                            "const"};
    EXPECT_EQ(printingImports(printing), printing);
    EXPECT_EQ(printingImports(quiet), QStringList());
}

TEST(Silence, SharedLibraryImportsNothingThatPrints) {
    ASSERT_TRUE(QFileInfo::exists(kLibrary)) << kLibrary.toStdString();
    for (const bool demangled : {false, true}) {
        SCOPED_TRACE(demangled ? "demangled" : "mangled");
        const QStringList imports = importsOf(kLibrary, demangled);
        // The listing was read: the library's own needs are in it.
        EXPECT_TRUE(imports.contains(QStringLiteral("ECDSA_do_sign")));
        EXPECT_TRUE(imports.contains(
            demangled ? QStringLiteral("QSharedMemory::attach(QSharedMemory::AccessMode)")
                      : QStringLiteral("_ZN13QSharedMemory6attachENS_10AccessModeE")));
        QStringList found = printingImports(imports);
        // The one file the library opens: the activation gate reads the settings store's file,
        // read-only, before Qt parses it, to refuse one that would block Qt's read or overflow
        // its stack. These three are all that takes; nothing else of QFile may come in.
        const QStringList reading =
            demangled
                ? QStringList{QStringLiteral("QFile::QFile(QString const&)"),
                              QStringLiteral("QFile::open(QFlags<QIODevice::OpenModeFlag>)"),
                              QStringLiteral("QFile::~QFile()")}
                : QStringList{QStringLiteral("_ZN5QFileC1ERK7QString"),
                              QStringLiteral("_ZN5QFile4openE6QFlagsIN9QIODevice12OpenModeFlagEE"),
                              QStringLiteral("_ZN5QFileD1Ev")};
        for (const QString& name : reading) found.removeOne(name);
#ifndef QT_NO_DEBUG
        // A debug build keeps the Q_ASSERTs of Qt's inline code, which print only on a failed
        // assertion, right before they abort; release builds (the shipped ones) have none.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const QString& name) {
                                       return name.startsWith(QLatin1String("qt_assert"));
                                   }),
                    found.end());
#endif
        EXPECT_EQ(found, QStringList());
    }
}

namespace {

struct ProbeRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString log;  // what the probe's page logged (the survey's line)
};

ProbeRun runProbe(const QString& script, bool ownWarning = false) {
    ProbeRun run;
    const QString stem = orristest::processTempDir() + QStringLiteral("/probe-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile scriptFile(stem + QStringLiteral(".js"));
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script.toUtf8()) < 0) {
        return run;
    }
    scriptFile.close();
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt would send its messages to the journal when stderr is no terminal; keep them on stderr.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    QStringList args{scriptFile.fileName(), stem + QStringLiteral(".out")};
    if (ownWarning) {
        args << QStringLiteral("--qt-warning");
    }
    probe.start(orristest::builtProgram(QStringLiteral("silence_probe")), args);
    if (!probe.waitForFinished(120000) || probe.exitStatus() != QProcess::NormalExit) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exitCode = probe.exitCode();
    run.out = probe.readAllStandardOutput();
    run.err = probe.readAllStandardError();
    QFile output(stem + QStringLiteral(".out"));
    if (output.open(QIODevice::ReadOnly)) {
        run.log = QString::fromUtf8(output.readAll()).trimmed();
    }
    return run;
}

}  // namespace

TEST(Silence, LibraryLoadedThroughItsEntryPointPrintsNothing) {
    struct Case {
        const char* name;
        const char* keyPair;  // "good", "none", "wrong-passphrase", "damaged", "hand-over"
        const char* signs;
    };
    const Case cases[] = {
        {"key pair present", "good", "ok"},
        {"no key pair", "none", "SignFailed"},
        {"wrong passphrase", "wrong-passphrase", "SignFailed"},
        {"damaged private key", "damaged", "SignFailed"},
        {"key pair handed over by the page", "hand-over", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row ends here; the rows after it still run.
        [&] {
            const QString mode = QString::fromUtf8(c.keyPair);
            const QByteArray passphrase = mode == QStringLiteral("wrong-passphrase")
                                              ? QByteArray("a-passphrase-the-library-does-not-know")
                                              : orriscore::keyPassphrase();
            QByteArray publicPem;
            QByteArray privatePem;
            ASSERT_TRUE(orrishost::generateKeyPair(passphrase, publicPem, privatePem));
            orristest::SecretSet secrets;
            secrets.addDeploymentValues();
            ASSERT_TRUE(secrets.addPrivateKey(QStringLiteral("key"), privatePem, passphrase));

            const QString kwtid = orristest::freshKwtId();
            // The switch comes from the settings region; a handed-over pair needs no sync or
            // key-pair region (a reload would replace the kwtId handed over).
            QStringList args{QStringLiteral("--settings"), QStringLiteral("--json"),
                             QStringLiteral(R"({"SecureLogin":true})")};
            QJsonObject handOver;
            if (mode == QStringLiteral("hand-over")) {
                handOver = {{QStringLiteral("pub"), QString::fromUtf8(publicPem)},
                            {QStringLiteral("priv"), QString::fromUtf8(privatePem)},
                            {QStringLiteral("kwtId"), kwtid}};
            } else {
                args << QStringLiteral("--sync") << QStringLiteral("--json")
                     << QStringLiteral(R"({"challengeValue":"CV","kwtId":"%1"})").arg(kwtid);
            }
            if (mode != QStringLiteral("none") && mode != QStringLiteral("hand-over")) {
                const QByteArray priv = mode == QStringLiteral("damaged")
                                            ? orrishost::damagedPem(privatePem)
                                            : privatePem;
                const QString file = orristest::keyPairFile(publicPem, priv);
                ASSERT_FALSE(file.isEmpty());
                args << QStringLiteral("--keypair") << QStringLiteral("--json-file") << file;
            }
            HostRegionTool host(args);
            ASSERT_TRUE(host.started()) << host.stderrText().toStdString();

            const ProbeRun run = runProbe(orristest::surveyScript(kwtid, handOver));
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out, QByteArray());
            EXPECT_EQ(run.err, QByteArray());
            // The calls did run, through the library's own copy of everything.
            const orristest::SurveyAnswers survey = orristest::parseSurvey(run.log);
            ASSERT_TRUE(survey.parsed) << run.log.left(200).toStdString();
            const QString object =
                handOver.isEmpty() ? QStringLiteral("account.") : QStringLiteral("handedOver.");
            EXPECT_EQ(survey.results.value(object + "signLoginData/right"), c.signs);
            EXPECT_EQ(survey.results.value(object + "signPopToken/kwtid-wrong"), "InvalidKwtId");
            EXPECT_EQ(survey.results.value(object + "generatePKCEParam/kwtid-none"), "EmptyKwtId");
            EXPECT_EQ(secrets.findIn(survey.answers), QStringList());
        }();
    }
}

TEST(Silence, QtOutputOfTheProbeWouldBeSeen) {
    // The same probe with a Qt warning of its own: what Qt prints lands where the test looks.
    HostRegionTool host({QStringLiteral("--settings"), QStringLiteral("--json"),
                         QStringLiteral(R"({"SecureLogin":true})")});
    ASSERT_TRUE(host.started()) << host.stderrText().toStdString();
    const ProbeRun run =
        runProbe(QStringLiteral("console.log(typeof account.syncData);"), /*ownWarning=*/true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.log, QStringLiteral("function"));
    EXPECT_EQ(run.out, QByteArray());
    EXPECT_TRUE(run.err.contains("silence probe: a warning of the probe's own")) << run.err.data();
}
