#include "ui/Program.h"

#include "ui/AboutProgram.h"
#include "platform/MessageBox.h"
#include "platform/TerminationSignals.h"
#include "ui/Virelo_Nastrojka.h"
#include "ui/Virelo_v1.h"

#include <QApplication>

#include <memory>

namespace virelo {

int RunProgram()
{
    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>();
    } catch (const std::exception& e) {
        Form1 = nullptr;
        ShowErrorBox(nullptr, e.what());
        return 0;
    } catch (...) {
        Form1 = nullptr;
        ShowUnknownErrorBox(nullptr);
        return 0;
    }
    auto form2 = std::make_unique<TForm2>();
    Form2 = form2.get();
    auto form3 = std::make_unique<TForm3>();
    Form3 = form3.get();

    // Ending signals close the window as Exit does, so the settings are kept.
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::Received, form1.get(), [&] { form1->close(); });

    form1->show();
    QApplication::exec();

    form3.reset();
    Form3 = nullptr;
    form2.reset();
    Form2 = nullptr;
    form1.reset();
    return 0;
}

}  // namespace virelo
