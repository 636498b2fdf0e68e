#pragma once

#include "core/listener_config.h"

#include <QHostAddress>

#include <optional>
#include <string_view>

namespace virelo {

// A bind address as the settings give it (dotted IPv4; empty or "0.0.0.0"
// for every local address), or nothing when it is not one.
inline std::optional<QHostAddress> BindableIpv4(std::string_view address)
{
    const auto octets = ParseBindAddress(address);
    if (!octets) return std::nullopt;
    return QHostAddress((quint32{(*octets)[0]} << 24) | (quint32{(*octets)[1]} << 16) |
                        (quint32{(*octets)[2]} << 8) | quint32{(*octets)[3]});
}

}  // namespace virelo
