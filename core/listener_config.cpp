/*
 * Applies the logbook listener's UDP port and address text to the settings record and the
 * Listener, and uses the StatusView to report what is missing. ConfigureListener is the start-up
 * path and may leave the listener off. ApplyListener always binds, and it puts the old settings
 * back when a bind fails on an active listener.
 */
#include "core/listener_config.h"

#include "core/parse_integer.h"

namespace virelo {

namespace {

bool AddressUnset(std::string_view address) { return address.empty() || address == "0.0.0.0"; }

}  // namespace

void ConfigureListener(std::string_view portText, std::string_view addressText,
                       ListenerSettings& settings, Listener& listener, StatusView& status)
{
    // An empty or "0" port text keeps the port already in settings and the listener's binding
    // port.
    if (!portText.empty() && portText != "0") {
        settings.UdpPort = ParseInteger(portText);
        listener.SetBindingPort(static_cast<std::uint16_t>(settings.UdpPort));
    }
    settings.UdpAddress = std::string(addressText);
    // An unset address is stored but not passed on, so the listener keeps its previous binding
    // address.
    if (AddressUnset(settings.UdpAddress))
        status.ShowStatus(StatusLabel::Label5, kNoAddressText);
    else
        listener.SetBindingAddress(settings.UdpAddress);
    if (settings.UdpPort > 0 && !AddressUnset(settings.UdpAddress))
        listener.Activate();
    else
        status.ShowStatus(StatusLabel::Label4, kSetUpLogbookText);
}

void ApplyListener(std::string_view portText, std::string_view addressText, ListenerSettings& settings,
                   Listener& listener, StatusView& status)
{
    // The port is parsed first, so a failed conversion leaves settings and listener untouched.
    const std::int32_t port = ParseInteger(portText);
    const ListenerSettings before = settings;
    const bool wasActive = listener.Active();
    settings.UdpPort = port;
    listener.SetBindingPort(static_cast<std::uint16_t>(port));
    settings.UdpAddress = std::string(addressText);
    listener.SetBindingAddress(settings.UdpAddress);
    try {
        listener.Activate();
    } catch (...) {
        // After a failed bind an active listener keeps listening where it was, so the old settings
        // are put back. An inactive listener leaves the new values in settings.
        if (wasActive) settings = before;
        throw;
    }
    status.ShowStatus(StatusLabel::Label5, "");
    status.ShowStatus(StatusLabel::Label4, "");
}

std::optional<std::array<std::uint8_t, 4>> ParseBindAddress(std::string_view text)
{
    std::array<std::uint8_t, 4> octets{};
    if (text.empty()) return octets;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        int value = 0, digits = 0;
        // Reading up to a fourth digit makes "1234" fail instead of splitting. Leading zeros are
        // accepted, so "010" is 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return octets;
}

}  // namespace virelo
