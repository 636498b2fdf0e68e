#include "platform/PictureDialog.h"

#include "platform/SystemPaths.h"

#include <QFileDialog>
#include <QFileInfo>

namespace virelo {

namespace {

PictureDialog::Chooser& ChooserOverride()
{
    static PictureDialog::Chooser chooser;
    return chooser;
}

// The first dialog opens where the shipped map lies (beside the program or in
// /usr/share/virelo), so that an installed program's first start does not
// leave the operator hunting for it; later ones where the last map was chosen.
QString StartFolder(const QString& lastFile)
{
    if (!lastFile.isEmpty()) return QFileInfo(lastFile).absolutePath();
    const QFileInfo shipped(QString::fromStdString(DataFilePath("default_map.bmp")));
    return shipped.exists() ? shipped.absolutePath() : QString();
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
        QFileDialog dialog(parent, QString(), StartFolder(fileName_), Filter());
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
