#pragma once

// One Xvfb for a test program: it picks a free display itself and writes
// its number once it accepts connections, so suites running side by side
// never meet.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace virelo::testing_support {

class VirtualDisplay {
public:
    static VirtualDisplay& Get()
    {
        static VirtualDisplay display;
        return display;
    }
    QString name;
    bool ok = false;
    // This process's environment for a program that is to show its windows
    // on this display, whatever desktop the tests were started from: Qt
    // would otherwise take a Wayland session's display, or a desktop's
    // scaling, and the windows would not be where the test looks.
    QProcessEnvironment ProgramEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* v : {"WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                              "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"})
            env.remove(QString::fromLatin1(v));
        return env;
    }
    ~VirtualDisplay()
    {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(3000);
        }
    }

private:
    VirtualDisplay()
    {
        // -noreset: the server would otherwise reset each time its last client
        // leaves, and a program started during the reset may never connect.
        xvfb_.start(QStringLiteral("Xvfb"),
                    {"-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(3000)) return;
        QByteArray number;
        while (!number.contains('\n') && xvfb_.waitForReadyRead(10000)) number += xvfb_.readAllStandardOutput();
        bool parsed = false;
        const int n = number.trimmed().toInt(&parsed);
        ok = parsed && number.contains('\n');
        if (!ok) {
            xvfb_.kill();
            return;
        }
        name = QStringLiteral(":%1").arg(n);
    }
    QProcess xvfb_;
};

}  // namespace virelo::testing_support
