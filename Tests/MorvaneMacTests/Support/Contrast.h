#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>
#include <string>

namespace morvane::test {

// Relative luminance and contrast ratio as the web's accessibility guidelines
// define them, so the looks' rules can be checked on the pixels drawn.
inline double luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

inline double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

inline std::string hex(const QColor& colour) { return colour.name().toStdString(); }

} // namespace morvane::test
