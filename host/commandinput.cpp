#include "host/commandinput.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orrishost {

void LineSplitter::append(const char* data, int size) {
    const char* const end = data + size;
    while (data < end) {
        const void* found = std::memchr(data, '\n', static_cast<size_t>(end - data));
        const char* newline = static_cast<const char*>(found);
        const char* stop = newline ? newline : end;
        m_scanned += stop - data + (newline ? 1 : 0);
        addToPartial(data, static_cast<int>(stop - data));
        if (!newline) {
            return;
        }
        endLine();
        data = newline + 1;
    }
}

void LineSplitter::finish() {
    if (!m_partial.isEmpty() || m_partialOverlong) {
        endLine();
    }
}

bool LineSplitter::take(QByteArray& line, bool& overlong) {
    if (m_lines.empty()) {
        return false;
    }
    line = std::move(m_lines.front().text);
    overlong = m_lines.front().overlong;
    m_lines.pop_front();
    return true;
}

void LineSplitter::addToPartial(const char* data, int size) {
    if (m_partialOverlong) {
        return;
    }
    // One byte of slack: a '\r' before the line break is not part of the line.
    if (size > m_maxLine + 1 - m_partial.size()) {
        // The rest of this line is dropped as it arrives.
        m_partialOverlong = true;
        m_partial.clear();
        m_partial.squeeze();
        return;
    }
    m_partial.append(data, size);
}

void LineSplitter::endLine() {
    if (m_partial.endsWith('\r')) {
        m_partial.chop(1);
    }
    if (m_partial.size() > m_maxLine) {
        m_partialOverlong = true;
        m_partial.clear();
    }
    m_lines.push_back(Line{std::move(m_partial), m_partialOverlong});
    m_partial = QByteArray();
    m_partialOverlong = false;
}

namespace {

constexpr int kChunkSize = 64 * 1024;

QString cannotRead(const QString& path, int code) {
    return QStringLiteral("cannot read ") + path + QStringLiteral(": ") + qt_error_string(code);
}

}  // namespace

#ifdef _WIN32

// Chunks from the reader thread, one at a time. Shared with it, so that a thread still blocked in
// ReadFile when the tool exits never touches freed memory.
struct CommandInput::Reader {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> chunks;
    bool ended = false;
    bool stop = false;
};

namespace {

std::weak_ptr<CommandInput::Reader>& stopTarget() {
    static auto* target = new std::weak_ptr<CommandInput::Reader>;
    return *target;
}
std::mutex& stopMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
bool& stopFlag() {
    static bool requested = false;
    return requested;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(stopMutex());
    stopFlag() = true;
    if (auto reader = stopTarget().lock()) {
        std::lock_guard<std::mutex> readerLock(reader->mutex);
        reader->stop = true;
        reader->changed.notify_all();
    }
    return TRUE;
}

}  // namespace

bool CommandInput::installStopHandlers() { return SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool CommandInput::stopRequested() {
    std::lock_guard<std::mutex> lock(stopMutex());
    return stopFlag();
}

bool CommandInput::readFile(const QString& path, qint64 maxBytes, QByteArray& bytes,
                            QString* error) {
    // CreateFileW rather than QFile: a named pipe (\\.\pipe\NAME) opens as any file.
    const HANDLE file =
        CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = cannotRead(path, static_cast<int>(GetLastError()));
        return false;
    }
    bytes.clear();
    bool read = true;
    while (bytes.size() < maxBytes) {
        const int offset = bytes.size();
        const int want = static_cast<int>(std::min<qint64>(kChunkSize, maxBytes - offset));
        bytes.resize(offset + want);
        DWORD got = 0;
        const bool ok =
            ReadFile(file, bytes.data() + offset, static_cast<DWORD>(want), &got, nullptr);
        bytes.resize(offset + static_cast<int>(ok ? got : 0));
        if (!ok) {
            // A pipe whose writer closed its end has ended, as a file does.
            const DWORD code = GetLastError();
            read = code == ERROR_BROKEN_PIPE;
            if (!read && error) *error = cannotRead(path, static_cast<int>(code));
            break;
        }
        if (got == 0) break;
    }
    CloseHandle(file);
    return read;
}

CommandInput::CommandInput(int maxLine)
    : m_splitter(maxLine), m_reader(std::make_shared<Reader>()) {
    {
        std::lock_guard<std::mutex> lock(stopMutex());
        stopTarget() = m_reader;
        m_reader->stop = stopFlag();
    }
    std::thread([reader = m_reader] {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        for (;;) {
            {
                // The next chunk is read only once the command loop has taken the last one: input
                // that comes faster than the commands run waits in the pipe, as on Linux.
                std::unique_lock<std::mutex> lock(reader->mutex);
                reader->changed.wait(lock, [&] { return reader->chunks.empty() || reader->stop; });
                if (reader->stop) return;
            }
            QByteArray chunk(kChunkSize, Qt::Uninitialized);
            DWORD got = 0;
            const bool ok = in != INVALID_HANDLE_VALUE && in != nullptr &&
                            ReadFile(in, chunk.data(), kChunkSize, &got, nullptr);
            std::lock_guard<std::mutex> lock(reader->mutex);
            if (!ok || got == 0) {
                reader->ended = true;
                reader->changed.notify_all();
                return;
            }
            chunk.truncate(static_cast<int>(got));
            reader->chunks.push_back(std::move(chunk));
            reader->changed.notify_all();
        }
    }).detach();
}

CommandInput::~CommandInput() = default;

bool CommandInput::readChunk(bool& stop) {
    std::unique_lock<std::mutex> lock(m_reader->mutex);
    m_reader->changed.wait(
        lock, [&] { return m_reader->stop || m_reader->ended || !m_reader->chunks.empty(); });
    if (m_reader->stop) {
        stop = true;
        return false;
    }
    if (m_reader->chunks.empty()) {
        return false;
    }
    const QByteArray chunk = std::move(m_reader->chunks.front());
    m_reader->chunks.pop_front();
    m_reader->changed.notify_all();
    lock.unlock();
    m_splitter.append(chunk.constData(), chunk.size());
    return true;
}

#else

struct CommandInput::Reader {};

namespace {

// The stop signals, blocked and read as data beside stdin.
int g_signalFd = -1;

}  // namespace

bool CommandInput::installStopHandlers() {
    // No handler runs: a stop signal stays pending until the command loop reads it, so it cannot
    // be missed between a check and the wait. (A run-time that defers handlers to its own safe
    // points, as ThreadSanitizer does, left a signal that came just before poll unhandled, and the
    // tool waited for ever.)
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, sig);
    }
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
        return false;
    }
    g_signalFd = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_signalFd == -1) {
        return false;
    }
    // A reader of our replies that went away must not kill us before we detach.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool CommandInput::stopRequested() {
    if (g_signalFd == -1) {
        return false;
    }
    pollfd fd{g_signalFd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

bool CommandInput::readFile(const QString& path, qint64 maxBytes, QByteArray& bytes,
                            QString* error) {
    // Opened without waiting for a FIFO's writer; poll() waits for it instead, beside the stop
    // signals. (A FIFO whose writer has not opened yet polls as waiting, not as ended.)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = cannotRead(path, errno);
        return false;
    }
    bytes.clear();
    bool read = true;
    while (bytes.size() < maxBytes) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_signalFd, POLLIN, 0}};
        if (poll(fds, g_signalFd == -1 ? 1 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error) *error = cannotRead(path, errno);
            read = false;
            break;
        }
        if (g_signalFd != -1 && fds[1].revents != 0) {
            if (error) *error = QStringLiteral("stopped while reading ") + path;
            read = false;
            break;
        }
        const int offset = bytes.size();
        const int want = static_cast<int>(std::min<qint64>(kChunkSize, maxBytes - offset));
        bytes.resize(offset + want);
        const ssize_t n = ::read(fd, bytes.data() + offset, static_cast<size_t>(want));
        bytes.resize(offset + static_cast<int>(std::max<ssize_t>(n, 0)));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            if (error) *error = cannotRead(path, errno);
            read = false;
        }
        if (n <= 0) {
            break;
        }
    }
    ::close(fd);
    return read;
}

CommandInput::CommandInput(int maxLine) : m_splitter(maxLine) {}

CommandInput::~CommandInput() = default;

bool CommandInput::readChunk(bool& stop) {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[1].revents != 0) {
            stop = true;
            return false;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char chunk[kChunkSize];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        m_splitter.append(chunk, static_cast<int>(n));
        return true;
    }
}

#endif

CommandInput::Event CommandInput::next(QByteArray& line) {
    for (;;) {
        bool overlong = false;
        if (m_splitter.take(line, overlong)) {
            if (overlong) {
                line.clear();
                return Event::OverlongLine;
            }
            return Event::Line;
        }
        if (m_ended) {
            return Event::End;
        }
        bool stop = false;
        if (!readChunk(stop)) {
            if (stop) {
                return Event::Stop;
            }
            m_ended = true;
            m_splitter.finish();
        }
    }
}

}  // namespace orrishost
