/*
 * Gives each UI test its own settings file in a temporary folder and resets the global saved
 * settings, so one test's values do not reach the next. Tests write the INI and any BMP maps
 * first, then call Build, which creates the three windows, sets the Form2 and Form3 globals and
 * shows the main window. DialogAnswers scripts the picture dialog's replies. TearDown destroys the
 * windows, clears those globals and the dialog chooser, and restores the folder's permissions.
 * FreeTcpPort and FreeUdpPort hand out loopback ports that are free only when asked.
 */
#pragma once

#include "tests/support/bmp_writer.h"
#include "tests/support/message_box_catcher.h"
#include "tests/support/pty.h"
#include "tests/support/qt_wait.h"
#include "ui/AboutProgram.h"
#include "platform/PictureDialog.h"
#include "platform/SystemPaths.h"
#include "ui/Virelo_Nastrojka.h"
#include "ui/Virelo_v1.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRgb>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace virelo::testing_support {

// The heading line and the target line.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

// A loopback port free at the moment of asking.
inline quint16 FreeTcpPort()
{
    // Port 0 lets the system choose. The listener closes on return.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

inline quint16 FreeUdpPort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

// Points the settings file at a scratch folder of the test's own, puts map
// files there, and builds the windows as the program run does.
class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir scratchDir;
    std::filesystem::path scratch;
    std::filesystem::path ini;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm3> form3;
    int dialogCalls = 0;

    void SetUp() override
    {
        ASSERT_TRUE(scratchDir.isValid());
        scratch = scratchDir.path().toStdString();
        ini = scratch / "options.ini";
        // Every settings read and write of the windows built later goes to this file.
        SettingsFile.SetPath(ini.string());
        // Globals kept from an earlier test are reset here.
        UdpSettings = {};
        SavedPortName.clear();
        SavedTop.clear();
        SavedLeft.clear();
    }

    // Each global pointer is cleared right after its window is destroyed. The chooser is reset
    // because its lambda holds this fixture.
    void TearDown() override
    {
        form3.reset();
        Form3 = nullptr;
        form2.reset();
        Form2 = nullptr;
        form1.reset();
        PictureDialog::SetChooser(nullptr);
        // Gives the owner full rights again, in case a test took them away, so the temporary
        // folder can still be removed.
        std::filesystem::permissions(scratch, std::filesystem::perms::owner_all);
    }

    // Writes a w×h BMP of one colour (24 bits per pixel by default) and returns its path, ready to
    // be put into the INI.
    std::string WriteMap(const std::string& name, int w, int h, std::uint32_t rgb, int bpp = 24)
    {
        const auto path = scratch / name;
        std::ofstream(path, std::ios::binary) << SolidBmp(w, h, rgb, bpp);
        return path.string();
    }

    void WriteIni(const std::string& content) { std::ofstream(ini, std::ios::binary) << content; }

    std::string ReadIni() const
    {
        std::ifstream in(ini, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The picture dialog answers with these files, in turn; nullopt cancels.
    void DialogAnswers(std::vector<std::optional<QString>> answers)
    {
        // The queue and its index are shared by every copy of the chooser. dialogCalls counts each
        // call, including those past the end, which cancel.
        auto queue = std::make_shared<std::vector<std::optional<QString>>>(std::move(answers));
        auto taken = std::make_shared<std::size_t>(0);
        PictureDialog::SetChooser([this, queue, taken]() -> std::optional<QString> {
            ++dialogCalls;
            if (*taken >= queue->size()) return std::nullopt;
            return (*queue)[(*taken)++];
        });
    }

    // Form2 is attached to the main window and set as a global before Form3 is built. The main
    // window is shown last.
    void Build()
    {
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>();
        Form2 = form2.get();
        form1->AttachSettingsWindow(*form2);
        form3 = std::make_unique<TForm3>();
        Form3 = form3.get();
        form1->show();
    }

    std::string Label(QLabel* label) const { return label->text().toStdString(); }
};

}  // namespace virelo::testing_support
