/*
 * Builds a dialog with one row per preset slot (key label, name field, azimuth field) filled from
 * the given presets. accept() reads every row into a fresh array and collects one problem line for
 * each row that has no name or whose azimuth ParseMapAzimuth refuses. Only when no row has a
 * problem does it replace presets_ and close the dialog; otherwise the problems go to the red
 * Problem label and the dialog stays open. Presets() then returns the array that was kept.
 */
#include "ui/PresetsDialog.h"
#include "ui/Decimal.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace virelo {

PresetsDialog::PresetsDialog(const std::array<Preset, kPresetCount>& presets, QWidget* parent)
    : QDialog(parent), presets_(presets)
{
    setObjectName(QStringLiteral("PresetsDialog"));
    setWindowTitle(QStringLiteral("Предустановки"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Клавиша"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Имя"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Азимут, °"), this), 0, 2);
    for (int i = 0; i < kPresetCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        grid->addWidget(new QLabel(QStringLiteral("F%1").arg(i + 1), this), i + 1, 0);
        Names[at] = new QLineEdit(QString::fromStdString(presets[at].name), this);
        Names[at]->setObjectName(QStringLiteral("PresetName%1").arg(i + 1));
        Names[at]->setMaxLength(32);
        // An unset azimuth gives an empty field; a set one is formatted by QString::number and
        // then passed through WithDecimalComma.
        Azimuths[at] = new QLineEdit(presets[at].azimuth ? WithDecimalComma(QString::number(*presets[at].azimuth)) : QString(), this);
        Azimuths[at]->setObjectName(QStringLiteral("PresetAzimuth%1").arg(i + 1));
        grid->addWidget(Names[at], i + 1, 1);
        grid->addWidget(Azimuths[at], i + 1, 2);
    }
    Problem = new QLabel(this);
    Problem->setObjectName(QStringLiteral("Problem"));
    Problem->setStyleSheet(QStringLiteral("color: red"));
    Problem->setWordWrap(true);
    // Plain text, so a typed name or a parser message is never read as markup.
    Problem->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PresetsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PresetsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Problem);
    layout->addWidget(buttons);
}

void PresetsDialog::accept()
{
    // Value-initialized, so a row left blank keeps a default Preset and saving clears that slot.
    std::array<Preset, kPresetCount> edited{};
    QStringList problems;
    for (int i = 0; i < kPresetCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const QString name = Names[at]->text().trimmed();
        const QString azimuth = Azimuths[at]->text().trimmed();
        // Both fields empty marks an unused slot, which is skipped without complaint.
        if (name.isEmpty() && azimuth.isEmpty()) continue;
        const QString row = QStringLiteral("F%1: ").arg(i + 1);
        // An azimuth without a name is refused; a name with an empty azimuth goes to the parser,
        // which decides whether that is allowed.
        if (name.isEmpty()) {
            problems << row + QStringLiteral("дайте предустановке имя");
            continue;
        }
        std::string problem;
        // When ParseMapAzimuth returns nothing, the text it leaves in problem is shown after the
        // row's label.
        const auto value = ParseMapAzimuth(azimuth.toStdString(), &problem);
        if (!value) {
            problems << row + QStringLiteral("азимут ") + QString::fromStdString(problem);
            continue;
        }
        edited[at] = Preset{name.toStdString(), *value};
    }
    // Every bad row is listed at once, one per line, and presets_ is left untouched.
    if (!problems.isEmpty()) {
        Problem->setText(problems.join(QLatin1Char('\n')));
        return;
    }
    // The whole array is replaced only here, after every row has passed.
    presets_ = edited;
    QDialog::accept();
}

}  // namespace virelo
