#include "ui/Virelo_Kontroller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <hamlib/rotlist.h>

namespace virelo {
namespace {

class KontrollerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TForm4::DeviceEnumerator = [] {
            return QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "/dev/ttyUSB0"};
        };
        form = std::make_unique<TForm4>();
        QObject::connect(form.get(), &TForm4::applied, [this](const ControllerSettings& s) { applied.push_back(s); });
        form->show();
    }

    std::vector<QString> VisibleModels() const
    {
        std::vector<QString> out;
        for (int i = 0; i < form->ModelList->count(); ++i)
            if (!form->ModelList->item(i)->isHidden()) out.push_back(form->ModelList->item(i)->text());
        return out;
    }

    QListWidgetItem* Model(int number) const
    {
        for (int i = 0; i < form->ModelList->count(); ++i)
            if (form->ModelList->item(i)->data(Qt::UserRole).toInt() == number) return form->ModelList->item(i);
        return nullptr;
    }

    void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        // QTest types ASCII keys only; other text goes in as typed-in input.
        bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) QTest::keyClicks(edit, text);
        else edit->insert(text);
    }

    std::unique_ptr<TForm4> form;
    std::vector<ControllerSettings> applied;
};

TEST_F(KontrollerTest, SearchFiltersTheModelsByMakerAndModel)
{
    const int all = form->ModelList->count();
    ASSERT_GT(all, 20);
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));

    form->HamlibChoice->click();
    Type(form->ModelSearch, QStringLiteral("yaesu 232b"));
    const auto found = VisibleModels();
    ASSERT_FALSE(found.empty());
    EXPECT_LT(found.size(), 6u);
    for (const QString& text : found) {
        EXPECT_TRUE(text.contains("Yaesu")) << text.toStdString();
        EXPECT_TRUE(text.contains("232B", Qt::CaseInsensitive)) << text.toStdString();
    }
    EXPECT_TRUE(std::find(found.begin(), found.end(), QStringLiteral("Yaesu GS-232B (603)")) != found.end());

    Type(form->ModelSearch, QStringLiteral("EASYCOMM"));
    for (const QString& text : VisibleModels()) EXPECT_TRUE(text.contains("Easycomm")) << text.toStdString();
    EXPECT_GE(VisibleModels().size(), 3u);

    form->ModelSearch->clear();
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));
}

TEST_F(KontrollerTest, ApplyHandsOnEveryValueAndHides)
{
    form->HamlibChoice->click();
    Type(form->ModelSearch, QStringLiteral("GS-232B"));
    form->ModelList->setCurrentItem(Model(ROT_MODEL_GS232B));
    EXPECT_TRUE(form->DeviceBox->isEnabled());
    EXPECT_FALSE(form->NetworkAddress->isEnabled());
    EXPECT_EQ(form->DeviceBox->findText("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"), 0)
        << "the devices present are offered";
    form->DeviceBox->setCurrentIndex(0);
    form->SpeedBox->setCurrentIndex(form->SpeedBox->findData(4800));

    form->Pages->setCurrentIndex(1);
    form->RotctldEnabled->click();
    Type(form->RotctldPort, "4540");
    form->N1mmEnabled->click();
    Type(form->N1mmRotorName, QStringLiteral("Яги"));
    Type(form->N1mmReplyPort, "13020");
    form->Pages->setCurrentIndex(2);
    Type(form->LocatorEdit, "ko85ts");

    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    ControllerSettings expected;
    expected.kind = ControllerKind::Hamlib;
    expected.model = ROT_MODEL_GS232B;
    expected.device = "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0";
    expected.speed = 4800;
    expected.rotctldEnabled = true;
    expected.rotctldPort = 4540;
    expected.n1mmEnabled = true;
    expected.n1mmRotorName = "Яги";
    expected.n1mmReplyPort = 13020;
    expected.locator = "ko85ts";
    EXPECT_EQ(applied[0], expected);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(KontrollerTest, NetworkModelTakesAnAddressAndAnyPathIsADevice)
{
    form->HamlibChoice->click();
    form->ModelList->setCurrentItem(Model(ROT_MODEL_NETROTCTL));
    EXPECT_TRUE(form->NetworkAddress->isEnabled());
    EXPECT_FALSE(form->DeviceBox->isEnabled());
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(applied.empty()) << "no address yet";
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("адрес rotctld"))) << form->Problems->text().toStdString();

    Type(form->NetworkAddress, "192.168.1.5:4533");
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    EXPECT_EQ(applied[0].model, ROT_MODEL_NETROTCTL);
    EXPECT_EQ(applied[0].address, "192.168.1.5:4533");

    // A device path typed by hand (a pseudo-terminal here) is taken as it is.
    form->show();
    form->ModelList->setCurrentItem(Model(ROT_MODEL_EASYCOMM2));
    form->DeviceBox->setEditText("/dev/pts/7");
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 2u) << form->Problems->text().toStdString();
    EXPECT_EQ(applied[1].device, "/dev/pts/7");
}

TEST_F(KontrollerTest, InvalidLocatorIsToldAndNothingIsApplied)
{
    form->Pages->setCurrentIndex(2);
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"KO85", true}, {"ko85ts12", true}, {"KO8", false}, {"ZZ00", false}, {"KO85yy", false}, {"", true}};
    for (const auto& c : cases) {
        Type(form->LocatorEdit, c.text);
        EXPECT_EQ(form->LocatorCheck->text().isEmpty(), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_TRUE(form->LocatorCheck->text().contains(QStringLiteral("локатор"), Qt::CaseInsensitive)) << c.text;
        }
    }
    Type(form->LocatorEdit, "KO8");
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Problems->text().contains("Locator")) << form->Problems->text().toStdString();
}

TEST_F(KontrollerTest, AnAddressOthersCanReachIsWarnedAbout)
{
    form->Pages->setCurrentIndex(1);
    EXPECT_FALSE(form->ExposedWarning->isVisible());
    for (QLineEdit* edit : {form->RotctldAddress, form->PstAddress, form->N1mmAddress}) {
        Type(edit, "0.0.0.0");
        EXPECT_TRUE(form->ExposedWarning->isVisible()) << edit->objectName().toStdString();
        EXPECT_TRUE(form->ExposedWarning->text().contains(QStringLiteral("паролей")));
        Type(edit, "127.0.0.1");
        EXPECT_FALSE(form->ExposedWarning->isVisible());
    }
}

TEST_F(KontrollerTest, OpeningTheDeviceListReadsTheDevicesPresentAndKeepsWhatWasTyped)
{
    form->HamlibChoice->click();
    form->ModelList->setCurrentItem(Model(ROT_MODEL_GS232B));
    form->DeviceBox->setEditText("/dev/pts/3");
    TForm4::DeviceEnumerator = [] { return QStringList{"/dev/serial/by-id/usb-Prolific-port0", "/dev/ttyACM0"}; };
    form->DeviceBox->showPopup();
    EXPECT_EQ(form->DeviceBox->findText("/dev/ttyUSB0"), -1) << "a device that went away is no longer offered";
    EXPECT_EQ(form->DeviceBox->findText("/dev/serial/by-id/usb-Prolific-port0"), 0);
    form->DeviceBox->hidePopup();
    EXPECT_EQ(form->Settings().device, "/dev/pts/3");
}

TEST_F(KontrollerTest, CancelForgetsWhatWasTyped)
{
    ControllerSettings s;
    s.kind = ControllerKind::Hamlib;
    s.model = ROT_MODEL_EASYCOMM2;
    s.device = "/dev/ttyACM0";
    s.locator = "KO85";
    form->SetSettings(s);
    EXPECT_EQ(form->Settings(), s);
    EXPECT_TRUE(form->ModelList->currentItem()->text().contains("Easycomm"));

    form->BuiltinChoice->click();
    Type(form->LocatorEdit, "LO01");
    QTest::mouseClick(form->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(form->Settings(), s);
}

}  // namespace
}  // namespace virelo
