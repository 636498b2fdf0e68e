#pragma once

#include <QLatin1String>

namespace virelo {

// A widget with its object name set, for building forms in one expression;
// the names are what the tests and the style sheets find the widgets by.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace virelo
