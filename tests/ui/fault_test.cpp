// Bad bytes, vanished devices, broken files and floods: nothing is lost and
// nothing crashes.

#include "tests/support/event_loop_pauses.h"
#include "tests/support/process_memory.h"
#include "tests/ui/window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QUdpSocket>

#include "core/ini.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>

namespace virelo {
namespace {

using namespace testing_support;

// Soak length in seconds for each measuring window: VIRELO_SOAK_SECONDS when it is positive,
// otherwise 5. An unset, zero, negative or non-numeric value gives 5, since
// qEnvironmentVariableIntValue returns 0 when it cannot read a number.
int SoakSeconds()
{
    const int s = qEnvironmentVariableIntValue("VIRELO_SOAK_SECONDS");
    return s > 0 ? s : 5;
}

// Before each test, writes a white 400×400 map into the scratch area, so every settings file below
// can name a map that exists.
class FaultTest : public WindowTest {
protected:
    std::string map;
    void SetUp() override
    {
        WindowTest::SetUp();
        map = WriteMap("m.bmp", 400, 400, 0xFFFFFF);
    }
};

// The symlink is a device name that outlives the adapter. The first pseudo-terminal is closed, the
// link is repointed at a second one, and the same name is chosen again in the connection window.
TEST_F(FaultTest, PulledDeviceIsShownAndChoosingThePortAgainResumes)
{
    auto first = std::make_unique<PseudoTerminal>();
    const auto link = scratch / "rotator";
    std::filesystem::create_symlink(first->SlavePath(), link);
    WriteIni("[ComPort]\r\nComPort1=" + link.string() + "\r\n[Image]\r\nImage1=" + map + "\r\n");
    Build();
    first->Write("045\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 045"; }));

    // Closing the master side makes reads on the slave fail, so the label shows the read error and
    // the port drops its connection.
    first->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "ReadFile function failed (Error: 5)"; }));
    EXPECT_FALSE(form1->ComPort1->Connected());

    // The adapter comes back under the same name, and the operator picks it.
    PseudoTerminal second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    // The enumerator is swapped so the drop-down lists only the link, which makes index 0 that
    // link. It is put back straight after the change, so later tests see the real port list.
    TForm2::PortEnumerator = [&] { return QStringList{QString::fromStdString(link.string())}; };
    form2->ComComboBox1DropDown();
    form2->ComComboBox1->setCurrentIndex(0);
    form2->ComComboBox1Change();
    TForm2::PortEnumerator = EnumComPorts;
    EXPECT_TRUE(form1->ComPort1->Connected());
    second.Write("050\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 050"; }));
    form1->Image1->setFocus();
    QTest::mouseClick(form1->Image1, Qt::LeftButton, {}, QPoint(300, 100));
    // The click's heading goes back out on the second terminal as three digits and a CR, showing
    // that the new port carries output as well as input.
    EXPECT_EQ(second.Read(4), "044\r");
}

TEST_F(FaultTest, GarbageAtFullSpeedKeepsTheWindowResponsiveAndMemoryFlat)
{
    PseudoTerminal controller;
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" + map + "\r\n");
    Build();
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread flood([&] {
        // The fixed seed 7 makes the flood repeatable. About one byte in eight is forced to a CR,
        // so the parser gets many short garbage reports rather than one endless line.
        std::mt19937 random(7);
        std::string chunk(512, '\0');
        while (!stop) {
            for (auto& c : chunk) c = static_cast<char>(random() % 8 == 0 ? '\r' : random() & 0xFF);
            const std::size_t n = controller.WriteSome(chunk);
            written += static_cast<long>(n);
            // WriteSome can accept nothing while the terminal's buffer is full. The short sleep
            // keeps the writer from spinning on a core that the window's thread needs.
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // One second of pumping lets start-up work settle before the memory baseline is taken.
    Pump(1000);
    const long before = ResidentKb();
    // The flood goes on through up to three windows of the soak: page-ins
    // on a busy machine, or the writer thread holding the terminal's lock
    // while it waits for a core, may spoil one window; a fault spoils each.
    qint64 longest = 0, longestWall = 0;
    // The loop stops at the first window whose longest pause is under 250 ms. The values kept come
    // from the last window measured, so a failure reports the third.
    for (int window = 0; window < 3; ++window) {
        EventLoopPauses loop;
        Pump(SoakSeconds() * 1000);
        longest = loop.longest;
        longestWall = loop.longestWall;
        if (longest < 250) break;
    }
    stop = true;
    flood.join();
    const long after = ResidentKb();
    // Work on the window's thread for each byte (reading the flood in one
    // go, parsing it over and over) or a wait there pauses the loop; a busy
    // machine's waits for a core do not count. The pause itself is the
    // bench's business.
    EXPECT_LT(longest, 250) << "the event loop's own longest pause in ms (" << longestWall
                            << " ms by the wall clock)";
    if (kMemoryIsMeaningful) {
        EXPECT_LT(after - before, 20 * 1024) << "resident memory grew by kB";
    }
    // More than 100000 bytes written shows the flood really reached the reader, so a calm loop was
    // a busy one and not an idle one.
    EXPECT_GT(written.load(), 100000);

    // Still listening afterwards (a lone CR first: the rest of the flood's
    // last chunk would spoil the next report, as any stray bytes do).
    Settle();
    controller.Write("\r");
    Settle();
    controller.Write("077\r");
    EXPECT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Азимут: 077"; }, 5000)) << Label(form1->Label1);
}

TEST_F(FaultTest, DatagramBurstOfMixedSizesKeepsOnlyCompleteAcceptedOnes)
{
    // Binding a probe to port 0 gets a free port from the system. The probe closes at the end of
    // the block, so the window can bind that port.
    quint16 port = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    WriteIni("[IP]\r\nIdUDPServer1=127.0.0.1\r\n[Port]\r\nIdUDPServer1=" + std::to_string(port) +
             "\r\n[Image]\r\nImage1=" + map + "\r\n");
    Build();
    bool oversizedSeen = false;
    long handled = 0;
    QObject::connect(form1->IdUDPServer1, &UdpServer::UDPRead, [&](const QByteArray&) { ++handled; });
    QObject::connect(form1->Edit1, &QLineEdit::textChanged,
                     [&](const QString& t) { oversizedSeen |= t.startsWith(QStringLiteral("BAD")); });

    // Builds a datagram of exactly size bytes: the call and azimuth tags padded with spaces, or
    // cut short when size is smaller than the tags. For example, sized(8192, "OK") is the tags
    // followed by spaces up to byte 8192.
    auto sized = [](std::size_t size, const std::string& call) {
        std::string d = "<CALL>" + call + "</CALL><AZIMUTH>1</AZIMUTH>";
        d.resize(std::max(size, d.size()), ' ');
        return d.substr(0, size);
    };
    // The five kinds are sent in turn: empty, one byte, 8192 bytes marked OK, and two marked BAD
    // at 8193 and 65507 bytes. 65507 is the largest IPv4 UDP payload. No BAD call may ever reach
    // Edit1.
    const std::string kinds[] = {"", "x", sized(8192, "OK"), sized(8193, "BAD8193"), sized(65507, "BAD65507")};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The 100000 sends are unpaced, so the burst may overflow the receive buffer. That is why
        // nothing sent is counted; only the final datagram must arrive.
        for (int i = 0; i < 100000; ++i) {
            const std::string& d = kinds[i % 5];
            ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(s);
        done = true;
    });
    Settle();
    const long before = ResidentKb();
    EventLoopPauses loop;
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 60000));
    sender.join();
    Settle();
    const long after = ResidentKb();

    QUdpSocket last;
    // A well-formed datagram after the burst. Its lower-case call must show upper-case in Edit1
    // and its azimuth 210 in Edit2, which proves the listener still works.
    last.writeDatagram("<CALL>r1abc</CALL><AZIMUTH>210</AZIMUTH>", QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return form1->Edit1->text() == QStringLiteral("R1ABC"); }, 5000))
        << "handled " << handled << ", last call " << form1->Edit1->text().toStdString();
    EXPECT_EQ(form1->Edit2->text(), QStringLiteral("210"));
    EXPECT_FALSE(oversizedSeen) << "an oversized datagram reached the fields";
    EXPECT_LT(loop.longest, 500) << "the event loop's own longest pause in ms (" << loop.longestWall
                                 << " ms by the wall clock)";
    if (kMemoryIsMeaningful) {
        EXPECT_LT(after - before, 30 * 1024) << "resident memory grew by kB";
    }
}

// One damaged settings case: a label for SCOPED_TRACE and the exact bytes written as the file.
struct BrokenIni {
    const char* name;
    std::string content;
};

TEST_F(FaultTest, DamagedSettingsFilesStartAndCloseByTheRules)
{
    std::string junk(4096, '\0');
    std::mt19937 random(3);
    for (auto& c : junk) c = static_cast<char>(random() & 0xFF);
    // Every '[' becomes '(' so the junk cannot open a section of its own before the real [Image]
    // line.
    for (auto& c : junk)
        if (c == '[') c = '(';
    const std::string image = "[Image]\r\nImage1=" + map;
    // Each case expects the map path read from the file to be map, even when Image1 and its
    // section appear again with other values. For the empty file, the map comes from the queued
    // dialog answer instead.
    const BrokenIni cases[] = {
        {"empty", ""},
        {"binary junk", junk + "\r\n" + image + "\r\n"},
        {"no final line end", image},
        {"duplicates", image + "\r\nImage1=/elsewhere.bmp\r\n[Image]\r\nImage1=/other.bmp\r\n[Form]\r\nForm1Top=1\r\n"
                                "[Form]\r\nForm1Top=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.content);
        DialogAnswers({QString::fromStdString(map)});
        MessageBoxCatcher boxes;
        Build();
        EXPECT_EQ(form1->map().MapPath, map);
        form1->close();
        EXPECT_TRUE(boxes.texts.empty());
        const std::string saved = ReadIni();
        // Closing writes a full settings file, so these keys must appear even when the input held
        // none, and ComPort1 is saved empty.
        for (const char* key : {"IdUDPServer1=", "ComPort1=\r\n", "Form1Top=", "Form1Left="})
            EXPECT_NE(saved.find(key), std::string::npos) << key;
        EXPECT_EQ(IniReadValue(saved, "Image", "Image1", ""), map);
        // All three windows are dropped so the next case builds fresh ones from its own file.
        form3.reset();
        form2.reset();
        form1.reset();
    }
}

TEST_F(FaultTest, ReadOnlySettingsFileStillLetsTheOperatorQuit)
{
    WriteIni("[Image]\r\nImage1=" + map + "\r\n");
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read);
    Build();
    // The read-only file makes saving on close fail. The catcher answers the box with
    // QuitWithoutSaving, so the window still closes and the file keeps its exact bytes.
    MessageBoxCatcher boxes(QStringLiteral("QuitWithoutSaving"));
    form1->close();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Unable to write to " + ini.string() + "."});
    EXPECT_FALSE(form1->isVisible());
    EXPECT_EQ(ReadIni(), "[Image]\r\nImage1=" + map + "\r\n");
    // Write permission is given back so the file is writable again after the test.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(FaultTest, MapReplacedByADirectoryOrAPipeGivesTheLoaderError)
{
    PseudoTerminal controller;
    WriteIni("[ComPort]\r\nComPort1=" + controller.SlavePath() + "\r\n[Image]\r\nImage1=" + map + "\r\n");
    Build();
    // The map is swapped in turn for a directory, a FIFO and a link to /dev/zero. Each new heading
    // makes the window reload the map, and each must show the loader's open error.
    std::filesystem::remove(map);
    std::filesystem::create_directory(map);
    controller.Write("045\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Cannot open file " + map; }));

    std::filesystem::remove(map);
    // Opening a FIFO that has no writer blocks a plain open. The 2000 ms limit shows the loader
    // does not wait on it.
    ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
    controller.Write("046\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Cannot open file " + map; }, 2000))
        << "a pipe must not hang the window";
    std::filesystem::remove(map);

    // /dev/zero never ends, so reading it to end of file would never return. The label must still
    // change within 2 s.
    std::filesystem::create_symlink("/dev/zero", map);
    controller.Write("047\r");
    ASSERT_TRUE(WaitUntil([&] { return Label(form1->Label1) == "Cannot open file " + map; }, 2000));
}

}  // namespace
}  // namespace virelo
