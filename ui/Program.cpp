#include "ui/Program.h"

#include "ui/AboutProgram.h"
#include "core/error.h"
#include "platform/MessageBox.h"
#include "platform/TerminationSignals.h"
#include "ui/Virelo_Nastrojka.h"
#include "ui/Virelo_v1.h"

#include <QApplication>
#include <QProxyStyle>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace virelo {

namespace {

// The platform style, except that the menu bar's overflow arrow is not
// fetched: it never shows (the menus fit the window), and fetching it makes
// Qt probe every image plugin on the way to the first window.
class LeanStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
            return {};
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

constexpr int kAfterFirstFrameMs = 50;

bool IsSerialError(const std::exception& e)
{
    const auto* error = dynamic_cast<const Error*>(&e);
    return error && error->Kind() == ErrorKind::Serial;
}

std::unique_ptr<TForm2> gForm2;
std::unique_ptr<TForm3> gForm3;

}  // namespace

void BuildSecondaryWindows()
{
    if (!Form2) {
        gForm2 = std::make_unique<TForm2>();
        Form2 = gForm2.get();
    }
    if (!Form3) {
        gForm3 = std::make_unique<TForm3>();
        Form3 = gForm3.get();
    }
}

int RunProgram()
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (!qobject_cast<QProxyStyle*>(QApplication::style())) QApplication::setStyle(new LeanStyle);
    std::unique_ptr<TForm1> form1;
    // Ending signals close the window as Exit does, so the settings are kept.
    // They are taken from the very start: one that comes while the window is
    // still being built (the first-start map dialog is open) closes it as
    // soon as it stands.
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::Received, &signals_, [&] {
        if (form1) {
            form1->close();
            return;
        }
        // No main window stands: it is still being built (the first-start
        // map dialog waits for the operator) or start-up failed (its error
        // box is shown). Nothing has been changed that needs saving, and a
        // dialog's own event loop would hold a normal exit: end here.
        std::_Exit(0);
    });
    for (;;) {
        try {
            form1 = std::make_unique<TForm1>();
            break;
        } catch (const std::exception& e) {
            Form1 = nullptr;
            // The saved port would end every start: the box offers the way in
            // without it, as --no-port does.
            if (!StartWithoutPort && IsSerialError(e)) {
                if (!ShowPortErrorBoxOfferingStart(nullptr, e.what(), HintFor(e))) return 0;
                StartWithoutPort = true;
                continue;
            }
            ShowErrorBox(nullptr, e.what(), HintFor(e));
            return 0;
        } catch (...) {
            Form1 = nullptr;
            ShowUnknownErrorBox(nullptr);
            return 0;
        }
    }
    // What the first sight of the window does not need waits until it is on
    // the screen: the drawn artwork, and the settings and About windows
    // (hidden until asked for, and built at once when asked for earlier).
    QTimer::singleShot(kAfterFirstFrameMs, form1.get(), [&form1] {
        form1->DrawArtwork();
        BuildSecondaryWindows();
        form1->AttachSettingsWindow(*Form2);
    });

    form1->show();
    QApplication::exec();

    gForm3.reset();
    Form3 = nullptr;
    gForm2.reset();
    Form2 = nullptr;
    form1.reset();
    return 0;
}

}  // namespace virelo
