/*
 * Drives the rotator-controller settings window through its widgets as a user would, with
 * GoogleTest and QTest, and checks the ControllerSettings it returns from Settings() and through
 * the applied signal. Each test gets a freshly built, shown window from the fixture, with the
 * static device enumerator and colour chooser hooks replaced so no real ports are listed and no
 * modal dialog blocks. Values go in with SetSettings, typed text, clicks and current-row changes.
 * They come back from Settings() or as copies collected from applied on Apply, while refused
 * applies are judged by the Problems label and the window staying visible.
 */
#include "ui/Virelo_Kontroller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <hamlib/rotlist.h>

namespace virelo {
namespace {

// Fixture with one window per test; applied records every emitted settings value in order, so a
// test can count how many Apply clicks went through.
class KontrollerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are static, so each SetUp reassigns them before the window is built; a test
        // that swaps one affects only its own later calls, because the next SetUp resets it.
        TForm4::DeviceEnumerator = [] {
            // Two fake devices with the by-id path first; ApplyHandsOnEveryValueAndHides expects
            // that path at index 0 of DeviceBox.
            return QStringList{"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", "/dev/ttyUSB0"};
        };
        // Any use of the colour dialog in a test that did not replace this hook fails that test
        // instead of opening a modal dialog; the invalid QColor returned is what
        // ANewRotatorTakesAColourNoOtherHas treats as declined.
        TForm4::ColourChooser = [](const QColor&, QWidget*) {
            ADD_FAILURE() << "the colour dialog was opened";
            return QColor();
        };
        form = std::make_unique<TForm4>();
        // Connected before any interaction, so every Apply that passes validation appends one
        // copy; an empty vector proves a refused Apply emitted nothing.
        QObject::connect(form.get(), &TForm4::applied, [this](const ControllerSettings& s) { applied.push_back(s); });
        // Shown because several checks read isVisible, which is false for every widget of an
        // unshown window; the exposed-address warning and the hide after Apply depend on it.
        form->show();
    }

    // Texts of the ModelList rows the search has not hidden, in list order; with an empty search
    // this is the whole list.
    std::vector<QString> VisibleModels() const
    {
        std::vector<QString> out;
        for (int i = 0; i < form->ModelList->count(); ++i)
            if (!form->ModelList->item(i)->isHidden()) out.push_back(form->ModelList->item(i)->text());
        return out;
    }

    // Finds a model row by the Hamlib model number stored under Qt::UserRole rather than by its
    // text, so it works while a search hides rows; returns nullptr when no row carries that
    // number.
    QListWidgetItem* Model(int number) const
    {
        for (int i = 0; i < form->ModelList->count(); ++i)
            if (form->ModelList->item(i)->data(Qt::UserRole).toInt() == number) return form->ModelList->item(i);
        return nullptr;
    }

    // Replaces the edit's contents with text; clear() comes first so earlier contents never prefix
    // the result.
    void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        // QTest types ASCII keys only; other text goes in as typed-in input.
        bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        // For example "4540" goes in through keyClicks one key at a time, while a Cyrillic rotator
        // name goes in as a single insert.
        if (ascii) QTest::keyClicks(edit, text);
        else edit->insert(text);
    }

    // Texts of every RotatorList row in order; row 0 is the first rotator and the later rows
    // follow ControllerSettings::rotators.
    std::vector<QString> RotatorTitles() const
    {
        std::vector<QString> out;
        for (int i = 0; i < form->RotatorList->count(); ++i) out.push_back(form->RotatorList->item(i)->text());
        return out;
    }

    // Created in SetUp and destroyed with the fixture, so no window state carries over from one
    // test to the next.
    std::unique_ptr<TForm4> form;
    std::vector<ControllerSettings> applied;
};

// A first rotator and two more, each unlike the defaults.
ControllerSettings ThreeRotators()
{
    // The first rotator gets its own name and rotctld port; one extra rotator uses the built-in
    // protocol with its own colour, device, bands and port, the other the Hamlib dummy model with
    // offset, park, rate and recommended safety.
    ControllerSettings s;
    s.n1mmRotorName = "Мачта";
    s.rotctldPort = 4540;
    ExtraRotator vertical;
    vertical.name = "Вертикал";
    vertical.colour = 0x123456;
    vertical.device = "/dev/ttyUSB1";
    vertical.bands = {3.5, 7};
    vertical.rotctldPort = 4541;
    ExtraRotator dummy;
    dummy.kind = ControllerKind::Hamlib;
    dummy.model = ROT_MODEL_DUMMY;
    // Index 2 is also the colour a third rotator would be given when added.
    dummy.colour = DefaultRotatorColour(2);
    dummy.offset = 12.5;
    dummy.parkAzimuth = 200;
    dummy.azimuthRate = 3;
    dummy.safety = RecommendedSafety();
    s.rotators = {vertical, dummy};
    return s;
}

TEST_F(KontrollerTest, SearchFiltersTheModelsByMakerAndModel)
{
    // Without a search every model row is visible; more than twenty rows shows the list was
    // filled.
    const int all = form->ModelList->count();
    ASSERT_GT(all, 20);
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));

    form->HamlibChoice->click();
    // The words are matched separately and without regard to case across maker and model: "yaesu"
    // finds the maker and "232b" the model, so each visible row contains both.
    Type(form->ModelSearch, QStringLiteral("yaesu 232b"));
    const auto found = VisibleModels();
    ASSERT_FALSE(found.empty());
    EXPECT_LT(found.size(), 6u);
    for (const QString& text : found) {
        EXPECT_TRUE(text.contains("Yaesu")) << text.toStdString();
        EXPECT_TRUE(text.contains("232B", Qt::CaseInsensitive)) << text.toStdString();
    }
    // A row's text is maker, model and the Hamlib model number in parentheses.
    EXPECT_TRUE(std::find(found.begin(), found.end(), QStringLiteral("Yaesu GS-232B (603)")) != found.end());

    // An all upper-case query still finds the mixed-case maker name.
    Type(form->ModelSearch, QStringLiteral("EASYCOMM"));
    for (const QString& text : VisibleModels()) EXPECT_TRUE(text.contains("Easycomm")) << text.toStdString();
    EXPECT_GE(VisibleModels().size(), 3u);

    // Clearing the field, not only typing into it, must lift the filter.
    form->ModelSearch->clear();
    EXPECT_EQ(VisibleModels().size(), static_cast<std::size_t>(all));
}

// Sets one value after another across the three pages, then expects one emission equal to the
// defaults changed in exactly those fields, and the window hidden.
TEST_F(KontrollerTest, ApplyHandsOnEveryValueAndHides)
{
    form->HamlibChoice->click();
    Type(form->ModelSearch, QStringLiteral("GS-232B"));
    form->ModelList->setCurrentItem(Model(ROT_MODEL_GS232B));
    // A serial model enables the device box and disables the network address;
    // NetworkModelTakesAnAddressAndAnyPathIsADevice checks the reverse.
    EXPECT_TRUE(form->DeviceBox->isEnabled());
    EXPECT_FALSE(form->NetworkAddress->isEnabled());
    EXPECT_EQ(form->DeviceBox->findText("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"), 0)
        << "the devices present are offered";
    form->DeviceBox->setCurrentIndex(0);
    // findData looks a speed up by the number stored as item data, not by its displayed text.
    form->SpeedBox->setCurrentIndex(form->SpeedBox->findData(4800));

    // Page 1 holds the sharing fields (rotctld, PST, N1MM) and page 2 the locator; pages are
    // switched as a user would, though the widgets are reached directly either way.
    form->Pages->setCurrentIndex(1);
    form->RotctldEnabled->click();
    Type(form->RotctldPort, "4540");
    form->N1mmEnabled->click();
    Type(form->N1mmRotorName, QStringLiteral("Яги"));
    Type(form->N1mmReplyPort, "13020");
    form->Pages->setCurrentIndex(2);
    Type(form->LocatorEdit, "ko85ts");

    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    // On a refused Apply the Problems text is printed, so a failure here shows the reason the
    // window gave.
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    // Every field not set below must stay at its ControllerSettings default, so any extra value
    // the window fills in fails the comparison.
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
    // Apply with the network model and no address is refused: nothing is emitted and Problems
    // names the rotctld address.
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(applied.empty()) << "no address yet";
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("адрес rotctld"))) << form->Problems->text().toStdString();

    // Host and port in one field; the window passes it on unchanged as address.
    Type(form->NetworkAddress, "192.168.1.5:4533");
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    EXPECT_EQ(applied[0].model, ROT_MODEL_NETROTCTL);
    EXPECT_EQ(applied[0].address, "192.168.1.5:4533");

    // A device path typed by hand (a pseudo-terminal here) is taken as it is.
    form->show();
    // The window hid after the successful Apply and was shown again; a device path the enumerator
    // never offered is accepted from the edit text.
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
        // LocatorCheck is empty exactly when the text is valid, and it updates on each edit,
        // before any Apply.
        EXPECT_EQ(form->LocatorCheck->text().isEmpty(), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_TRUE(form->LocatorCheck->text().contains(QStringLiteral("локатор"), Qt::CaseInsensitive)) << c.text;
        }
    }
    Type(form->LocatorEdit, "KO8");
    // An invalid locator blocks Apply: nothing is emitted, the window stays visible and Problems
    // carries the locator message with its field prefix.
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("QTH-локатор: "))) << form->Problems->text().toStdString();
}

TEST_F(KontrollerTest, AnAddressOthersCanReachIsWarnedAbout)
{
    form->Pages->setCurrentIndex(1);
    EXPECT_FALSE(form->ExposedWarning->isVisible());
    // Each of the three listen addresses on its own shows the warning when set to all interfaces,
    // and setting it back to loopback hides it, so the warning follows every edit.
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
    // Swapping the enumerator after construction shows the list is read again when the popup
    // opens, not only when the window is built.
    TForm4::DeviceEnumerator = [] { return QStringList{"/dev/serial/by-id/usb-Prolific-port0", "/dev/ttyACM0"}; };
    form->DeviceBox->showPopup();
    EXPECT_EQ(form->DeviceBox->findText("/dev/ttyUSB0"), -1) << "a device that went away is no longer offered";
    EXPECT_EQ(form->DeviceBox->findText("/dev/serial/by-id/usb-Prolific-port0"), 0);
    form->DeviceBox->hidePopup();
    // Refilling the items must not replace the typed edit text, which stays the device returned.
    EXPECT_EQ(form->Settings().device, "/dev/pts/3");
}

TEST_F(KontrollerTest, CancelForgetsWhatWasTyped)
{
    ControllerSettings s;
    s.kind = ControllerKind::Hamlib;
    s.model = ROT_MODEL_EASYCOMM2;
    s.device = "/dev/ttyACM0";
    s.locator = "KO85";
    // SetSettings loads the values and Settings() reads them back equal; the Easycomm row becomes
    // current.
    form->SetSettings(s);
    EXPECT_EQ(form->Settings(), s);
    EXPECT_TRUE(form->ModelList->currentItem()->text().contains("Easycomm"));

    // The protocol and the locator are changed after loading, then Cancel is clicked.
    form->BuiltinChoice->click();
    Type(form->LocatorEdit, "LO01");
    QTest::mouseClick(form->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(applied.empty());
    // Cancel hides without emitting and puts back the last loaded settings, so Settings() again
    // equals s.
    EXPECT_EQ(form->Settings(), s);
}

TEST_F(KontrollerTest, TheSettingsGivenComeBackUnchanged)
{
    ControllerSettings full;
    full.kind = ControllerKind::Hamlib;
    full.model = ROT_MODEL_GS232B;
    full.device = "/dev/ttyUSB0";
    full.speed = 300;  // not in the list: offered for this value
    full.address = "192.168.1.5:4533";
    full.offset = 1.0 / 3;  // shown with every digit it needs
    full.parkAzimuth = 123.45;
    full.parkElevation = 10;
    full.parkByController = true;
    full.bidirectional = true;
    full.azimuthRate = 3;
    full.elevationRate = 1.5;
    // 0.1 + 0.2 is not exactly 0.3 as a double, so the bands text must carry enough digits for the
    // value to read back equal; 240000 checks a large value comes back equal too.
    full.bands = {144, 432, 0.1 + 0.2, 240000};
    full.rotctldEnabled = true;
    full.rotctldPort = 4540;
    full.n1mmEnabled = true;
    full.n1mmRotorName = "Яги";
    full.locator = "KO85ts";
    full.presets[0] = {"EU", 270};
    full.panelVisible = true;
    full.clusterEnabled = true;
    full.clusterHost = "dxc.example.org";
    full.clusterCall = "UA3DX";
    full.trackObject = TrackedObject::Sun;
    full.safety.mask = {{0, 5}, {90, 12}};  // the operator's own, from the file
    full.safety.azimuth.stall = true;
    ControllerSettings builtinWithDevice;
    builtinWithDevice.device = "/dev/ttyACM0";  // the Hamlib device, kept while the built-in protocol runs
    builtinWithDevice.parkAzimuth = 0;
    const struct {
        const char* name;
        ControllerSettings settings;
    } cases[] = {{"defaults", ControllerSettings{}},
                 {"every field set", full},
                 {"built-in with a Hamlib device", builtinWithDevice},
                 {"three rotators", ThreeRotators()}};
    // While the first rotator uses the built-in protocol its device box shows this port, yet the
    // built-in case expects its stored Hamlib device back from Settings(), so the two are kept
    // apart.
    form->SetBuiltinPort("/dev/ttyS0");
    for (const auto& c : cases) {
        form->SetSettings(c.settings);
        EXPECT_EQ(form->Settings(), c.settings) << c.name;
        // Looking at every rotator changes nothing either.
        for (int row = form->RotatorList->count() - 1; row >= 0; --row) form->RotatorList->setCurrentRow(row);
        EXPECT_EQ(form->Settings(), c.settings) << c.name;
        std::vector<std::string> problems;
        // Passing a problems vector also validates; none of these cases may yield a problem.
        form->Settings(&problems);
        EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
    }
}

TEST_F(KontrollerTest, RotatorsAreAddedRenamedReorderedAndRemoved)
{
    // A fresh window lists only the first rotator, under a numbered default title since it has no
    // name.
    EXPECT_EQ(RotatorTitles(), std::vector<QString>{QStringLiteral("Ротатор 1")});

    // Adding selects the new row and shows its defaults: built-in protocol, empty device and empty
    // name.
    form->AddRotatorButton->click();
    EXPECT_EQ(form->RotatorList->currentRow(), 1);
    EXPECT_TRUE(form->BuiltinChoice->isChecked()) << "a new rotator starts with the built-in protocol";
    EXPECT_EQ(form->DeviceBox->currentText(), QString()) << "and no device";
    EXPECT_EQ(form->RotatorNameEdit->text(), QString());
    Type(form->RotatorNameEdit, QStringLiteral("Вертикал"));
    form->DeviceBox->setEditText("/dev/ttyUSB1");
    // Bands accept a comma-separated list; SwitchingRotatorsKeepsWhatWasTyped uses spaces, so both
    // separators parse.
    Type(form->BandsEdit, "3.5, 7");

    form->AddRotatorButton->click();
    Type(form->RotatorNameEdit, QStringLiteral("Дельта"));
    form->ModelList->setCurrentItem(Model(ROT_MODEL_DUMMY));
    Type(form->OffsetEdit, "10");
    EXPECT_EQ(RotatorTitles(), (std::vector<QString>{QStringLiteral("Ротатор 1"), QStringLiteral("Вертикал"),
                                                     QStringLiteral("Дельта")}));

    // A fourth, taken back.
    form->AddRotatorButton->click();
    // An unnamed rotator is titled by its row number, here the fourth.
    EXPECT_EQ(RotatorTitles().back(), QStringLiteral("Ротатор 4"));
    // Removing the last row selects the row before it and loads that rotator's values into the
    // editors.
    form->RemoveRotatorButton->click();
    EXPECT_EQ(form->RotatorList->count(), 3);
    EXPECT_EQ(form->RotatorList->currentRow(), 2);
    EXPECT_EQ(form->RotatorNameEdit->text(), QStringLiteral("Дельта"));

    // Moving up swaps the selected rotator with the row above and keeps it selected at its new
    // row.
    form->RotatorUpButton->click();
    EXPECT_EQ(RotatorTitles(), (std::vector<QString>{QStringLiteral("Ротатор 1"), QStringLiteral("Дельта"),
                                                     QStringLiteral("Вертикал")}));
    EXPECT_EQ(form->RotatorList->currentRow(), 1);

    ExtraRotator vertical;
    vertical.name = "Вертикал";
    vertical.device = "/dev/ttyUSB1";
    vertical.bands = {3.5, 7};
    // Colours come from DefaultRotatorColour by the row each rotator had when added, 1 and 2, and
    // stay with the rotator after it moves.
    vertical.colour = DefaultRotatorColour(1);
    ExtraRotator delta;
    delta.name = "Дельта";
    delta.kind = ControllerKind::Hamlib;
    delta.model = ROT_MODEL_DUMMY;
    delta.offset = 10;
    delta.colour = DefaultRotatorColour(2);
    // The rotators vector follows list order without row 0, whose values are ControllerSettings'
    // own fields.
    EXPECT_EQ(form->Settings().rotators, (std::vector<ExtraRotator>{delta, vertical}));

    // Renaming is typing another name.
    form->RotatorList->setCurrentRow(2);
    // The list title updates as the name is typed.
    Type(form->RotatorNameEdit, QStringLiteral("Вертикал 40"));
    EXPECT_EQ(RotatorTitles()[2], QStringLiteral("Вертикал 40"));
    vertical.name = "Вертикал 40";

    form->RotatorList->setCurrentRow(1);
    form->RemoveRotatorButton->click();
    EXPECT_EQ(RotatorTitles(), (std::vector<QString>{QStringLiteral("Ротатор 1"), QStringLiteral("Вертикал 40")}));
    // After the middle row is removed only the renamed rotator remains, and the first rotator is
    // still at defaults, so expected differs from the defaults only in rotators.
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    ControllerSettings expected;
    expected.rotators = {vertical};
    EXPECT_EQ(applied[0], expected);
}

TEST_F(KontrollerTest, TheFirstRotatorStaysFirst)
{
    const ControllerSettings three = ThreeRotators();
    form->SetSettings(three);
    EXPECT_EQ(RotatorTitles(), (std::vector<QString>{QStringLiteral("Мачта"), QStringLiteral("Вертикал"),
                                                     QStringLiteral("Ротатор 3")}));
    const struct {
        int row;
        bool remove, up, down, colour;
    } cases[] = {{0, false, false, false, false}, {1, true, false, true, true}, {2, true, true, false, true}};
    for (const auto& c : cases) {
        form->RotatorList->setCurrentRow(c.row);
        EXPECT_EQ(form->RemoveRotatorButton->isEnabled(), c.remove) << c.row;
        EXPECT_EQ(form->RotatorUpButton->isEnabled(), c.up) << c.row;
        EXPECT_EQ(form->RotatorDownButton->isEnabled(), c.down) << c.row;
        EXPECT_EQ(form->RotatorColourButton->isEnabled(), c.colour) << c.row;
        // Whatever reaches the window another way than the buttons does nothing either.
        if (!c.remove) form->RemoveRotatorClick();
        if (!c.up) form->RotatorUpClick();
        if (!c.down) form->RotatorDownClick();
        EXPECT_EQ(form->RotatorList->currentRow(), c.row);
        EXPECT_EQ(form->Settings(), three) << c.row;
    }
}

TEST_F(KontrollerTest, SwitchingRotatorsKeepsWhatWasTyped)
{
    form->SetBuiltinPort("/dev/ttyS0");
    form->AddRotatorButton->click();
    // The built-in protocol of another rotator runs on the device of its own field.
    form->DeviceBox->setEditText("/dev/ttyUSB2");
    // For an extra rotator on the built-in protocol the device box edits that rotator's own
    // device, and the first rotator's device stays empty.
    EXPECT_EQ(form->Settings().rotators.at(0).device, "/dev/ttyUSB2");
    EXPECT_EQ(form->Settings().device, "") << "ComPort1 is no device of the first rotator's";
    form->HamlibChoice->click();
    form->ModelList->setCurrentItem(Model(ROT_MODEL_GS232B));
    form->DeviceBox->setEditText("/dev/ttyUSB3");
    form->SpeedBox->setCurrentIndex(form->SpeedBox->findData(9600));
    // A decimal comma is accepted: "5,5" comes back as 5.5.
    Type(form->OffsetEdit, "5,5");
    // An invalid park azimuth is kept as typed, so Apply later names it under this rotator.
    Type(form->ParkAzimuthEdit, "-1");
    Type(form->BandsEdit, "14 21");
    Type(form->RotatorRotctldPort, "4600");
    Type(form->RotatorNameEdit, QStringLiteral("Вертикал"));
    form->BidirectionalCheck->click();

    form->RotatorList->setCurrentRow(0);
    // Switching to row 0 loads the first rotator's values: the built-in port set earlier, offset 0
    // and rotctld port 4533.
    EXPECT_TRUE(form->BuiltinChoice->isChecked());
    EXPECT_EQ(form->DeviceBox->currentText(), QStringLiteral("/dev/ttyS0")) << "the first rotator's port is ComPort1";
    EXPECT_EQ(form->OffsetEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(form->BandsEdit->text(), QString());
    EXPECT_EQ(form->RotatorRotctldPort->text(), QStringLiteral("4533"));
    EXPECT_FALSE(form->BidirectionalCheck->isChecked());
    // Changed here to check that an edit to the first rotator survives switching away and back.
    Type(form->OffsetEdit, "2");

    form->RotatorList->setCurrentRow(1);
    EXPECT_TRUE(form->HamlibChoice->isChecked());
    EXPECT_EQ(form->ModelList->currentItem(), Model(ROT_MODEL_GS232B));
    EXPECT_EQ(form->DeviceBox->currentText(), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(form->SpeedBox->currentData().toInt(), 9600);
    EXPECT_EQ(form->OffsetEdit->text(), QStringLiteral("5,5"));
    EXPECT_EQ(form->ParkAzimuthEdit->text(), QStringLiteral("-1")) << "a wrong number stays to be corrected";
    EXPECT_EQ(form->BandsEdit->text(), QStringLiteral("14 21"));
    EXPECT_EQ(form->RotatorRotctldPort->text(), QStringLiteral("4600"));
    EXPECT_TRUE(form->BidirectionalCheck->isChecked());

    form->RotatorList->setCurrentRow(0);
    // Apply while row 0 is current still validates the other rotator from its kept text and
    // prefixes the problem with that rotator's name.
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("Вертикал: Азимут парковки")))
        << form->Problems->text().toStdString();

    form->RotatorList->setCurrentRow(1);
    Type(form->ParkAzimuthEdit, "90");
    // Apply must not emit builtinPortChosen here, since the built-in port was left as
    // SetBuiltinPort set it.
    QSignalSpy portChosen(form.get(), &TForm4::builtinPortChosen);
    QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    EXPECT_EQ(portChosen.count(), 0) << "ComPort1 stays";
    ControllerSettings expected;
    expected.offset = 2;
    ExtraRotator vertical;
    vertical.name = "Вертикал";
    vertical.colour = DefaultRotatorColour(1);
    vertical.kind = ControllerKind::Hamlib;
    vertical.model = ROT_MODEL_GS232B;
    vertical.device = "/dev/ttyUSB3";
    vertical.speed = 9600;
    vertical.offset = 5.5;
    vertical.parkAzimuth = 90;
    vertical.bands = {14, 21};
    vertical.rotctldPort = 4600;
    vertical.bidirectional = true;
    expected.rotators = {vertical};
    EXPECT_EQ(applied[0], expected);
}

TEST_F(KontrollerTest, TheFirstRotatorsNameAndPortAreTheSharingPagesOwn)
{
    const struct {
        QLineEdit* typed;
        QLineEdit* mirror;
        QString text;
    } cases[] = {{form->RotatorNameEdit, form->N1mmRotorName, QStringLiteral("Яги")},
                 {form->N1mmRotorName, form->RotatorNameEdit, QStringLiteral("Мачта")},
                 {form->RotatorRotctldPort, form->RotctldPort, QStringLiteral("4540")},
                 {form->RotctldPort, form->RotatorRotctldPort, QStringLiteral("4550")}};
    for (const auto& c : cases) {
        Type(c.typed, c.text);
        EXPECT_EQ(c.mirror->text(), c.text) << c.typed->objectName().toStdString();
    }
    // The list title follows the name from whichever editor last changed it.
    EXPECT_EQ(RotatorTitles(), std::vector<QString>{QStringLiteral("Мачта")});

    // Another rotator's name and port are its own.
    form->AddRotatorButton->click();
    EXPECT_EQ(form->RotatorNameEdit->text(), QString());
    EXPECT_EQ(form->RotatorRotctldPort->text(), QString()) << "no port of its own";
    Type(form->RotatorNameEdit, QStringLiteral("Вертикал"));
    Type(form->RotatorRotctldPort, "4551");
    // Editing an extra rotator leaves the sharing page showing the first rotator's values.
    EXPECT_EQ(form->N1mmRotorName->text(), QStringLiteral("Мачта"));
    EXPECT_EQ(form->RotctldPort->text(), QStringLiteral("4550"));
    const ControllerSettings s = form->Settings();
    EXPECT_EQ(s.n1mmRotorName, "Мачта");
    EXPECT_EQ(s.rotctldPort, 4550);
    ASSERT_EQ(s.rotators.size(), 1u);
    EXPECT_EQ(s.rotators[0].name, "Вертикал");
    EXPECT_EQ(s.rotators[0].rotctldPort, 4551);
}

TEST_F(KontrollerTest, ANameOrPortTwiceIsRefused)
{
    const struct {
        const char* name;
        const char* port;
        const char* problem;
    } cases[] = {{"Мачта", "", "имя уже у другого ротатора"},
                 {"Дельта", "4540", "порт уже у другого ротатора"},
                 {"Дельта", "70000", "Дельта: Порт rotctld: порт"}};
    for (const auto& c : cases) {
        applied.clear();
        // Reloaded and shown again each time so every case starts from the same three rotators.
        form->SetSettings(ThreeRotators());
        form->show();
        form->RotatorList->setCurrentRow(2);
        Type(form->RotatorNameEdit, QString::fromUtf8(c.name));
        Type(form->RotatorRotctldPort, c.port);
        QTest::mouseClick(form->ApplyButton, Qt::LeftButton);
        EXPECT_TRUE(applied.empty()) << c.name << " " << c.port;
        EXPECT_TRUE(form->Problems->text().contains(QString::fromUtf8(c.problem)))
            << form->Problems->text().toStdString();
    }
}

TEST_F(KontrollerTest, RecommendedProtectionIsOneClickPerRotator)
{
    // SafetyCheck is tri-state: unchecked for no protections, checked for RecommendedSafety,
    // partly checked for a set of the operator's own.
    EXPECT_EQ(form->SafetyCheck->checkState(), Qt::Unchecked) << "off by default";
    form->SafetyCheck->click();
    form->AddRotatorButton->click();
    // The state belongs to each rotator: a new one shows unchecked though the first was checked.
    EXPECT_EQ(form->SafetyCheck->checkState(), Qt::Unchecked) << "a new rotator starts without";
    form->SafetyCheck->click();
    form->AddRotatorButton->click();
    const ControllerSettings s = form->Settings();
    EXPECT_EQ(s.safety, RecommendedSafety());
    ASSERT_EQ(s.rotators.size(), 2u);
    EXPECT_EQ(s.rotators[0].safety, RecommendedSafety());
    // AnyOn is false for the last rotator added, whose box was never clicked.
    EXPECT_FALSE(s.rotators[1].safety.AnyOn());
    // The operator's own protections show partly checked and are kept; a
    // click makes them the recommended ones.
    ControllerSettings own;
    own.safety.brakeSeconds = 5;
    form->SetSettings(own);
    EXPECT_EQ(form->SafetyCheck->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(form->Settings().safety, own.safety);
    // Clicking from partly checked gives the recommended set, replacing the operator's values.
    form->SafetyCheck->click();
    EXPECT_EQ(form->Settings().safety, RecommendedSafety());
}

TEST_F(KontrollerTest, ANewRotatorTakesAColourNoOtherHas)
{
    ControllerSettings s;
    s.rotators.resize(1);
    s.rotators[0].colour = DefaultRotatorColour(2);  // what a third rotator would get
    form->SetSettings(s);
    // By row the new rotator would take index 2, but that colour is in use, so it gets the next
    // free index, 3.
    form->AddRotatorButton->click();
    ASSERT_EQ(form->Settings().rotators.size(), 2u);
    EXPECT_EQ(form->Settings().rotators[1].colour, DefaultRotatorColour(3));

    const struct {
        QColor answer;
        std::uint32_t colour;
    } cases[] = {{QColor(0x12, 0x34, 0x56), 0x123456}, {QColor(), 0x123456} /* declined */};
    QColor offered;
    for (const auto& c : cases) {
        // The fake chooser records the colour it was opened with, so after the second click
        // offered holds the colour the first click stored.
        TForm4::ColourChooser = [&](const QColor& current, QWidget*) {
            offered = current;
            return c.answer;
        };
        form->RotatorColourButton->click();
        EXPECT_EQ(form->Settings().rotators[1].colour, c.colour);
    }
    EXPECT_EQ(offered.rgb() & 0xFFFFFFu, 0x123456u) << "the dialog starts from the colour the rotator has";
    // Only the selected rotator's colour changes.
    EXPECT_EQ(form->Settings().rotators[0].colour, DefaultRotatorColour(2));
}

TEST_F(KontrollerTest, AddIsDisabledAtTheMostRotators)
{
    // kMaxRotators counts the first rotator too, so kMaxRotators - 1 clicks fill the list.
    for (int count = 1; count < kMaxRotators; ++count) {
        EXPECT_TRUE(form->AddRotatorButton->isEnabled()) << count;
        form->AddRotatorButton->click();
    }
    EXPECT_FALSE(form->AddRotatorButton->isEnabled());
    // Calling the slot at the limit adds no row.
    form->AddRotatorClick();
    EXPECT_EQ(form->RotatorList->count(), kMaxRotators);
    EXPECT_EQ(form->Settings().rotators.size(), static_cast<std::size_t>(kMaxRotators - 1));
    // Removing one rotator enables Add again.
    form->RemoveRotatorButton->click();
    EXPECT_TRUE(form->AddRotatorButton->isEnabled());
}

}  // namespace
}  // namespace virelo
