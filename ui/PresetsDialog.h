#pragma once

#include "core/controller_settings.h"

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;

namespace virelo {

// Editing the eight presets: a name and an azimuth each, or neither (the
// slot is unused). Accepting checks every row first; a row that cannot be
// kept is named and nothing changes.
class PresetsDialog : public QDialog {
    Q_OBJECT
public:
    PresetsDialog(const std::array<Preset, kPresetCount>& presets, QWidget* parent = nullptr);

    const std::array<Preset, kPresetCount>& Presets() const { return presets_; }

    std::array<QLineEdit*, kPresetCount> Names{};
    std::array<QLineEdit*, kPresetCount> Azimuths{};
    QLabel* Problem;

    void accept() override;

private:
    std::array<Preset, kPresetCount> presets_;
};

}  // namespace virelo
