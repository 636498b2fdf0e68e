#include "platform/ComPort.h"

#include "core/error.h"

#include <QFile>
#include <QMetaObject>
#include <QSerialPortInfo>

#include <cerrno>

#include <unistd.h>


namespace virelo {

namespace {

constexpr qint64 kQueueSize = 1024;
constexpr int kWriteTimeoutMs = 100 + 1000;  // per character plus constant

constexpr int kNotFound = ENOENT;
constexpr int kDenied = EACCES;
constexpr int kInUse = EBUSY;
constexpr int kBadHandle = EBADF;
constexpr int kDeviceError = EIO;
constexpr int kTimedOut = ETIMEDOUT;

// QSerialPort reports its own error kinds; the operator is shown the number
// the operating system uses for the same condition.
int OsErrorCode(QSerialPort::SerialPortError error, const QString& device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return kNotFound;
    case QSerialPort::PermissionError:
        // Qt reports a port locked by another program as a permission
        // error too; a device we may open is one that is in use.
        return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0 ? kInUse : kDenied;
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

ComPort::ComPort(QObject* parent) : QObject(parent), name_(InitialPortName())
{
    reopen_ = new QTimer(this);
    reopen_->setSingleShot(true);
    connect(reopen_, &QTimer::timeout, this, &ComPort::TryReopen);
    connect(&port_, &QSerialPort::readyRead, this, &ComPort::CheckForEventChar);
    connect(&port_, &QSerialPort::errorOccurred, this, &ComPort::OnError);
}

ComPort::~ComPort()
{
    Close();
}

QString ComPort::InitialPortName()
{
    return QStringLiteral("ttyS0");
}

void ComPort::Open()
{
    reopen_->stop();
    if (port_.isOpen()) return;
    port_.setPortName(name_);
    if (!port_.open(QIODevice::ReadWrite)) RaiseFromPort(port_, "Unable to open com port");
    const bool configured = port_.setBaudRate(QSerialPort::Baud9600) &&
                            port_.setDataBits(QSerialPort::Data8) &&
                            port_.setParity(QSerialPort::NoParity) &&
                            port_.setStopBits(QSerialPort::OneStop) &&
                            port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        const int code = OsErrorCode(port_.error(), DevicePath(port_));
        port_.close();
        Raise("Unable to open com port", code);
    }
    // Controllers are powered or reset through these lines on some cables.
    // A device without them (a pseudo-terminal) simply does not support it.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
    port_.clear(QSerialPort::AllDirections);
    scanned_ = 0;
}

void ComPort::Close()
{
    reopen_->stop();
    if (port_.isOpen()) port_.close();
    scanned_ = 0;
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
    const QByteArray bytes = port_.read(count);
    scanned_ = std::max<qint64>(0, scanned_ - bytes.size());
    text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return static_cast<int>(bytes.size());
}

void ComPort::TransmitChar(char ch)
{
    if (!port_.isOpen()) Raise("TransmitCommChar function failed", kBadHandle);
    BusyScope busy(busy_);
    if (port_.write(&ch, 1) != 1) RaiseFromPort(port_, "TransmitCommChar function failed");
    // Hand the byte to the driver now; wait only if the driver is full.
    port_.flush();
    if (port_.bytesToWrite() > 0 && !port_.waitForBytesWritten(kWriteTimeoutMs))
        RaiseFromPort(port_, "TransmitCommChar function failed");
    if (recheck_) {
        recheck_ = false;
        QMetaObject::invokeMethod(this, &ComPort::CheckForEventChar, Qt::QueuedConnection);
    }
}

void ComPort::ClearBuffer(bool input, bool output)
{
    if (!port_.isOpen()) Raise("PurgeComm function failed", kBadHandle);
    // Output: every byte we transmit is handed to the driver before
    // TransmitChar returns, so our own queue is empty here. Purging the
    // driver's queue as well could cut a turn command that has not yet left
    // the UART, so the driver's queue is left to drain.
    (void)output;
    if (input) {
        // Empties the driver's queue and what Qt had already taken from it.
        if (!port_.clear(QSerialPort::Input)) RaiseFromPort(port_, "PurgeComm function failed");
        scanned_ = 0;
    }
}

void ComPort::CheckForEventChar()
{
    if (busy_ > 0) {
        recheck_ = true;
        return;
    }
    if (!port_.isOpen()) return;
    const qint64 available = port_.bytesAvailable();
    if (available <= scanned_) return;
    const QByteArray queued = port_.peek(available);
    const bool sawEventChar = queued.indexOf('\r', scanned_) >= 0;
    scanned_ = queued.size();
    if (sawEventChar) {
        {
            BusyScope busy(busy_);
            emit RxFlag();
        }
        scanned_ = port_.isOpen() ? std::min(scanned_, port_.bytesAvailable()) : 0;
        if (recheck_ || (port_.isOpen() && port_.bytesAvailable() > scanned_)) {
            recheck_ = false;
            QMetaObject::invokeMethod(this, &ComPort::CheckForEventChar, Qt::QueuedConnection);
        }
    } else if (available > kQueueSize) {
        // The controller's queue holds 1024 bytes; a line flooded without an
        // event character would otherwise grow without bound.
        port_.readAll();
        scanned_ = 0;
    }
}

void ComPort::OnError(QSerialPort::SerialPortError error)
{
    // A vanished device shows as a resource error or, on a hung-up
    // terminal, as reads that return nothing forever; either way the port is
    // dead and would only spin the event loop.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !port_.isOpen()) return;
    port_.clearError();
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
