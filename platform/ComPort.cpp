#include "platform/ComPort.h"

#include "core/error.h"

#include <QFile>
#include <QMetaObject>
#include <QSerialPortInfo>

#include <cerrno>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// (winspool's macro would rename the method of that name)
#undef SetPort
#else
#include <poll.h>
#include <unistd.h>
#endif


namespace virelo {

namespace {

constexpr qint64 kQueueSize = 1024;

#ifdef Q_OS_WIN
// GetLastError's numbers (core/serial_hints.h, ErrorNumbers::Windows).
constexpr int kNotFound = ERROR_FILE_NOT_FOUND;
constexpr int kDenied = ERROR_ACCESS_DENIED;
constexpr int kInUse = ERROR_ACCESS_DENIED;  // what Windows says of a port another program holds
constexpr int kBadHandle = ERROR_INVALID_HANDLE;
constexpr int kDeviceError = ERROR_GEN_FAILURE;
constexpr int kTimedOut = ERROR_SEM_TIMEOUT;

bool MayOpen(const QString&) { return false; }
#else
constexpr int kNotFound = ENOENT;
constexpr int kDenied = EACCES;
constexpr int kInUse = EBUSY;
constexpr int kBadHandle = EBADF;
constexpr int kDeviceError = EIO;
constexpr int kTimedOut = ETIMEDOUT;

bool MayOpen(const QString& device) { return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0; }
#endif

// QSerialPort reports its own error kinds; the operator is shown the number
// the operating system uses for the same condition.
int OsErrorCode(QSerialPort::SerialPortError error, const QString& device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return kNotFound;
    case QSerialPort::PermissionError:
        // Qt reports a port locked by another program as a permission
        // error too; a device we may open is one that is in use.
        return MayOpen(device) ? kInUse : kDenied;
    case QSerialPort::OpenError: return kInUse;
    case QSerialPort::NotOpenError: return kBadHandle;
    case QSerialPort::TimeoutError: return kTimedOut;
    default: return kDeviceError;
    }
}

[[noreturn]] void Raise(const char* operation, int code)
{
    throw Error(ErrorKind::Serial, std::string(operation) + " (Error: " + std::to_string(code) + ")");
}

QString DevicePath(const QSerialPort& port)
{
    return QSerialPortInfo(port.portName()).systemLocation();
}

// Raises the operation's message with the number of the port's last error.
[[noreturn]] void RaiseFromPort(QSerialPort& port, const char* operation)
{
    const int code = OsErrorCode(port.error(), DevicePath(port));
    port.clearError();
    Raise(operation, code);
}

class BusyScope {
public:
    explicit BusyScope(int& counter) : counter_(counter) { ++counter_; }
    ~BusyScope() { --counter_; }

private:
    int& counter_;
};

}  // namespace

constexpr int kFirstReopenMs = 1000;
constexpr int kLongestReopenMs = 10000;
// Reads in a row that may find the queue empty before the line counts as dead.
constexpr int kEmptyReadsInARow = 3;

ComPort::ComPort(QObject* parent) : QObject(parent), name_(InitialPortName())
{
    connect(&port_, &QSerialPort::bytesWritten, this, &ComPort::SendWaiting);
    reopen_ = new QTimer(this);
    reopen_->setSingleShot(true);
    connect(reopen_, &QTimer::timeout, this, &ComPort::TryReopen);
    connect(&port_, &QSerialPort::readyRead, this, &ComPort::CheckForEventChar);
    connect(&port_, &QSerialPort::errorOccurred, this, &ComPort::OnError);
#ifdef Q_OS_WIN
    if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll"))
        underWine_ = ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (underWine_) {
        winePoll_ = new QTimer(this);
        winePoll_->setInterval(20);
        connect(winePoll_, &QTimer::timeout, this, &ComPort::PollUnderWine);
    }
#endif
}

ComPort::~ComPort()
{
    Close();
#ifdef Q_OS_WIN
    if (wineReadEvent_) ::CloseHandle(wineReadEvent_);
#endif
}

QString ComPort::InitialPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyS0");
#endif
}

void ComPort::Open()
{
    reopen_->stop();
    if (port_.isOpen()) return;
    port_.setPortName(name_);
    if (!port_.open(QIODevice::ReadWrite)) {
        const int code = OsErrorCode(port_.error(), DevicePath(port_));
        port_.clearError();
        Failed("Unable to open com port", code);
    }
    const bool configured = port_.setBaudRate(QSerialPort::Baud9600) &&
                            port_.setDataBits(QSerialPort::Data8) &&
                            port_.setParity(QSerialPort::NoParity) &&
                            port_.setStopBits(QSerialPort::OneStop) &&
                            port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        const int code = OsErrorCode(port_.error(), DevicePath(port_));
        port_.close();
        Failed("Unable to open com port", code);
    }
    // Controllers are powered or reset through these lines on some cables.
    // A device without them (a pseudo-terminal) simply does not support it.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
    port_.clear(QSerialPort::AllDirections);
    scanned_ = 0;
#ifdef Q_OS_WIN
    wineInbox_.clear();
    if (underWine_) {
        if (!wineReadEvent_) wineReadEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        winePoll_->start();
    }
#endif
    emit Opened();
}

void ComPort::Failed(const char* operation, int code)
{
    const std::string text = std::string(operation) + " (Error: " + std::to_string(code) + ")";
    emit OpenFailed(QString::fromStdString(text));
    throw Error(ErrorKind::Serial, text);
}

void ComPort::Close()
{
    reopen_->stop();
#ifdef Q_OS_WIN
    if (winePoll_) winePoll_->stop();
    wineInbox_.clear();
#endif
    if (port_.isOpen()) port_.close();
    scanned_ = 0;
    waiting_.clear();
    commandOpen_ = false;
}

void ComPort::SetPort(const QString& name)
{
    chosen_ = true;
    if (name == name_) return;
    reopen_->stop();
    name_ = name;
    if (port_.isOpen()) {
        Close();
        Open();
    }
}

int ComPort::ReadStr(std::string& text, int count)
{
    text.clear();
    if (!port_.isOpen()) Raise("ReadFile function failed", kBadHandle);
    const QByteArray bytes = TakeQueued(count);
    scanned_ = std::max<qint64>(0, scanned_ - bytes.size());
    text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return static_cast<int>(bytes.size());
}

void ComPort::TransmitChar(char ch)
{
    if (!port_.isOpen()) Raise("TransmitCommChar function failed", kBadHandle);
    if (!commandOpen_) {
        commandOpen_ = true;
        commandStarted_ = false;
    }
    // A full line (a slow line, a controller that does not read) is
    // back-pressure, not a vanished device: the byte waits until there is
    // room, and a later command replaces a whole one still waiting (see
    // ClearBuffer).
    if (waiting_.empty() && port_.bytesToWrite() == 0) {
        const int sent = WriteThrough(ch);
        if (sent < 0) RaiseFromPort(port_, "TransmitCommChar function failed");
        if (sent == 1) {
            commandStarted_ = true;
            return;
        }
        // No room: Qt takes the byte and writes it when the device can; what
        // follows waits here.
        if (port_.write(&ch, 1) != 1) RaiseFromPort(port_, "TransmitCommChar function failed");
        commandStarted_ = true;
        return;
    }
    if (waiting_.empty() || !waiting_.back().open) waiting_.push_back({{}, true, commandStarted_});
    waiting_.back().bytes.push_back(ch);
}

int ComPort::WriteThrough(char ch)
{
#ifdef Q_OS_UNIX
    // Straight to the driver, so the byte is on its way when the handler
    // returns. (Qt's own flush would take a full driver for a write error.)
    const ssize_t n = ::write(port_.handle(), &ch, 1);
    if (n == 1) return 1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
#else
    return port_.write(&ch, 1) == 1 ? 1 : -1;
#endif
}

void ComPort::SendWaiting()
{
    if (waiting_.empty() || !port_.isOpen() || port_.bytesToWrite() > 0) return;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    // The rest of a command still being transmitted must follow these bytes.
    if (next.open) commandStarted_ = true;
    port_.write(next.bytes);
}

void ComPort::ClearBuffer(bool input, bool output)
{
    if (!port_.isOpen()) Raise("PurgeComm function failed", kBadHandle);
    if (output) {
        // The command just transmitted is whole and must reach the line
        // whole; commands still waiting before it are superseded (the latest
        // target wins), except the rest of one already partly on the line.
        // What the driver holds is left to drain.
        commandOpen_ = false;
        if (!waiting_.empty()) waiting_.back().open = false;
        for (std::size_t i = 0; i + 1 < waiting_.size();) {
            if (waiting_[i].pinned) ++i;
            else waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (input) {
        // Empties what Qt had already taken from the driver, then the
        // driver's queue.
        if (Queued() > 0) TakeQueued(Queued());
        if (!DrainDriver() && !port_.clear(QSerialPort::Input)) RaiseFromPort(port_, "PurgeComm function failed");
        scanned_ = 0;
    }
}

bool ComPort::DrainDriver()
{
#ifdef Q_OS_UNIX
    // The queue is read and dropped: after every report it is empty or
    // nearly so, and a read that finds nothing costs the system less than
    // its flush, which on a pseudo-terminal also wakes the other side. (The
    // port is open without blocking.) A queue that keeps filling is left to
    // the flush.
    char sink[256];
    for (qint64 dropped = 0; dropped <= kQueueSize;) {
        const ssize_t n = ::read(port_.handle(), sink, sizeof sink);
        if (n > 0) {
            dropped += n;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
#endif
    return false;
}

bool ComPort::LineStillOpen()
{
#ifdef Q_OS_UNIX
    // A vanished device or a closed pseudo-terminal shows as a hang-up or an
    // error on the descriptor; a queue that is merely empty shows nothing.
    pollfd line{port_.handle(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&line, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready >= 0 && (line.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
#else
    return false;
#endif
}

void ComPort::CheckForEventChar()
{
    if (busy_ > 0) {
        recheck_ = true;
        return;
    }
    if (!port_.isOpen()) return;
    const qint64 available = Queued();
    if (available > 0) emptyReads_ = 0;
    if (available <= scanned_) return;
    const QByteArray queued = PeekQueued(available);
    const bool sawEventChar = queued.indexOf('\r', scanned_) >= 0;
    scanned_ = queued.size();
    if (sawEventChar) {
        {
            BusyScope busy(busy_);
            emit RxFlag();
        }
        scanned_ = port_.isOpen() ? std::min(scanned_, Queued()) : 0;
        if (recheck_ || (port_.isOpen() && Queued() > scanned_)) {
            recheck_ = false;
            QMetaObject::invokeMethod(this, &ComPort::CheckForEventChar, Qt::QueuedConnection);
        }
    } else if (available > kQueueSize) {
        // The controller's queue holds 1024 bytes; a line flooded without an
        // event character would otherwise grow without bound.
        TakeQueued(available);
        scanned_ = 0;
    }
}

qint64 ComPort::Queued() const
{
#ifdef Q_OS_WIN
    if (underWine_) return wineInbox_.size();
#endif
    return port_.bytesAvailable();
}

QByteArray ComPort::PeekQueued(qint64 count)
{
#ifdef Q_OS_WIN
    if (underWine_) return wineInbox_.left(count);
#endif
    return port_.peek(count);
}

QByteArray ComPort::TakeQueued(qint64 count)
{
#ifdef Q_OS_WIN
    if (underWine_) {
        const QByteArray taken = wineInbox_.left(count);
        wineInbox_.remove(0, taken.size());
        return taken;
    }
#endif
    return port_.read(count);
}

#ifdef Q_OS_WIN
void ComPort::PollUnderWine()
{
    if (!port_.isOpen() || !wineReadEvent_) return;
    const HANDLE handle = port_.handle();
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
        OnError(QSerialPort::ResourceError);
        return;
    }
    if (status.cbInQue == 0) return;
    char buffer[1024];
    OVERLAPPED overlapped{};
    // The low bit keeps the completion away from Qt's completion port.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(wineReadEvent_) | 1);
    DWORD got = 0;
    const DWORD wanted = std::min<DWORD>(status.cbInQue, sizeof buffer);
    if (!::ReadFile(handle, buffer, wanted, &got, &overlapped) &&
        (::GetLastError() != ERROR_IO_PENDING || !::GetOverlappedResult(handle, &overlapped, &got, TRUE))) {
        OnError(QSerialPort::ReadError);
        return;
    }
    if (got == 0) return;
    wineInbox_.append(buffer, static_cast<qsizetype>(got));
    CheckForEventChar();
}
#endif

void ComPort::OnError(QSerialPort::SerialPortError error)
{
    // A vanished device shows as a resource error or, on a hung-up
    // terminal, as reads that return nothing forever; either way the port is
    // dead and would only spin the event loop.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !port_.isOpen()) return;
    port_.clearError();
    if (emptyReads_ < kEmptyReadsInARow && LineStillOpen()) {
        // Qt's read found the queue empty (no bytes, or "try again", which
        // it reports as a read or resource error): a report handler run
        // earlier in the same pass of the event loop had emptied it. The
        // line is fine; make sure Qt watches it again. (A line that keeps
        // failing so with nothing received in between is taken for dead.)
        ++emptyReads_;
        port_.setReadBufferSize(port_.readBufferSize());
        return;
    }
    emptyReads_ = 0;
    Close();
    reopenDelayMs_ = kFirstReopenMs;
    reopen_->start(reopenDelayMs_);
    emit DeviceLost(QStringLiteral("ReadFile function failed (Error: %1)").arg(kDeviceError));
}

void ComPort::TryReopen()
{
    if (port_.isOpen()) return;
    try {
        Open();
    } catch (const Error&) {
        reopenDelayMs_ = std::min(reopenDelayMs_ * 2, kLongestReopenMs);
        reopen_->start(reopenDelayMs_);
        return;
    }
    emit Reopened();
}

}  // namespace virelo
