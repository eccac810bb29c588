// The region tool's line channel on Windows: both ends opened with CreateFileW (under Wine a Linux
// FIFO by its Z: path, or a pipe's name), every read and write overlapped and cancelled at the
// command's deadline, so no call waits longer than it was given.
#include "host/regiontoolchannel.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "host/commandline.h"

namespace orrishost {

namespace {

QString systemText(const QString& what, DWORD code) {
    return what + ": Windows error " + QString::number(code);
}

HANDLE openEnd(const std::string& path, DWORD access) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
    if (size <= 0) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        &wide[0], size);
    return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

enum class Transfer { Done, TimedOut, Ended, Failed };

// One overlapped read or write, cancelled at the deadline. `moved` is what it transferred, also
// when it was cancelled part-way (a FIFO takes what it has room for). It returns only once the
// system is done with the buffer.
Transfer transfer(HANDLE handle, bool write, char* data, size_t size,
                  std::chrono::steady_clock::time_point deadline, DWORD& moved, DWORD& code) {
    moved = 0;
    code = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) {
        code = GetLastError();
        return Transfer::Failed;
    }
    const DWORD length = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    const BOOL started = write ? WriteFile(handle, data, length, nullptr, &overlapped)
                               : ReadFile(handle, data, length, nullptr, &overlapped);
    Transfer result = Transfer::Done;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        code = GetLastError();
    } else {
        const DWORD wait = static_cast<DWORD>(millisecondsLeft(deadline));
        if (!started && WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &overlapped);
        }
        if (!GetOverlappedResult(handle, &overlapped, &moved, TRUE)) code = GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    if (code == ERROR_OPERATION_ABORTED) {
        result = Transfer::TimedOut;
    } else if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
               code == ERROR_PIPE_NOT_CONNECTED || (code == 0 && moved == 0 && size > 0)) {
        result = Transfer::Ended;
    } else if (code != 0) {
        result = Transfer::Failed;
    }
    return result;
}

}  // namespace

std::unique_ptr<RegionToolChannel> RegionToolChannel::open(const std::string& commandPath,
                                                           const std::string& replyPath,
                                                           QString* error, int readerWaitMs) {
    const QString commandName = QString::fromStdString(commandPath);
    const QString replyName = QString::fromStdString(replyPath);
    HANDLE command = openEnd(commandPath, GENERIC_WRITE);
    if (command == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        refuse(error, systemText("cannot open " + commandName + " for writing", code));
        return nullptr;
    }
    HANDLE reply = openEnd(replyPath, GENERIC_READ);
    if (reply == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        refuse(error, systemText("cannot open " + replyName + " for reading", code));
        CloseHandle(command);
        return nullptr;
    }
    std::unique_ptr<RegionToolChannel> channel(new RegionToolChannel(command, reply));
    // Wine opens a FIFO read-write, so the command end opens whether or not the tool reads it.
    // The reply end shows whether the tool is there: a read with no writer ends at once, a read
    // with one waits for data. A tool that is just starting gets a bounded while.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readerWaitMs);
    for (;;) {
        char buffer[512];
        DWORD moved = 0;
        DWORD code = 0;
        const Transfer probe = transfer(reply, false, buffer, sizeof buffer,
                                        std::chrono::steady_clock::now(), moved, code);
        channel->m_pending.append(buffer, moved);
        if (probe == Transfer::Done || probe == Transfer::TimedOut) return channel;
        if (probe == Transfer::Failed) {
            refuse(error, systemText("cannot read " + replyName, code));
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            refuse(error, "nothing writes " + replyName + " (waited " + waitedText(readerWaitMs) +
                              "): start orris-region first, with its stdout on it");
            return nullptr;
        }
        Sleep(20);
    }
}

RegionToolChannel::~RegionToolChannel() {
    CloseHandle(m_command);
    CloseHandle(m_reply);
}

bool RegionToolChannel::send(Deadline deadline, QString* error) {
    while (!m_unsent.empty()) {
        DWORD moved = 0;
        DWORD code = 0;
        const Transfer sent =
            transfer(m_command, true, &m_unsent[0], m_unsent.size(), deadline, moved, code);
        m_unsent.erase(0, moved);
        if (sent == Transfer::Done) continue;
        if (sent == Transfer::TimedOut) {
            return refuse(error, "the region tool does not take its commands in time");
        }
        return refuse(error, sent == Transfer::Ended
                                 ? QStringLiteral("the region tool has gone")
                                 : systemText("cannot send the command to the region tool", code));
    }
    return true;
}

bool RegionToolChannel::receive(Deadline deadline, std::string& line, QString* error) {
    for (;;) {
        if (takeLine(line)) return true;
        char buffer[512];
        DWORD moved = 0;
        DWORD code = 0;
        const Transfer got = transfer(m_reply, false, buffer, sizeof buffer, deadline, moved, code);
        m_pending.append(buffer, moved);
        if (got == Transfer::Done) continue;
        if (got == Transfer::TimedOut) {
            // What came before the cancel may have finished the line.
            if (m_pending.find('\n') != std::string::npos) continue;
            return refuse(error, "no reply from the region tool in time");
        }
        return refuse(error, got == Transfer::Ended
                                 ? QStringLiteral("the region tool has gone")
                                 : systemText("cannot read the region tool's reply", code));
    }
}

}  // namespace orrishost
