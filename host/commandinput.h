#pragma once

#include <deque>
#include <memory>

#include <QByteArray>
#include <QString>

namespace orrishost {

// Splits a byte stream into lines. Every byte is examined once, however the stream is cut into
// chunks and however long a line grows: a long "write" line arrives in thousands of reads. A line
// longer than maxLine bytes is not kept; it is handed out as overlong, with no text, once its end
// arrives, so a stream without line breaks never grows the buffer beyond maxLine.
class LineSplitter {
public:
    explicit LineSplitter(int maxLine) : m_maxLine(maxLine) {}

    void append(const char* data, int size);
    // The stream ended: a last line without its line break still counts.
    void finish();

    // The next complete line without its '\n' (and without a '\r' before it); false when none is
    // complete yet.
    bool take(QByteArray& line, bool& overlong);

    // How many bytes were examined for line breaks so far.
    qint64 scannedBytes() const { return m_scanned; }

private:
    struct Line {
        QByteArray text;
        bool overlong;
    };
    void addToPartial(const char* data, int size);
    void endLine();

    const int m_maxLine;
    QByteArray m_partial;
    bool m_partialOverlong = false;
    std::deque<Line> m_lines;
    qint64 m_scanned = 0;
};

// orris-region's command input: lines of standard input until it ends, or until the tool is asked
// to stop (SIGTERM, SIGINT or SIGHUP on POSIX systems; a console's Ctrl+C, Ctrl+Break or close on
// Windows). On Linux the stop signals are blocked and it waits with poll on stdin and a signalfd;
// on Windows a reader thread reads stdin, as Windows cannot wait on a pipe and an event at once.
// Either way stdin is read only as the command loop asks for lines: one chunk ahead at most.
class CommandInput {
public:
    enum class Event { Line, OverlongLine, End, Stop };

    // Installs the stop handlers; call once, before anything must be cleaned up. False when that
    // fails.
    static bool installStopHandlers();

    // True once a stop was requested (it stays requested).
    static bool stopRequested();

    // Reads the file at path, at most maxBytes of it. On Linux a FIFO's writer that never opens or
    // never writes is waited for only until a stop request. False with a reason when the file
    // cannot be read, or on a stop request.
    static bool readFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString* error);

    explicit CommandInput(int maxLine);
    ~CommandInput();

    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    // Waits for the next line (Line, or OverlongLine with no text), the end of input, or a stop
    // request.
    Event next(QByteArray& line);

    // The state a platform's way of reading stdin shares with its stop handler.
    struct Reader;

private:
    // Reads one chunk into the splitter; false at the end of input or on a stop request (in stop).
    bool readChunk(bool& stop);

    LineSplitter m_splitter;
    bool m_ended = false;
    std::shared_ptr<Reader> m_reader;
};

}  // namespace orrishost
