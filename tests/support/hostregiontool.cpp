#include "support/hostregiontool.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>

#include "support/testenv.h"

namespace orristest {
namespace {

constexpr int kExitTimeoutMs = 10000;

QString toolPath() { return builtProgram(QStringLiteral("orris-region")); }

}  // namespace

HostRegionTool::HostRegionTool(const QStringList& args, int readyTimeoutMs) {
    m_process.setProgram(toolPath());
    m_process.setArguments(args);
    m_process.start();
    if (!m_process.waitForStarted(readyTimeoutMs)) {
        ADD_FAILURE() << "orris-region did not start: " << m_process.errorString().toStdString();
        return;
    }
    QString line;
    if (!readLine(line, readyTimeoutMs) || line != QLatin1String("ready")) {
        ADD_FAILURE() << "orris-region did not get ready (first line: \"" << line.toStdString()
                      << "\"); stderr: " << stderrText().toStdString();
        return;
    }
    m_started = true;
}

HostRegionTool::~HostRegionTool() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    // End of input is the tool's cue to detach its regions and exit.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kExitTimeoutMs)) {
        ADD_FAILURE() << "orris-region did not exit after its input closed; killing it";
        m_process.kill();
        m_process.waitForFinished(kExitTimeoutMs);
        return;
    }
    if (m_started &&
        (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)) {
        ADD_FAILURE() << "orris-region did not exit cleanly (code " << m_process.exitCode()
                      << "); stderr: " << stderrText().toStdString();
    }
}

bool HostRegionTool::started() const { return m_started; }

bool HostRegionTool::command(const QString& line, int timeoutMs) {
    m_lastReply.clear();
    if (!m_started || m_process.state() != QProcess::Running) {
        return false;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_process.write(bytes) != bytes.size() || !m_process.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    if (!readLine(m_lastReply, timeoutMs)) {
        return false;
    }
    return m_lastReply == QLatin1String("ok");
}

QString HostRegionTool::lastReply() const { return m_lastReply; }

QString HostRegionTool::stderrText() {
    collectStderr();
    return m_stderr;
}

int HostRegionTool::terminate() {
    if (m_process.state() == QProcess::NotRunning) {
        return -1;
    }
    m_process.terminate();
    const bool finished = m_process.waitForFinished(kExitTimeoutMs);
    m_started = false;
    if (!finished) {
        m_process.kill();
        m_process.waitForFinished(kExitTimeoutMs);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void HostRegionTool::killHard() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.kill();
    m_process.waitForFinished(kExitTimeoutMs);
    m_started = false;
}

bool HostRegionTool::readLine(QString& line, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        m_stdout += m_process.readAllStandardOutput();
        const int newline = m_stdout.indexOf('\n');
        if (newline >= 0) {
            line = QString::fromUtf8(m_stdout.left(newline));
            m_stdout.remove(0, newline + 1);
            return true;
        }
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            return false;
        }
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

void HostRegionTool::collectStderr() {
    m_stderr += QString::fromUtf8(m_process.readAllStandardError());
}

int HostRegionTool::runToExit(const QStringList& args, QString* out, QString* err, int timeoutMs) {
    return runProgramToExit(QStringLiteral("orris-region"), args, out, err, timeoutMs);
}

int HostRegionTool::runProgramToExit(const QString& name, const QStringList& args, QString* out,
                                     QString* err, int timeoutMs) {
    QProcess process;
    process.start(builtProgram(name), args);
    if (!process.waitForStarted(timeoutMs)) {
        return -1;
    }
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(kExitTimeoutMs);
    }
    if (out) {
        *out = QString::fromUtf8(process.readAllStandardOutput());
    }
    if (err) {
        *err = QString::fromUtf8(process.readAllStandardError());
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

}  // namespace orristest
