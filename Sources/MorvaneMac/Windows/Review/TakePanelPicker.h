#pragma once

#include "MorvaneMac/Windows/QtText.h"

#include <QComboBox>

#include <string>

namespace morvane {

// A pop-up of the take panels: as wide as the panel, whatever its entries say.
inline QComboBox* takePanelPicker(const std::string& accessibleName) {
    auto* box = new QComboBox;
    box->setAccessibleName(LQ(accessibleName));
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

} // namespace morvane
