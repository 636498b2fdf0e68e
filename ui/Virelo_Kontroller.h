#pragma once

#include "core/controller_settings.h"

#include <QColor>
#include <QMetaType>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

Q_DECLARE_METATYPE(virelo::ControllerSettings)

namespace virelo {

class PasswordWorker;

// The controller window: the rotators and which controller turns each of
// them (the built-in protocol, on ComPort1 for the first rotator, or any
// rotator model Hamlib knows, on a serial device or a rotctld elsewhere), how
// they are shared with other programs, and the station's locator, the prefix
// table and the DX cluster. It edits a ControllerSettings value (what it does
// not show is passed on unchanged) and hands it on with applied(); it starts
// nothing itself. Closing or Cancel only hides it and drops what was typed.
//
// The controller fields show the rotator chosen in RotatorList; choosing
// another one keeps what was typed for the one before. The first rotator is
// the one of [Controller]: it stays first, its name is the N1MM rotor name
// and its rotctld port the one on the sharing page (the fields of both pages
// show the same text).
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Shows `settings` in the fields (what Cancel goes back to).
    void SetSettings(const ControllerSettings& settings);
    // The built-in protocol's port (ComPort1, kept with the main window's
    // settings): the device field shows it while the built-in protocol is
    // chosen, and a path typed there (a pseudo-terminal's link, a by-id
    // name) is handed on with builtinPortChosen().
    void SetBuiltinPort(const QString& name);
    // What the fields say now, valid or not; `problems` receives what the
    // fields of degrees could not take. A new password typed is hashed by
    // Apply, off the window's thread; here the one set before stays.
    ControllerSettings Settings(std::vector<std::string>* problems = nullptr) const;
    // The stored password `from` was hashed anew (the same password): the
    // window keeps `to` in its place, so that Apply does not bring `from` back.
    void PasswordRehashed(const std::string& from, const std::string& to);

    QTabWidget* Pages;
    // "Контроллер"
    QListWidget* RotatorList;     // row 0: the first rotator
    QPushButton* AddRotatorButton;
    QPushButton* RemoveRotatorButton;
    QPushButton* RotatorUpButton;
    QPushButton* RotatorDownButton;
    QLineEdit* RotatorNameEdit;   // the first rotator's: N1mmRotorName's text
    QLineEdit* BandsEdit;         // "7,14,21"
    QLineEdit* RotatorRotctldPort;  // the first rotator's: RotctldPort's text; others: empty = none
    QPushButton* RotatorColourButton;  // the first rotator's colours are fixed
    // One choice per kind of controller the station has
    // (station/RotatorBackends.h), these two among them.
    QRadioButton* BuiltinChoice;
    QRadioButton* HamlibChoice;
    std::vector<std::pair<std::string, QRadioButton*>> KindChoices;
    QLineEdit* ModelSearch;       // search over maker and model
    QListWidget* ModelList;       // Hamlib models; item data: model number
    QComboBox* DeviceBox;         // serial device (editable; the list is read when it opens)
    QComboBox* SpeedBox;          // item data: baud, 0 = the model's own
    QLineEdit* NetworkAddress;    // rotctld reached by the network model
    QLabel* ModelNeeds;           // what the chosen model needs
    QLineEdit* HamlibLibraryEdit; // Hamlib's library file or folder; empty: the system's
    QPushButton* HamlibLibraryBrowse;
    QLineEdit* OffsetEdit;        // calibration, degrees
    QLineEdit* ParkAzimuthEdit;   // empty: no park azimuth
    QCheckBox* ParkByControllerCheck;
    QCheckBox* BidirectionalCheck;
    // «Рекомендуемая защита» of the rotator shown (partly checked: its own, from the file).
    QCheckBox* SafetyCheck;
    // "Общий доступ"
    QCheckBox* RotctldEnabled;
    QLineEdit* RotctldAddress;
    QLineEdit* RotctldPort;
    QCheckBox* PstEnabled;
    QLineEdit* PstAddress;
    QLineEdit* PstPort;
    QCheckBox* N1mmEnabled;
    QLineEdit* N1mmAddress;
    QLineEdit* N1mmPort;
    QLineEdit* N1mmRotorName;
    QLineEdit* N1mmReplyAddress;
    QLineEdit* N1mmReplyPort;
    QLabel* ExposedWarning;       // shown while an input is reachable from the network
    // "Карта"
    QLineEdit* LocatorEdit;
    QLabel* LocatorCheck;
    QLineEdit* CtyFileEdit;       // empty: Debian's table
    // "Кластер"
    QCheckBox* ClusterEnabled;
    QLineEdit* ClusterHost;
    QLineEdit* ClusterPort;
    QLineEdit* ClusterCall;
    // "Веб": the remote-control page
    QCheckBox* WebEnabled;
    QLineEdit* WebAddress;
    QLineEdit* WebPort;
    QLineEdit* WebPassword;       // a new password; empty: keep the one set
    QLineEdit* WebPasswordAgain;  // the new password once more, to catch a slip
    QCheckBox* WebNoPassword;     // remove the password (loopback only)
    QLineEdit* WebHosts;
    QLineEdit* WebMaxClients;
    QLabel* WebWarning;           // what the address and password mean
    QLabel* WebStatus;            // whether the page runs, and where
    // Bottom
    QLabel* Problems;             // what Apply found wrong
    QPushButton* ApplyButton;
    QPushButton* CancelButton;

    void ModelSearchChanged();
    void ModelChosen();
    void KindChosen();
    QRadioButton* KindChoice(std::string_view kind) const;
    std::string ChosenKind() const;
    void SharingChanged();
    void LocatorChanged();
    void WebChanged();
    // What the page does now, as the main window knows it.
    void SetWebStatus(const QString& text);
    void DeviceListOpening();
    void ApplyClick();
    void CancelClick();
    void RotatorChosen();
    void AddRotatorClick();
    void RemoveRotatorClick();
    void RotatorUpClick();
    void RotatorDownClick();
    void RotatorNameChanged();
    void RotatorPortChanged();
    void SharedNameChanged();
    void SharedPortChanged();
    void RotatorColourClick();

    // Where the list of serial devices comes from (replaceable in tests).
    static std::function<QStringList()> DeviceEnumerator;
    // Asks for a rotator's colour, starting from `current`; an invalid
    // colour when the operator declines (replaceable in tests).
    static std::function<QColor(const QColor& current, QWidget* parent)> ColourChooser;

signals:
    void applied(const virelo::ControllerSettings& settings);
    void builtinPortChosen(const QString& name);

private:
    // One rotator as the fields left it. The texts of numbers are kept as
    // typed, valid or not, until the value is asked for; a text that is
    // still the one shown leaves the number as it was.
    struct RotatorDraft {
        ExtraRotator value;  // for the first rotator the name and port live on the sharing page
        QString offset;
        QString park;
        QString bands;
        QString port;
    };
    static RotatorDraft Draft(const ExtraRotator& rotator);
    // What the fields say of the rotator shown, over `draft`.
    RotatorDraft ReadRotatorFields(RotatorDraft draft) const;
    // The rotator `draft` holds, with the problems of its texts.
    ExtraRotator Resolve(int index, const RotatorDraft& draft, std::vector<std::string>* problems) const;
    void StoreRotatorFields();
    void ShowRotator(int index);
    void FillRotatorList();
    void UpdateRotatorButtons();
    void ShowRotatorColour();
    QString RotatorTitle(int index) const;
    std::uint32_t FreeRotatorColour(int index) const;

    QWidget* BuildControllerPage();
    QWidget* BuildSharingPage();
    QWidget* BuildMapPage();
    QWidget* BuildClusterPage();
    QWidget* BuildWebPage();
    void WireEvents();
    // Apply once a new password, if one was typed, has been hashed.
    void FinishApply(const std::optional<std::string>& newHash);
    void UpdateEnabled();
    // Lists Hamlib's models once Hamlib is loaded (it may load only after the
    // window was built, from a library the operator named).
    void FillModels();
    void ChooseHamlibLibrary();
    int SelectedModel() const;
    void SelectModel(int number);

    ControllerSettings shown_;
    std::vector<RotatorDraft> rotators_;  // [0]: the first rotator
    int current_ = 0;                     // the rotator the fields show
    QString builtinPort_;                 // ComPort1 as it is
    QString builtinPortText_;             // what the device field says of it
    bool showingBuiltinPort_ = false;     // the device field shows ComPort1
    bool libraryNamed_ = false;           // the operator typed or chose Hamlib's library
    PasswordWorker* hasher_ = nullptr;
    // Counts Apply clicks and shown settings: a hash made for an earlier
    // one is dropped.
    std::uint64_t applyTicket_ = 0;
};

extern TForm4* Form4;

}  // namespace virelo
