#include "platform/HamlibRotator.h"

#include "core/azimuth_range.h"
#include "core/error.h"
#include "core/rotator_session.h"
#include "platform/HamlibLibrary.h"
#include "platform/HamlibModels.h"

#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace virelo {

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTurnWhat = "Поворот";
constexpr const char* kParkWhat = "Парковка";

// A heading this close to the commanded azimuth ends the fast polling.
constexpr double kArrivedWithin = 1.5;
// A commanded antenna whose heading has not changed for this long has stopped
// (end stop, brake, controller stopped short): poll slowly again.
constexpr auto kStalledAfter = std::chrono::seconds(4);

std::string ControllerName(const HamlibRotatorOptions& o)
{
    const auto model = FindHamlibModel(o.model);
    std::string name = model ? model->maker + " " + model->name : "Hamlib " + std::to_string(o.model);
    if (o.model == kHamlibNetworkModel) name += " (" + (o.device.empty() ? std::string("localhost") : o.device) + ")";
    else if (model && model->port == HamlibPort::Serial) name += " (" + o.device + ")";
    return name;
}

double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// A limit as Hamlib prints it ("%f", so "-180,000000" under a decimal-comma locale).
std::optional<double> LimitValue(std::string text)
{
    for (char& c : text)
        if (c == ',') c = '.';
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

HamlibRotatorOptions HamlibRotatorOptionsFrom(const RotatorSettings& settings)
{
    HamlibRotatorOptions o;
    o.model = settings.model;
    o.device = settings.model == kHamlibNetworkModel ? settings.address : settings.device;
    o.speed = settings.speed;
    return o;
}

// The mailbox and the way back to the GUI object.
struct HamlibRotator::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool stop = false;
    bool park = false;
    std::optional<AzEl> target;  // controller azimuth and elevation

    // Where the worker's news go; cleared (under ownerMutex) when the GUI object dies.
    std::mutex ownerMutex;
    HamlibRotator* owner = nullptr;

    // Runs `call` on the GUI thread with the owner, if it is still there.
    void Post(std::function<void(HamlibRotator&)> call)
    {
        std::lock_guard lock(ownerMutex);
        if (!owner) return;
        HamlibRotator* o = owner;
        QMetaObject::invokeMethod(o, [o, call = std::move(call)] { call(*o); }, Qt::QueuedConnection);
    }
};

// The worker: the only code that touches the ROT handle.
class HamlibWorker {
public:
    HamlibWorker(HamlibRotatorOptions options, std::shared_ptr<HamlibRotator::Shared> shared)
        : o_(std::move(options)), shared_(std::move(shared)), retry_(o_.firstRetry)
    {
    }

    void Run()
    {
        std::string why;
        if (!HamlibAvailable(&why)) {
            shared_->Post([why](HamlibRotator& r) { r.OnFault(why); });
            return;
        }
        EnsureHamlibLoaded();
        {
            std::lock_guard lock(HamlibGlobalMutex());
            rot_ = hl::rot_init(o_.model);
            if (rot_) Configure();
        }
        if (!rot_) {
            const std::string text = "Модель Hamlib " + std::to_string(o_.model) + " не найдена";
            shared_->Post([text](HamlibRotator& r) { r.OnFault(text); });
            return;
        }
        ReadLimits();  // the model's own range, until the controller tells its own
        while (true) {
            if (!open_) {
                if (Clock::now() >= nextOpen_) TryOpen();
            } else {
                Serve();
            }
            if (!WaitForWork()) break;
        }
        if (open_) Close();
        std::lock_guard lock(HamlibGlobalMutex());
        hl::rot_cleanup(rot_);
    }

private:
    void Configure()
    {
        if (!o_.device.empty()) {
            const token_t path = hl::rot_token_lookup(rot_, "rot_pathname");
            if (path != RIG_CONF_END) hl::rot_set_conf(rot_, path, o_.device.c_str());
        }
        if (o_.speed > 0) {
            const token_t speed = hl::rot_token_lookup(rot_, "serial_speed");
            if (speed != RIG_CONF_END) hl::rot_set_conf(rot_, speed, std::to_string(o_.speed).c_str());
        }
    }

    // The range through Hamlib's configuration values, not its structures:
    // the library is loaded at run time and its layout may not be ours.
    void ReadLimits()
    {
        RotatorLimits limits = limits_;
        const struct {
            const char* name;
            double RotatorLimits::*field;
        } values[] = {
            {"min_az", &RotatorLimits::minAzimuth},
            {"max_az", &RotatorLimits::maxAzimuth},
            {"min_el", &RotatorLimits::minElevation},
            {"max_el", &RotatorLimits::maxElevation},
        };
        for (const auto& v : values) {
            token_t token;
            {
                std::lock_guard lock(HamlibGlobalMutex());
                token = hl::rot_token_lookup(rot_, v.name);
            }
            if (token == RIG_CONF_END) continue;
            if (const auto value = LimitValue(hl::rot_get_conf(rot_, token))) limits.*v.field = *value;
        }
        if (limits.maxAzimuth < limits.minAzimuth || limits.maxElevation < limits.minElevation) return;
        limits_ = limits;
        shared_->Post([limits](HamlibRotator& r) { r.OnLimits(limits); });
    }

    void TryOpen()
    {
        // Opening may block on a device or a network peer for seconds: no
        // lock that another rotator needs is held meanwhile.
        const int status = hl::rot_open(rot_);
        if (status != RIG_OK) {
            hl::rot_close(rot_);  // a backend may fail after the port opened
            Report(LinkState::Lost, "Контроллер недоступен: " + HamlibErrorText(status));
            ScheduleReopen();
            return;
        }
        open_ = true;
        {
            // Whatever was asked while the link was down is not for now.
            std::lock_guard lock(shared_->mutex);
            shared_->target.reset();
            shared_->park = false;
        }
        // Read after opening: the network model learns its range from rotctld.
        ReadLimits();
        nextPoll_ = Clock::now();
    }

    void Close()
    {
        hl::rot_close(rot_);
        open_ = false;
    }

    void ScheduleReopen()
    {
        nextOpen_ = Clock::now() + retry_;
        retry_ = std::min(o_.maxRetry, retry_ * 2);
    }

    // A failed call: soft errors are the command's fault; anything else is the link's.
    void Failed(int status, const char* what)
    {
        const int code = std::abs(status);
        if (RIG_IS_SOFT_ERRCODE(code)) {
            const std::string text = std::string(what) + ": " + HamlibErrorText(status);
            const bool command = what == kTurnWhat || what == kParkWhat;
            shared_->Post([text, command](HamlibRotator& r) {
                if (command) r.OnCommandRefused(text);
                else r.OnFault(text);
            });
            return;
        }
        if (code == RIG_ETIMEOUT || code == RIG_EPROTO)
            Report(LinkState::Silent, "Контроллер не отвечает: " + HamlibErrorText(status));
        else
            Report(LinkState::Lost, "Связь с контроллером потеряна: " + HamlibErrorText(status));
        Close();
        ScheduleReopen();
    }

    void Report(LinkState state, const std::string& text)
    {
        if (reported_ == state) return;
        reported_ = state;
        shared_->Post([state, text](HamlibRotator& r) { r.OnState(state, text); });
    }

    void Serve()
    {
        bool stop = false, park = false;
        std::optional<AzEl> target;
        {
            std::lock_guard lock(shared_->mutex);
            std::swap(stop, shared_->stop);
            std::swap(park, shared_->park);
            std::swap(target, shared_->target);
        }
        if (stop) {
            moving_ = false;
            if (const int s = hl::rot_stop(rot_); s != RIG_OK) return Failed(s, "СТОП");
            nextPoll_ = std::min(nextPoll_, Clock::now() + o_.movingPoll);
        }
        if (park) {
            if (const int s = hl::rot_park(rot_); s != RIG_OK) return Failed(s, kParkWhat);
            StartMoving(std::nullopt);
        }
        if (target) {
            const double az = Clamp(target->azimuth, limits_.minAzimuth, limits_.maxAzimuth);
            const double el = Clamp(target->elevation, limits_.minElevation, limits_.maxElevation);
            if (const int s = hl::rot_set_position(rot_, static_cast<azimuth_t>(az), static_cast<elevation_t>(el));
                s != RIG_OK)
                return Failed(s, kTurnWhat);
            StartMoving(AzEl{az, el});
        }
        if (Clock::now() >= nextPoll_) Poll();
    }

    void StartMoving(std::optional<AzEl> commanded)
    {
        moving_ = true;
        commanded_ = commanded;
        lastChange_ = Clock::now();
        nextPoll_ = std::min(nextPoll_, Clock::now() + o_.movingPoll);
    }

    void Poll()
    {
        azimuth_t az = 0;
        elevation_t el = 0;
        const auto started = Clock::now();  // the rate counts from here: a reply takes its time
        const int s = hl::rot_get_position(rot_, &az, &el);
        const auto now = Clock::now();
        if (s != RIG_OK) return Failed(s, "Азимут");
        retry_ = o_.firstRetry;
        reported_ = LinkState::Reporting;
        if (!heading_ || std::fabs(*heading_ - az) >= 0.05 || std::fabs(*elevation_ - el) >= 0.05) lastChange_ = now;
        heading_ = az;
        elevation_ = el;
        if (moving_) {
            const bool arrived = commanded_ && std::fabs(commanded_->azimuth - az) <= kArrivedWithin &&
                                 (!limits_.HasElevation() || std::fabs(commanded_->elevation - el) <= kArrivedWithin);
            if (arrived || now - lastChange_ >= kStalledAfter) moving_ = false;
        }
        const bool moving = moving_;
        const double azimuth = az, elevation = el;
        shared_->Post([azimuth, elevation, moving](HamlibRotator& r) { r.OnHeading(azimuth, elevation, moving); });
        nextPoll_ = std::max(now, started + (moving_ ? o_.movingPoll : o_.idlePoll));
    }

    // Sleeps until the next poll or reopen, or a request; false when told to end.
    bool WaitForWork()
    {
        std::unique_lock lock(shared_->mutex);
        const auto due = open_ ? nextPoll_ : nextOpen_;
        shared_->wake.wait_until(lock, due, [&] {
            // Requests wait in the mailbox while the link is down.
            return shared_->quit || (open_ && (shared_->stop || shared_->park || shared_->target));
        });
        // Nothing to stop on a closed link.
        if (!open_) shared_->stop = false;
        return !shared_->quit;
    }

    HamlibRotatorOptions o_;
    std::shared_ptr<HamlibRotator::Shared> shared_;
    ROT* rot_ = nullptr;
    bool open_ = false;
    std::chrono::milliseconds retry_;
    Clock::time_point nextOpen_{}, nextPoll_{}, lastChange_{};
    std::optional<LinkState> reported_;
    RotatorLimits limits_;
    std::optional<double> heading_, elevation_;
    std::optional<AzEl> commanded_;
    bool moving_ = false;
};

HamlibRotator::HamlibRotator(HamlibRotatorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), shared_(std::make_shared<Shared>())
{
    EnsureHamlibLoaded();
    description_ = ControllerName(options_);
    if (const auto model = FindHamlibModel(options_.model)) capabilities_.park = model->canPark;
    shared_->owner = this;
}

HamlibRotator::~HamlibRotator()
{
    {
        std::lock_guard lock(shared_->ownerMutex);
        shared_->owner = nullptr;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    if (!thread_) return;
    // The worker ends by itself, at once when idle, after its current Hamlib
    // call when a silent line holds it; its thread object goes with it.
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    if (thread_->isFinished()) thread_->deleteLater();
}

void HamlibRotator::Start()
{
    if (thread_) return;
    auto shared = shared_;
    auto options = options_;
    thread_ = QThread::create([options, shared] { HamlibWorker(options, shared).Run(); });
    thread_->setObjectName(QStringLiteral("hamlib-rotator"));
    thread_->start();
}

void HamlibRotator::RequireLink() const
{
    // Nothing waits in the mailbox for a link that is down: it would turn
    // the antenna by itself when the controller comes back.
    if (Connected()) return;
    throw Error(ErrorKind::Controller, LinkRefusalText(state_));
}

void HamlibRotator::TurnTo(double azimuth, double elevation)
{
    RequireLink();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->target = AzEl{azimuth, elevation};
        shared_->park = false;
    }
    shared_->wake.notify_all();
}

void HamlibRotator::Stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->target.reset();
        shared_->park = false;
    }
    shared_->wake.notify_all();
}

void HamlibRotator::Park()
{
    RequireLink();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->park = true;
        shared_->target.reset();
    }
    shared_->wake.notify_all();
}

bool HamlibRotator::StopPending() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stop;
}

void HamlibRotator::DropPending()
{
    std::lock_guard lock(shared_->mutex);
    shared_->target.reset();
    shared_->park = false;
}

void HamlibRotator::OnHeading(double azimuth, double elevation, bool moving)
{
    if (state_ != LinkState::Reporting) OnState(LinkState::Reporting, "");
    if (events_) events_->HeadingReported(HeadingReport{azimuth, elevation, std::nullopt, HeadingText(azimuth), moving});
}

void HamlibRotator::OnState(LinkState state, const std::string& text)
{
    if (state == state_) return;
    state_ = state;
    if (events_) events_->LinkStateChanged(state, text);
}

void HamlibRotator::OnFault(const std::string& text)
{
    if (events_) events_->RotatorFault(text);
}

void HamlibRotator::OnCommandRefused(const std::string& text)
{
    if (events_) events_->CommandRefused(text);
}

void HamlibRotator::OnLimits(const RotatorLimits& limits)
{
    limits_ = limits;
    if (events_) events_->LimitsChanged(limits);
}

}  // namespace virelo
