#include "core/rotctld_protocol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A backend that checks what reaches it against the session's promises.
class CheckingBackend : public virelo::RotctldBackend {
public:
    int GetPosition(double& az, double& el) override
    {
        az = 123.456;
        el = 7;
        return virelo::kHamlibOk;
    }
    int SetPosition(double az, double el) override
    {
        if (!std::isfinite(az) || !std::isfinite(el) || az < -180 || az > 450 || el < 0 || el > 90) std::abort();
        return virelo::kHamlibOk;
    }
    int Stop() override { return virelo::kHamlibOk; }
    int Park() override { return virelo::kHamlibIoError; }
    int Reset(int) override { return virelo::kHamlibOk; }
    int Move(int, int) override { return virelo::kHamlibOk; }
    virelo::RotatorLimits Limits() const override { return {-180, 450, 0, 90}; }
    std::string Info() const override { return "fuzz\nrotator"; }
    std::uint32_t Status() const override { return virelo::kRotStatusMoving; }
};

}  // namespace

// The command parser: bounded memory, replies that end with a line end, and
// for inputs shorter than the pending bound, the same replies however the
// bytes are split into segments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckingBackend backend;

    virelo::RotctldSession whole(backend);
    const auto out = whole.Feed(input);
    if (!out.reply.empty() && out.reply.back() != '\n') std::abort();
    if (whole.Pending() > virelo::kRotctldMaxPending) std::abort();
    if (out.close && !whole.Feed("p\n").reply.empty()) std::abort();

    if (size < virelo::kRotctldMaxPending) {
        virelo::RotctldSession split(backend);
        std::string reply;
        bool closed = false;
        for (std::size_t i = 0; i < size && !closed; ++i) {
            const auto part = split.Feed(input.substr(i, 1));
            reply += part.reply;
            closed = part.close;
        }
        if (reply != out.reply || closed != out.close) std::abort();
    }
    return 0;
}
