#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orristest {

// Starts orris-region (the stand-in host) with the given arguments and waits until it has written
// its regions and printed "ready". The regions live while the tool runs; commands rewrite or lock
// them. The destructor closes the tool's stdin and waits for its clean exit (it detaches every
// region), and kills it only when it does not finish in time. A tool that fails to start or to get
// ready, or that does not exit cleanly, is recorded as a test failure, with its stderr.
class HostRegionTool {
public:
    explicit HostRegionTool(const QStringList& args, int readyTimeoutMs = 15000);
    ~HostRegionTool();

    HostRegionTool(const HostRegionTool&) = delete;
    HostRegionTool& operator=(const HostRegionTool&) = delete;

    // True once the tool printed "ready" and is running.
    bool started() const;

    // Sends one command line ("write settings {...}", "lock sync", ...) and waits for its reply;
    // true on "ok". The reply line is kept in lastReply().
    bool command(const QString& line, int timeoutMs = 15000);
    QString lastReply() const;

    // Everything the tool wrote on stderr so far.
    QString stderrText();

    // Sends SIGTERM and waits for the tool to detach and exit; its exit code, or -1 when it crashed
    // or did not finish in time.
    int terminate();

    // Kills the tool with SIGKILL, as a crashed host: its regions stay behind as stale segments
    // until another process attaches and detaches (the next tool on the same region does so on
    // start-up).
    void killHard();

    // Runs the tool to its end with stdin closed; returns its exit code (-1 when it did not start,
    // crashed or timed out) and hands back its stdout and stderr.
    static int runToExit(const QStringList& args, QString* out, QString* err,
                         int timeoutMs = 15000);
    // The same for another program of the build (builtProgram(name)), such as orris-inspect.
    static int runProgramToExit(const QString& name, const QStringList& args, QString* out,
                                QString* err, int timeoutMs = 15000);

private:
    bool readLine(QString& line, int timeoutMs);
    void collectStderr();

    QProcess m_process;
    QByteArray m_stdout;
    QString m_stderr;
    QString m_lastReply;
    bool m_started = false;
};

}  // namespace orristest
