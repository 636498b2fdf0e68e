// The floor for start-up, memory and idle CPU: the least a Qt Widgets
// program of the same size does to show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(409, 547);
    window.show();
    return QApplication::exec();
}
