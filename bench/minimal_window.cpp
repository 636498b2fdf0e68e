// The floors for start-up, memory and CPU: the least a Qt Widgets program
// does to show a window.
//
//   minimal_window              a bare window
//   minimal_window --menu       a main window with a menu bar of the
//                               program's three menus (laying out a menu bar
//                               reads the system's fonts before the window
//                               can be mapped)
//   minimal_window --floor PORT MAP.bmp
//                               the program's window made the simplest way:
//                               a main window with a menu bar, the 400 x 400
//                               map and a status line, reading the same
//                               reports with QSerialPort and writing each
//                               into the status line
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QSerialPort>
#include <QStatusBar>
#include <QWidget>

#include <cstring>
#include <memory>

namespace {

void AddMenus(QMainWindow& main)
{
    main.menuBar()->addMenu(QStringLiteral("Настройки"))->addAction(QStringLiteral("Карта"));
    main.menuBar()->addMenu(QStringLiteral("Контроллер"));
    main.menuBar()->addMenu(QStringLiteral("?"));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QSerialPort> port;
    if (argc > 1 && std::strcmp(argv[1], "--menu") == 0) {
        auto main = std::make_unique<QMainWindow>();
        main->setCentralWidget(new QWidget(main.get()));
        AddMenus(*main);
        window = std::move(main);
    } else if (argc > 3 && std::strcmp(argv[1], "--floor") == 0) {
        auto main = std::make_unique<QMainWindow>();
        AddMenus(*main);
        auto* picture = new QLabel(main.get());
        picture->setFixedSize(400, 400);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        picture->setPixmap(QPixmap(QString::fromLocal8Bit(argv[3])));
        main->setCentralWidget(picture);
        QStatusBar* status = main->statusBar();
        port = std::make_unique<QSerialPort>(QString::fromLocal8Bit(argv[2]));
        port->setBaudRate(QSerialPort::Baud9600);
        if (port->open(QIODevice::ReadWrite)) {
            QObject::connect(port.get(), &QSerialPort::readyRead, [&port, status] {
                static QByteArray pending;
                pending += port->readAll();
                for (qsizetype end = pending.indexOf('\r'); end >= 0; end = pending.indexOf('\r')) {
                    status->showMessage(QStringLiteral("Азимут: ") + QString::fromLatin1(pending.left(end)));
                    pending.remove(0, end + 1);
                }
            });
        }
        window = std::move(main);
    } else {
        window = std::make_unique<QWidget>();
    }
    window->setWindowTitle(QStringLiteral("Minimal"));
    window->resize(409, 547);
    window->show();
    return QApplication::exec();
}
