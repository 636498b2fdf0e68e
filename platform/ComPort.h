#pragma once

#include "core/interfaces.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <deque>

namespace virelo {

// The serial port to the rotator controller: 9600 baud, 8N1, no flow
// control, DTR and RTS held inactive, opened exclusively. It raises
// virelo::Error with "<operation message> (Error: <os error number>)".
// Transmitted bytes are handed to the driver without waiting; while the
// driver is full they wait, and a newer command replaces an older one that
// has not yet begun to go out.
//
// RxFlag is emitted on the GUI thread once a CR (the event character) has
// arrived; the characters stay queued until ReadStr takes them. Handlers
// never nest: an event character that arrives while a handler or a
// transmission is under way is reported after it returns.
class ComPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    // The platform's first serial port, "ttyS0" ("COM1" on Windows).
    static QString InitialPortName();

    void Open();
    void Close();
    // Stores the port name; reopens under it when open and the name changed.
    void SetPort(const QString& name);
    QString Port() const { return name_; }
    // Whether a name was ever given with SetPort (the initial name is only
    // the platform's first port, which nobody chose).
    bool PortChosen() const { return chosen_; }
    bool Connected() const { return port_.isOpen(); }
    bool IsOpen() const override { return port_.isOpen(); }
    bool OutputPending() const override { return !waiting_.empty() || port_.bytesToWrite() > 0; }

    int ReadStr(std::string& text, int count) override;
    void TransmitChar(char ch) override;
    void ClearBuffer(bool input, bool output) override;

signals:
    void RxFlag();
    // The device went away while open (a USB adapter pulled); the port has
    // been closed. The text is meant for the status line. From then on the
    // port tries to open again under the same name, after 1 s, then at
    // growing intervals up to 10 s, until it opens, Close is called or
    // another name is set.
    void DeviceLost(const QString& message);
    // The device that was lost is open again.
    void Reopened();
    // Open succeeded, or failed with this text (the one it raises).
    void Opened();
    void OpenFailed(const QString& message);

private:
    void CheckForEventChar();
    void OnError(QSerialPort::SerialPortError error);
    void TryReopen();
    // Tells OpenFailed and raises the open's error.
    [[noreturn]] void Failed(const char* operation, int code);
    // 1 when the byte went to the driver, 0 when it has no room, -1 on failure.
    int WriteThrough(char ch);
    // Hands the oldest waiting bytes to Qt once its buffer is empty.
    void SendWaiting();
    // Reads and drops what the driver holds; false when that could not
    // empty it (then the driver's flush must).
    bool DrainDriver();
    // Whether the open port's line is still there (Unix; false elsewhere).
    bool LineStillOpen();

    QSerialPort port_;
    QString name_;
    bool chosen_ = false;
    int emptyReads_ = 0;   // reads in a row that found the queue empty
    qint64 scanned_ = 0;   // queued bytes already searched for the CR
    int busy_ = 0;         // inside a handler or a transmission
    bool recheck_ = false;
    QTimer* reopen_ = nullptr;
    // Bytes the driver had no room for, oldest first, one entry per command
    // (the bytes transmitted between two ClearBuffer calls of the output).
    struct Waiting {
        QByteArray bytes;
        bool open = true;     // more bytes of this command may follow
        bool pinned = false;  // the rest of a command already partly sent
    };
    std::deque<Waiting> waiting_;
    bool commandOpen_ = false;     // a command is being transmitted
    bool commandStarted_ = false;  // and some of it went to the driver
    int reopenDelayMs_ = 0;

    // The received bytes not yet taken: Qt's buffer, or under wine the
    // port's own (see PollUnderWine).
    qint64 Queued() const;
    QByteArray PeekQueued(qint64 count);
    QByteArray TakeQueued(qint64 count);
#ifdef Q_OS_WIN
    // Wine (8.0) never completes the wait for received bytes that Qt's
    // serial port relies on: under wine the port is read every 20 ms
    // instead. On Windows itself Qt reads as usual.
    void PollUnderWine();
    bool underWine_ = false;
    QTimer* winePoll_ = nullptr;
    QByteArray wineInbox_;
    void* wineReadEvent_ = nullptr;
#endif
};

}  // namespace virelo
