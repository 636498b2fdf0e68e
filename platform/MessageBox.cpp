/*
 * Builds the program's modal error boxes from one factory. MakeBox makes a box with the critical
 * icon, the application title, an OK button and the message as plain text, passed through
 * WithFinalStop. Each Show function adds its own hint or extra button, runs the box with exec and
 * then reads which button was clicked. HintFor turns an Error of a known kind into advice for the
 * operator, or returns an empty string.
 */
#include "platform/MessageBox.h"

#include "core/error.h"
#include "core/listener_config.h"
#include "core/serial_hints.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace virelo {

QString ApplicationTitle()
{
    return QStringLiteral("Virelo");
}

namespace {

QMessageBox* MakeBox(QWidget* parent, const std::string& message)
{
    auto* box = new QMessageBox(QMessageBox::Critical, ApplicationTitle(),
                                QString::fromStdString(WithFinalStop(message)), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setTextFormat(Qt::PlainText);
    // Kept off because the caller's unique_ptr owns and deletes the box, and clickedButton is read
    // after exec returns.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

}  // namespace

void ShowErrorBox(QWidget* parent, const std::string& message, const std::string& hint)
{
    std::unique_ptr<QMessageBox> box(MakeBox(parent, message));
    if (!hint.empty()) box->setInformativeText(QString::fromStdString(hint));
    box->exec();
}

std::string HintFor(const std::exception& error)
{
    const auto* e = dynamic_cast<const Error*>(&error);
    // A network error gets the binding hint only when its text equals kBindFailedText exactly;
    // other network errors fall through and get no hint.
    if (e && e->Kind() == ErrorKind::Network && std::string_view(e->what()) == kBindFailedText)
        return "Приём от Quelmar: IP-адрес в «Настройки → Связь» должен быть одним из адресов этого компьютера "
               "(127.0.0.1, если Quelmar работает здесь), а UDP-порт — не занятым другой программой.";
    // Any exception that is not an Error, or an Error of any kind other than Serial, gets an empty
    // hint.
    if (!e || e->Kind() != ErrorKind::Serial) return {};
#ifdef Q_OS_WIN
    const ErrorNumbers numbers = ErrorNumbers::Windows;
#else
    const ErrorNumbers numbers = ErrorNumbers::Posix;
#endif
    // SerialErrorHint is told which system numbered the error in the text; when it finds nothing,
    // the result is an empty string.
    return SerialErrorHint(e->what(), numbers).value_or(std::string());
}

void ShowUnknownErrorBox(QWidget* parent)
{
    qCritical("Virelo: a handler failed with an exception that carries no message");
    ShowErrorBox(parent, "Неизвестная ошибка");
}

bool ShowErrorBoxOfferingQuit(QWidget* parent, const std::string& message)
{
    std::unique_ptr<QMessageBox> box(MakeBox(parent, message));
    QPushButton* quit = box->addButton(QStringLiteral("Выйти без сохранения"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("QuitWithoutSaving"));
    box->setDefaultButton(QMessageBox::Ok);
    box->exec();
    // True only when the quit button was clicked; OK is the default, so Enter keeps the program
    // running.
    return box->clickedButton() == quit;
}

bool ShowPortErrorBoxOfferingStart(QWidget* parent, const std::string& message, const std::string& hint)
{
    std::unique_ptr<QMessageBox> box(MakeBox(parent, message));
    // With a hint, the text is the hint, a blank line, then the standard start-without-port text;
    // with no hint, only the standard text.
    box->setInformativeText(QString::fromStdString(hint.empty() ? std::string(kStartWithoutPortHint)
                                                                : hint + "\n\n" + kStartWithoutPortHint));
    QPushButton* start = box->addButton(QStringLiteral("Запустить без порта"), QMessageBox::AcceptRole);
    start->setObjectName(QStringLiteral("StartWithoutPort"));
    box->setDefaultButton(QMessageBox::Ok);
    // Enter and Escape both choose OK, so only an explicit click on the start button returns true.
    box->setEscapeButton(QMessageBox::Ok);
    box->exec();
    return box->clickedButton() == start;
}

}  // namespace virelo
