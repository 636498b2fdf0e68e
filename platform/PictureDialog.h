#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace virelo {

// The picture open dialog. Its FileName is empty until the operator first
// confirms a file; confirming sets it, cancelling leaves it as it was.
class PictureDialog {
public:
    // Shows the dialog modally; true when a file was confirmed.
    bool Execute(QWidget* parent);
    const QString& FileName() const { return fileName_; }

    // The filter: all picture types together, then each kind.
    static QString Filter();

    // Replaces the interactive dialog (for tests and scripted runs): the
    // chooser returns the confirmed file or nullopt for a cancel.
    using Chooser = std::function<std::optional<QString>()>;
    static void SetChooser(Chooser chooser);

private:
    QString fileName_;
};

}  // namespace virelo
