/*
 * Builds the About window as a separate top-level window with fixed pixel geometry: a sunken panel
 * frames the drawn antenna picture and a plain-text description. The description's last line is
 * the version, joined into the text at compile time from VIRELO_VERSION.
 */
#include "ui/AboutProgram.h"

#include "ui/Artwork.h"

#include <QFrame>
#include <QLabel>

#ifndef VIRELO_VERSION
#error "VIRELO_VERSION must carry the project version"
#endif

namespace virelo {

// A global pointer to the About window; it starts null and nothing here assigns it.
TForm3* Form3 = nullptr;

// Qt::Window makes the widget its own window even when it has a parent, and every child is placed
// by absolute coordinates because there is no layout.
TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("О программе"));
    setFont(SansFont(11));
    resize(387, 132);  // outer 395 x 159 less the frame
    move(681, 121);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 8, 361, 105);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 16, 81, 89);
    // setScaledContents squeezes the 240 x 320 picture into 81 x 89, so its aspect ratio is not
    // kept.
    Image1->setPixmap(QPixmap::fromImage(AntennaPicture()));
    Image1->setScaledContents(true);

    StaticText1 = new QLabel(this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(104, 16, 257, 97);
    StaticText1->setWordWrap(true);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setTextFormat(Qt::PlainText);
    // VIRELO_VERSION must expand to a string literal, because it is concatenated with the literal
    // before it; the #error above stops the build when it is undefined.
    StaticText1->setText(QStringLiteral(
        "Программа управления вращением радиолюбительских направленных антен . "
        "Работает вместе с блоком управления поворотным устройством и аппаратным "
        "журналом Quelmar. Программа распространяется бесплатно.\n"
        "Версия " VIRELO_VERSION));
}

}  // namespace virelo
