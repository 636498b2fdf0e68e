/*
 * Answers modal message boxes while a test runs. A 10 ms timer scans the top-level widgets,
 * records each visible QMessageBox's text, informative text, title, icon and text format, then
 * clicks the chosen button or rejects the box. Because the timer runs on the event loop, boxes are
 * seen only while that loop turns, such as inside a box's own exec.
 */
#pragma once

// Answers the modal error boxes a test provokes, and remembers what they said.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

namespace virelo::testing_support {

class MessageBoxCatcher {
public:
    // clickObjectName: the button to press ("" presses OK).
    explicit MessageBoxCatcher(QString clickObjectName = {}) : click_(std::move(clickObjectName))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(10);
    }

    // The five vectors grow together, one entry per box answered, so index i in each describes the
    // same box.
    std::vector<std::string> texts;
    std::vector<std::string> hints;  // the informative text below the message
    std::vector<std::string> captions;
    std::vector<QMessageBox::Icon> icons;
    std::vector<Qt::TextFormat> formats;

private:
    void Answer()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            texts.push_back(box->text().toStdString());
            hints.push_back(box->informativeText().toStdString());
            captions.push_back(box->windowTitle().toStdString());
            icons.push_back(box->icon());
            formats.push_back(box->textFormat());
            // With no name the OK button is pressed; a named button is looked up among the box's
            // children, and if none is found the box is rejected so the test is not left waiting.
            QAbstractButton* button = click_.isEmpty() ? box->button(QMessageBox::Ok)
                                                       : box->findChild<QPushButton*>(click_);
            if (button) button->click();
            else box->reject();
        }
    }

    QString click_;
    QTimer timer_;
};

}  // namespace virelo::testing_support
