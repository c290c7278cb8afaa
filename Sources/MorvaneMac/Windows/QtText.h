#pragma once

#include "MorvaneMac/Presentation/Localization.h"

#include <QString>

#include <string>
#include <utility>

namespace morvane {

// L() for widgets: the looked-up, filled text as a QString.
template <class... Arguments>
QString LQ(std::string_view key, Arguments&&... arguments) {
    return QString::fromStdString(L(key, std::forward<Arguments>(arguments)...));
}

inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline std::string fromQString(const QString& text) { return text.toStdString(); }

} // namespace morvane
