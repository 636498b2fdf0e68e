// The floor for start-up, memory and idle CPU: the least a Qt Widgets
// program of the same size does to show a window.
//
// With --menu it is a main window with a menu bar of the program's three
// menus: the least a window that shows any text does, since laying out a
// menu bar reads the system's fonts before the window can be mapped.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    if (argc > 1 && std::strcmp(argv[1], "--menu") == 0) {
        auto main = std::make_unique<QMainWindow>();
        main->setCentralWidget(new QWidget(main.get()));
        main->menuBar()->addMenu(QStringLiteral("Настройки"))->addAction(QStringLiteral("Карта"));
        main->menuBar()->addMenu(QStringLiteral("Контроллер"));
        main->menuBar()->addMenu(QStringLiteral("?"));
        window = std::move(main);
    } else {
        window = std::make_unique<QWidget>();
    }
    window->setWindowTitle(QStringLiteral("Minimal"));
    window->resize(409, 547);
    window->show();
    return QApplication::exec();
}
