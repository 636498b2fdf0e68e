#include "platform/PictureDialog.h"

#include <QFileDialog>

namespace virelo {

namespace {

PictureDialog::Chooser& ChooserOverride()
{
    static PictureDialog::Chooser chooser;
    return chooser;
}

}  // namespace

QString PictureDialog::Filter()
{
    return QStringLiteral(
        "All (*.jpg *.jpeg *.bmp *.ico *.emf *.wmf);;"
        "JPEG Image File (*.jpg *.jpeg);;"
        "Bitmaps (*.bmp);;"
        "Icons (*.ico);;"
        "Enhanced Metafiles (*.emf);;"
        "Metafiles (*.wmf)");
}

void PictureDialog::SetChooser(Chooser chooser)
{
    ChooserOverride() = std::move(chooser);
}

bool PictureDialog::Execute(QWidget* parent)
{
    std::optional<QString> chosen;
    if (ChooserOverride()) {
        chosen = ChooserOverride()();
    } else {
        QFileDialog dialog(parent, QString(), QString(), Filter());
        dialog.setObjectName(QStringLiteral("OpenPictureDialog1"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (!chosen) return false;
    fileName_ = *chosen;
    return true;
}

}  // namespace virelo
