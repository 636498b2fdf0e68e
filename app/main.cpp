#include "platform/MessageBox.h"
#include "ui/Program.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(virelo::ApplicationTitle());
    return virelo::RunProgram();
}
