/*
 * Declares the About window, its three child widgets and a global pointer to one instance.
 */
#pragma once

#include <QWidget>

class QFrame;
class QLabel;

namespace virelo {

// The About window.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QFrame* Bevel1;
    QLabel* Image1;
    QLabel* StaticText1;
};

extern TForm3* Form3;

}  // namespace virelo
