#pragma once

#include <QLatin1String>

namespace virelo {

// A widget with its object name set, for building forms in one expression;
// the tests find the widgets by these names.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace virelo
