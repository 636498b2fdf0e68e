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
        for (int i = 0; i < form->ListBox1->count(); ++i)
            if (!form->ListBox1->item(i)->isHidden()) out.push_back(form->ListBox1->item(i)->text());
        return out;
    }

    QListWidgetItem* Model(int number) const
    {
        for (int i = 0; i < form->ListBox1->count(); ++i)
            if (form->ListBox1->item(i)->data(Qt::UserRole).toInt() == number) return form->ListBox1->item(i);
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
    const int all = form->ListBox1->count();
    ASSERT_GT(all, 20);
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));

    form->RadioButton2->click();
    Type(form->Edit1, QStringLiteral("yaesu 232b"));
    const auto found = VisibleModels();
    ASSERT_FALSE(found.empty());
    EXPECT_LT(found.size(), 6u);
    for (const QString& text : found) {
        EXPECT_TRUE(text.contains("Yaesu")) << text.toStdString();
        EXPECT_TRUE(text.contains("232B", Qt::CaseInsensitive)) << text.toStdString();
    }
    EXPECT_TRUE(std::find(found.begin(), found.end(), QStringLiteral("Yaesu GS-232B (603)")) != found.end());

    Type(form->Edit1, QStringLiteral("EASYCOMM"));
    for (const QString& text : VisibleModels()) EXPECT_TRUE(text.contains("Easycomm")) << text.toStdString();
    EXPECT_GE(VisibleModels().size(), 3u);

    form->Edit1->clear();
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));
}

TEST_F(KontrollerTest, ApplyHandsOnEveryValueAndHides)
{
    form->RadioButton2->click();
    Type(form->Edit1, QStringLiteral("GS-232B"));
    form->ListBox1->setCurrentItem(Model(ROT_MODEL_GS232B));
    EXPECT_TRUE(form->ComboBox1->isEnabled());
    EXPECT_FALSE(form->Edit2->isEnabled());
    EXPECT_EQ(form->ComboBox1->findText("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"), 0)
        << "the devices present are offered";
    form->ComboBox1->setCurrentIndex(0);
    form->ComboBox2->setCurrentIndex(form->ComboBox2->findData(4800));

    form->PageControl1->setCurrentIndex(1);
    form->CheckBox1->click();
    Type(form->Edit4, "4540");
    form->CheckBox3->click();
    Type(form->Edit9, QStringLiteral("Яги"));
    Type(form->Edit11, "13020");
    form->PageControl1->setCurrentIndex(2);
    Type(form->Edit12, "ko85ts");

    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Label4->text().toStdString();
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
    form->RadioButton2->click();
    form->ListBox1->setCurrentItem(Model(ROT_MODEL_NETROTCTL));
    EXPECT_TRUE(form->Edit2->isEnabled());
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(applied.empty()) << "no address yet";
    EXPECT_TRUE(form->Label4->text().contains(QStringLiteral("адрес rotctld"))) << form->Label4->text().toStdString();

    Type(form->Edit2, "192.168.1.5:4533");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Label4->text().toStdString();
    EXPECT_EQ(applied[0].model, ROT_MODEL_NETROTCTL);
    EXPECT_EQ(applied[0].address, "192.168.1.5:4533");

    // A device path typed by hand (a pseudo-terminal here) is taken as it is.
    form->show();
    form->ListBox1->setCurrentItem(Model(ROT_MODEL_EASYCOMM2));
    form->ComboBox1->setEditText("/dev/pts/7");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 2u) << form->Label4->text().toStdString();
    EXPECT_EQ(applied[1].device, "/dev/pts/7");
}

TEST_F(KontrollerTest, InvalidLocatorIsToldAndNothingIsApplied)
{
    form->PageControl1->setCurrentIndex(2);
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"KO85", true}, {"ko85ts12", true}, {"KO8", false}, {"ZZ00", false}, {"KO85yy", false}, {"", true}};
    for (const auto& c : cases) {
        Type(form->Edit12, c.text);
        EXPECT_EQ(form->Label3->text().isEmpty(), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_TRUE(form->Label3->text().contains(QStringLiteral("локатор"), Qt::CaseInsensitive)) << c.text;
        }
    }
    Type(form->Edit12, "KO8");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Label4->text().contains("Locator")) << form->Label4->text().toStdString();
}

TEST_F(KontrollerTest, AnAddressOthersCanReachIsWarnedAbout)
{
    form->PageControl1->setCurrentIndex(1);
    EXPECT_FALSE(form->Label2->isVisible());
    for (QLineEdit* edit : {form->Edit3, form->Edit5, form->Edit7}) {
        Type(edit, "0.0.0.0");
        EXPECT_TRUE(form->Label2->isVisible()) << edit->objectName().toStdString();
        EXPECT_TRUE(form->Label2->text().contains(QStringLiteral("паролей")));
        Type(edit, "127.0.0.1");
        EXPECT_FALSE(form->Label2->isVisible());
    }
}

TEST_F(KontrollerTest, OpeningTheDeviceListReadsTheDevicesPresentAndKeepsWhatWasTyped)
{
    form->RadioButton2->click();
    form->ListBox1->setCurrentItem(Model(ROT_MODEL_GS232B));
    form->ComboBox1->setEditText("/dev/pts/3");
    TForm4::DeviceEnumerator = [] { return QStringList{"/dev/serial/by-id/usb-Prolific-port0", "/dev/ttyACM0"}; };
    form->ComboBox1->showPopup();
    EXPECT_EQ(form->ComboBox1->findText("/dev/ttyUSB0"), -1) << "a device that went away is no longer offered";
    EXPECT_EQ(form->ComboBox1->findText("/dev/serial/by-id/usb-Prolific-port0"), 0);
    form->ComboBox1->hidePopup();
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
    EXPECT_TRUE(form->ListBox1->currentItem()->text().contains("Easycomm"));

    form->RadioButton1->click();
    Type(form->Edit12, "LO01");
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(form->Settings(), s);
}

}  // namespace
}  // namespace virelo
