#pragma once

#include "core/interfaces.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace virelo {

inline constexpr const char* kNoAddressText = "IP адрес не указан";
inline constexpr const char* kSetUpLogbookText = "Настройте связь с Quelmar";
inline constexpr const char* kBindFailedText =
    "Could not bind socket. Address and port are already in use.";

// The logbook listener as configuration sees it: one binding with an address
// text and a 16-bit port, and activation. Setting the binding while active
// changes the stored values only, until the next Activate.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void SetBindingPort(std::uint16_t port) = 0;
    virtual void SetBindingAddress(const std::string& address) = 0;
    virtual std::uint16_t BindingPort() const = 0;
    virtual std::string BindingAddress() const = 0;
    virtual bool Active() const = 0;
    // Inactive: binds and starts listening; a failed bind raises
    // kBindFailedText and leaves it inactive. Active: moves to the binding
    // when it differs from where it listens; a failed bind raises and it
    // keeps listening where it was, with the binding values of that place.
    virtual void Activate() = 0;
};

struct ListenerSettings {
    std::int32_t UdpPort = 0;
    std::string UdpAddress;
};

// The start-up rule. A port text that is neither empty nor "0" is converted
// (raising on failure); the address text is stored whatever it is; the
// listener starts only with a positive port and an address other than empty
// or "0.0.0.0". Otherwise Label5 / Label4 tell the operator what is missing.
void ConfigureListener(std::string_view portText, std::string_view addressText,
                       ListenerSettings& settings, Listener& listener, StatusView& status);

// The settings window's apply, which tests neither value: the port text is
// converted (raising on failure, with nothing changed), the address is taken
// as it is, and the listener binds there, also when it was already
// listening elsewhere. Label5 and Label4 are emptied after a successful bind.
// A failed bind raises; when the listener was active, it and `settings` keep
// the place it listens at.
void ApplyListener(std::string_view portText, std::string_view addressText, ListenerSettings& settings,
                   Listener& listener, StatusView& status);

// A bindable IPv4 address: empty text and "0.0.0.0" mean every local address;
// otherwise exactly four dot-separated decimal numbers 0..255. No names.
std::optional<std::array<std::uint8_t, 4>> ParseBindAddress(std::string_view text);

}  // namespace virelo
