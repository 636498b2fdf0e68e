#pragma once

#include "core/rotor_datagrams.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo {

// Rotor commands from a logging program by UDP, in one of the formats of
// core/rotor_datagrams.h. Decoded commands become signals on the GUI thread.
//
// A format that answers the asker (PST's "AZ?") gets the heading last given
// to SetHeading, as one datagram to the sender's address at the bound port
// + 1 (PstRotator's convention). No heading known yet: no answer.
// A format with status reports (N1MM's "NAME @ 1460") sends the heading to
// the status destination when it changes, at most once per kStatusIntervalMs (the latest heading wins),
// when the input starts, and every kIdleStatusMs while it does not change,
// so a logger started while the antenna rests learns where it points.
//
// Datagrams are read whole (up to kMaxDatagram bytes; longer and empty ones
// are dropped), at most kDatagramBatch per wake-up.
class RotorDatagramInput : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint16_t kDefaultPstPort = 12000;
    static constexpr std::uint16_t kDefaultN1mmPort = 12040;
    static constexpr std::uint16_t kDefaultN1mmStatusPort = 13010;
    static constexpr int kStatusIntervalMs = 250;
    static constexpr int kIdleStatusMs = 5000;

    explicit RotorDatagramInput(const RotorDatagramFormat& format, QObject* parent = nullptr);
    ~RotorDatagramInput() override;

    // Binds `address` (dotted IPv4; empty or "0.0.0.0" = every local
    // address) and `port` (0 = any free port). Raises virelo::Error with the
    // reason when the address is not valid or the bind fails; then the
    // input stays stopped. Restarts when running.
    void Start(const std::string& address, std::uint16_t port);
    void Stop();
    bool Active() const { return socket_ != nullptr; }
    std::uint16_t Port() const;

    // N1MM: the rotor name commands must carry (empty: any) and that heading
    // reports carry.
    void SetRotorName(const std::string& name);
    // N1MM: take commands for any rotor (a station with several, which
    // routes them itself); heading reports still carry the rotor name.
    void SetAcceptAnyRotor(bool any) { acceptAny_ = any; }
    // N1MM: where heading reports go (dotted IPv4). Port 0 sends none.
    // Raises virelo::Error when the address is not valid.
    void SetStatusDestination(const std::string& address, std::uint16_t port);

    // The antenna's heading (map azimuth, degrees), for AZ? answers and
    // N1MM reports.
    void SetHeading(double azimuth);
    // N1MM: how often an unchanged heading is sent again (kIdleStatusMs).
    void SetStatusRepeat(std::chrono::milliseconds period);

    // N1MM: the headings of the station's other rotors, reported under their
    // own names as the first rotor's is. Each rotor keeps its own pace: a
    // turning one does not hold back another's repeats. An empty list
    // forgets them.
    void SetOtherHeading(const std::string& rotorName, double azimuth);
    void ForgetOtherHeadings();

signals:
    // `bothWays`: a bidirectional antenna (N1MM), either end will do.
    // N1MM also tells the rotor the command names (empty: none) and its
    // band in MHz (0: none), for a station with several rotators.
    void turnRequested(double azimuth, bool bothWays, const QString& rotor, double band);
    void stopRequested(const QString& rotor, double band);
    void parkRequested();
    // A datagram that was read but not used; `reason` is plain text.
    void datagramRejected(const QString& reason);

private:
    void ReadPending();
    void Handle(const QByteArray& payload, const QHostAddress& sender);
    // What is reported of one rotor, and when: at most once per
    // kStatusIntervalMs while it changes (the latest heading wins), and again
    // a full repeat period after its last report.
    struct RotorStatus {
        std::string name;
        std::optional<double> heading;
        std::optional<double> sent;
        QElapsedTimer since;
        QTimer throttle;
        QTimer repeat;
    };
    RotorStatus& AddStatus(const std::string& name);
    void Update(RotorStatus& status, double azimuth);
    // `again`: also when the heading was already sent.
    void SendStatus(RotorStatus& status, bool again);

    const RotorDatagramFormat& format_;
    std::unique_ptr<QUdpSocket> socket_;
    QByteArray scratch_;
    std::string rotorName_;
    bool acceptAny_ = false;
    QHostAddress statusAddress_{QHostAddress::LocalHost};
    std::uint16_t statusPort_ = kDefaultN1mmStatusPort;
    std::optional<double> heading_;
    std::chrono::milliseconds repeatPeriod_{kIdleStatusMs};
    // The first rotor's, then the others' in the order they were named.
    std::vector<std::unique_ptr<RotorStatus>> statuses_;
};

}  // namespace virelo
