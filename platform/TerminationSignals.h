#pragma once

#include <QObject>

class QSocketNotifier;

namespace virelo {

// Turns SIGTERM, SIGHUP and SIGINT (a desktop logging out, the terminal
// closed, Ctrl+C) into a Qt signal on the GUI thread, so that the program can
// close through its normal path and keep the session's settings. The signal
// handler itself only writes a byte to a socket pair. One instance at a time.
// On Windows, where a program gets no such signals, the end of the session
// (Qt's commitDataRequest) is delivered as SIGTERM, at once.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Catches the signals before any instance exists (from the first line of
    // main): one that comes while the application object is being made is
    // kept and delivered by the first instance.
    static void CatchFromNowOn();
    ~TerminationSignals() override;

signals:
    void Received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace virelo
