#pragma once

// Numbers in the windows are written as Russian writes them, with a decimal
// comma; every field that takes a number back reads the comma too.

#include <QString>

namespace virelo {

inline QString WithDecimalComma(QString text)
{
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

// `value` with `decimals` figures after the comma.
inline QString Decimal(double value, int decimals)
{
    return WithDecimalComma(QString::number(value, 'f', decimals));
}

}  // namespace virelo
