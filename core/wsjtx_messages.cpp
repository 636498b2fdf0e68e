/*
 * Decodes one WSJT-X UDP datagram with a bounds-checked big-endian reader. The reader's failure is
 * sticky: once a read would pass the end, that read and every later one return zero or empty.
 * Because of this, DecodeWsjtxMessage reads a whole group of fields and checks Ok once afterwards.
 * The header is checked for size, magic, id length and schema in that order, and only a Status
 * goes on to read its fields.
 */
#include "core/wsjtx_messages.h"

namespace virelo {

namespace {

// Reads QDataStream fields off the front of a datagram; the first read that
// would pass its end fails this and every later read.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }

    std::uint64_t Unsigned(std::size_t width)
    {
        if (!Take(width)) return 0;
        std::uint64_t value = 0;
        // Bytes are read most significant first, so 00 00 01 02 reads as 258.
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_ - width + i]);
        return value;
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    bool Bool() { return Unsigned(1) != 0; }

    std::string Utf8(std::size_t longest)
    {
        const std::uint32_t length = U32();
        // The null string 0xffffffff reads as empty and does not fail the reader.
        if (!ok_ || length == 0xffffffffu) return {};
        if (length > longest || !Take(length)) {
            ok_ = false;
            return {};
        }
        return std::string(bytes_.substr(at_ - length, length));
    }

private:
    bool Take(std::size_t n)
    {
        // Comparing the bytes left with n, rather than at_ + n with the size, cannot overflow.
        if (!ok_ || bytes_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

WsjtxMessage Refused(std::string_view reason)
{
    WsjtxMessage m;
    m.reason = reason;
    return m;
}

}  // namespace

WsjtxMessage DecodeWsjtxMessage(std::string_view datagram)
{
    // A datagram of exactly 65536 bytes is still read.
    if (datagram.size() > kMaxWsjtxDatagram) return Refused("сообщение длиннее 64 КБ");
    Reader r(datagram);
    const std::uint32_t magic = r.U32();
    if (!r.Ok() || magic != kWsjtxMagic) return Refused("не сообщение WSJT-X (нет сигнатуры 0xadbccbda)");
    WsjtxMessage m;
    m.schema = r.U32();
    m.type = r.U32();
    m.id = r.Utf8(kMaxWsjtxId);
    if (!r.Ok()) return Refused("заголовок оборван или имя программы длиннее 64 байт");
    if (m.schema != 2 && m.schema != 3) return Refused("неизвестная версия схемы (ожидается 2 или 3)");
    // Other message types keep only the header, and any bytes after it are ignored.
    if (m.type == static_cast<std::uint32_t>(WsjtxType::Status)) {
        // No field of a Status can be longer than the datagram itself.
        const std::size_t any = datagram.size();
        WsjtxStatus& s = m.status;
        s.dialHz = r.Unsigned(8);
        s.mode = r.Utf8(any);
        s.dxCall = r.Utf8(any);
        s.report = r.Utf8(any);
        s.txMode = r.Utf8(any);
        s.txEnabled = r.Bool();
        s.transmitting = r.Bool();
        s.decoding = r.Bool();
        s.rxDf = r.U32();
        s.txDf = r.U32();
        s.deCall = r.Utf8(any);
        s.deGrid = r.Utf8(any);
        s.dxGrid = r.Utf8(any);
        if (!r.Ok()) return Refused("сообщение Status оборвано или испорчено");
    }
    m.ok = true;
    return m;
}

}  // namespace virelo
