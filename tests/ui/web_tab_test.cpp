// The controller window's «Веб» tab: what it hands on, what it refuses and
// what it warns of.

#include "platform/WebPassword.h"
#include "tests/support/cheap_password.h"
#include "tests/support/qt_wait.h"
#include "ui/Virelo_Kontroller.h"
#include "station/WebControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace virelo {
namespace {

// Each test opens the controller window on its last tab and collects every ControllerSettings the
// window emits through applied. Devices come from a stub enumerator that returns none.
class WebTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window is built.
        TForm4::DeviceEnumerator = [] { return QStringList{}; };
        form = std::make_unique<TForm4>();
        QObject::connect(form.get(), &TForm4::applied, [this](const ControllerSettings& s) { applied.push_back(s); });
        form->show();
        // The last tab, whose title the first test checks is «Веб».
        form->Pages->setCurrentIndex(form->Pages->count() - 1);
    }
    // keyClicks sends real key events, so the window reacts as it does to typing, which setText
    // would not trigger.
    void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    std::unique_ptr<TForm4> form;
    std::vector<ControllerSettings> applied;
};

// Walks one address through each refusal in turn: no password, a 3-character password (the message
// asks for at least 6), and two fields that differ. Then it applies a valid set and checks each
// field that comes out.
TEST_F(WebTab, AnAddressBeyondLoopbackIsRefusedWithoutAPasswordAndTakenWithOne)
{
    EXPECT_EQ(form->Pages->tabText(form->Pages->count() - 1), QStringLiteral("Веб"));
    form->WebEnabled->setChecked(true);
    Type(form->WebAddress, QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(form->WebWarning->isVisible());
    EXPECT_TRUE(form->WebWarning->text().contains(QStringLiteral("без пароля не запустится"))) << form->WebWarning->text().toStdString();
    form->ApplyButton->click();
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(form->Problems->text().startsWith(QStringLiteral("Веб-страница: "))) << form->Problems->text().toStdString();
    // The problem is told in the window's own terms, with no INI section name.
    EXPECT_FALSE(form->Problems->text().contains(QStringLiteral("[Web]"))) << "the window's words, not the file's";

    Type(form->WebPassword, QStringLiteral("abc"));
    form->ApplyButton->click();
    EXPECT_TRUE(applied.empty()) << "too short";
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("не короче 6"))) << form->Problems->text().toStdString();

    Type(form->WebPassword, QStringLiteral("shack-42"));
    EXPECT_TRUE(form->WebWarning->text().contains(QStringLiteral("по паролю")));
    Type(form->WebPasswordAgain, QStringLiteral("shack-24"));
    form->ApplyButton->click();
    EXPECT_TRUE(applied.empty()) << "a slip in one of the two fields";
    EXPECT_TRUE(form->Problems->text().contains(QStringLiteral("не совпадают"))) << form->Problems->text().toStdString();
    Type(form->WebPasswordAgain, QStringLiteral("shack-42"));
    Type(form->WebPort, QStringLiteral("8443"));
    Type(form->WebHosts, QStringLiteral("shack.local"));
    Type(form->WebMaxClients, QStringLiteral("3"));
    form->ApplyButton->click();
    // Applying with a new password is asynchronous. Nothing is emitted at once, and Apply stays
    // disabled until the hash is ready, which is waited for for up to 10 s.
    EXPECT_TRUE(applied.empty()) << "the password is hashed off the window's thread";
    EXPECT_FALSE(form->ApplyButton->isEnabled()) << "meanwhile";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !applied.empty(); }, 10000)) << form->Problems->text().toStdString();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(form->ApplyButton->isEnabled());
    const WebSettings& web = applied[0].web;
    EXPECT_TRUE(web.enabled);
    EXPECT_EQ(web.address, "0.0.0.0");
    EXPECT_EQ(web.port, 8443);
    EXPECT_EQ(web.hosts, "shack.local");
    EXPECT_EQ(web.maxClients, 3);
    // The stored hash must verify against the typed password, carry the argon2id prefix with these
    // parameters, and not contain the password itself.
    EXPECT_TRUE(CheckWebPassword("shack-42", web.passwordHash)) << web.passwordHash;
    EXPECT_TRUE(web.passwordHash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << web.passwordHash;
    EXPECT_EQ(web.passwordHash.find("shack-42"), std::string::npos) << "only the hash is kept";
}

// Loads a hash made by CheapPbkdf2Hash. An empty password field keeps it, while the no-password
// box clears it, after which an address beyond loopback brings the warning back.
TEST_F(WebTab, AnEmptyPasswordFieldKeepsTheOneSetAndTheBoxRemovesIt)
{
    ControllerSettings s;
    s.web.enabled = true;
    s.web.passwordHash = testing_support::CheapPbkdf2Hash("kept-one");
    form->SetSettings(s);
    EXPECT_TRUE(form->WebPassword->placeholderText().contains(QStringLiteral("не менять")));
    EXPECT_EQ(form->Settings().web.passwordHash, s.web.passwordHash);
    form->WebNoPassword->setChecked(true);
    EXPECT_TRUE(form->Settings().web.passwordHash.empty());
    Type(form->WebAddress, QStringLiteral("192.168.1.5"));
    EXPECT_TRUE(form->WebWarning->isVisible()) << "no password beyond loopback";
}

// A login rewrote the stored password in its newer form while the window
// was open: Apply must not bring the older one back.
TEST_F(WebTab, APasswordHashedAnewAtALoginIsKeptByApply)
{
    ControllerSettings s;
    s.web.enabled = true;
    s.web.passwordHash = testing_support::CheapPbkdf2Hash("kept-one");
    form->SetSettings(s);
    const std::string fresh = HashWebPassword("kept-one");
    form->PasswordRehashed("some other", fresh);
    EXPECT_EQ(form->Settings().web.passwordHash, s.web.passwordHash) << "not the one shown";
    form->PasswordRehashed(s.web.passwordHash, fresh);
    form->ApplyButton->click();
    ASSERT_EQ(applied.size(), 1u) << form->Problems->text().toStdString();
    EXPECT_EQ(applied[0].web.passwordHash, fresh);
}

// Where the page runs is told with links that open it; on every address,
// with each address of this computer.
TEST_F(WebTab, ThePagesAddressesAreLinks)
{
    const QStringList hosts = WebControl::PageHosts("0.0.0.0");
    EXPECT_TRUE(hosts.contains(QStringLiteral("127.0.0.1"))) << hosts.join(' ').toStdString();
    EXPECT_FALSE(hosts.contains(QStringLiteral("0.0.0.0")));
    EXPECT_EQ(WebControl::PageHosts("192.168.1.5"), QStringList{QStringLiteral("192.168.1.5")});
    form->SetWebStatus(QStringLiteral("Страница работает: http://10.0.0.7:8080/, http://127.0.0.1:8080/ (вход по паролю)"));
    const QString html = form->WebStatus->text();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"http://10.0.0.7:8080/\">http://10.0.0.7:8080/</a>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"http://127.0.0.1:8080/\">"))) << html.toStdString();
    EXPECT_TRUE(form->WebStatus->openExternalLinks());
    // Status text is escaped before links are added, so markup in a failure message shows as plain
    // text.
    form->SetWebStatus(QStringLiteral("Страница не запущена: <b>занят</b>"));
    EXPECT_TRUE(form->WebStatus->text().contains(QStringLiteral("&lt;b&gt;"))) << "what a failure says is no markup";
}

}  // namespace
}  // namespace virelo
