#pragma once

// The UDP messages WSJT-X and JTDX send to a "UDP Server" (Settings →
// Reporting; default 127.0.0.1:2237, or a multicast group such as
// 239.255.0.1 so that several programs hear them). One message per
// datagram, written by Qt's QDataStream: big-endian, no padding.
//
//   header   quint32  magic 0xadbccbda
//            quint32  schema: 2 (QDataStream Qt_5_2) or 3 (Qt_5_4); others
//                     are refused (the layouts differ only in date and time
//                     fields, which Status does not carry)
//            quint32  message type
//            utf8     id: the sending instance ("WSJT-X", "JTDX", or the
//                     --rig-name given to a second instance)
//
//   utf8     quint32 length, then that many bytes of UTF-8; 0xffffffff is a
//            null string (read as empty)
//   bool     one byte, non-zero true
//
//   type  name        what is read here
//   0     Heartbeat   header only
//   1     Status      quint64 dial frequency (Hz), utf8 mode, utf8 DX call,
//                     utf8 report, utf8 Tx mode, bool Tx enabled, bool
//                     transmitting, bool decoding, quint32 Rx DF, quint32 Tx
//                     DF, utf8 DE call, utf8 DE grid, utf8 DX grid; the
//                     fields later versions append (Tx watchdog, sub-mode,
//                     ... , configuration name, Tx message) are not read
//   2     Decode      header only (Off air decodes come from a played-back
//                     .WAV file)
//   3     Clear, 5 QSO Logged, 6 Close, 10 WSPR Decode, 12 Logged ADIF ...:
//                     header only
//   4     Reply, 7 Replay, 8 Halt Tx, 9 Free Text ...: messages a server
//                     sends to WSJT-X; header only
//
// Nothing in a datagram is trusted: every length is checked against what is
// left, a message that ends inside a field is refused, and so is a datagram
// over kMaxWsjtxDatagram bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr std::uint32_t kWsjtxMagic = 0xadbccbda;
inline constexpr std::size_t kMaxWsjtxDatagram = 65536;
// The longest id kept; a longer one is refused (WSJT-X's are a few words).
inline constexpr std::size_t kMaxWsjtxId = 64;

enum class WsjtxType : std::uint32_t {
    Heartbeat = 0,
    Status = 1,
    Decode = 2,
    Clear = 3,
    Reply = 4,
    QsoLogged = 5,
    Close = 6,
    Replay = 7,
};

struct WsjtxStatus {
    std::uint64_t dialHz = 0;
    std::string mode;
    std::string dxCall;
    std::string report;
    std::string txMode;
    bool txEnabled = false;
    bool transmitting = false;
    bool decoding = false;
    std::uint32_t rxDf = 0;
    std::uint32_t txDf = 0;
    std::string deCall;
    std::string deGrid;
    std::string dxGrid;

    bool operator==(const WsjtxStatus&) const = default;
};

struct WsjtxMessage {
    bool ok = false;
    std::string_view reason;  // a static text for the operator, when not ok
    std::uint32_t schema = 0;
    std::uint32_t type = 0;   // a WsjtxType, or any other number
    std::string id;
    WsjtxStatus status;       // filled for Status only

    bool IsStatus() const { return ok && type == static_cast<std::uint32_t>(WsjtxType::Status); }
};

// Decodes one datagram. Never reads past `datagram`; on any fault `ok` is
// false, `reason` says why and the other fields are not to be used.
WsjtxMessage DecodeWsjtxMessage(std::string_view datagram);

}  // namespace virelo
