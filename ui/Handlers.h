#pragma once

#include "platform/MessageBox.h"

#include <exception>

class QWidget;

namespace virelo {

// Runs an event handler the way the application's event loop does: an error
// ends the handler at the failing step, the steps before it standing, and
// is shown in the error box; the program goes on.
template <class Handler>
void RunHandler(QWidget* owner, Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(owner, e.what(), HintFor(e));
    } catch (...) {
        ShowUnknownErrorBox(owner);
    }
}

// A slot that runs `owner->handler()` through RunHandler.
template <class Owner>
auto Guarded(Owner* owner, void (Owner::*handler)())
{
    return [owner, handler] { RunHandler(owner, [&] { (owner->*handler)(); }); };
}

}  // namespace virelo
