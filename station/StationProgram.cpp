/*
 * Runs the station with no windows on one settings file. It marks the secret keys in the file,
 * takes a lock so that only one process uses the file, reads and corrects the settings, starts
 * every service and resumes tracking, then runs the Qt event loop until a termination signal
 * arrives. Every message goes to the journal; a lock it cannot take or settings it cannot read end
 * it with 1.
 */
#include "station/StationProgram.h"

#include "platform/IniFile.h"
#include "platform/TerminationSignals.h"
#include "station/Journal.h"
#include "station/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <exception>

namespace virelo {

int RunStation(const std::string& settingsPath)
{
    const QString path = QFileInfo(QString::fromStdString(settingsPath)).absoluteFilePath();
    IniFile store(path.toStdString());
    std::vector<IniFile::Key> secrets;
    // Each listed secret setting is registered with the store by section and key.
    for (const SettingKey& k : kSecretSettings) secrets.push_back({std::string(k.section), std::string(k.key)});
    store.SetSecretKeys(std::move(secrets));

    // No lent port: the first rotator opens its own port.
    Station station(store, nullptr);
    Journal journal(station);
    journal.Write(QStringLiteral("Virelo ") + QCoreApplication::applicationVersion() +
                  QStringLiteral(": станция без окон, настройки ") + path);

    // One station per settings file: two would open the same devices and
    // write over each other's changes.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    // tryLock(0) does not wait; a lock held by a live process refuses at once.
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, program;
        lock.getLockInfo(&pid, &host, &program);
        journal.Write(QStringLiteral("Файл настроек ") + path + QStringLiteral(" уже занят другой станцией Virelo") +
                      (pid > 0 ? QStringLiteral(" (процесс %1)").arg(pid) : QString()) +
                      QStringLiteral(": вторая не запускается"));
        return 1;
    }
    // Tidied only once the lock is held, so another station's file is never touched.
    store.Tidy();

    std::string firstPort;
    try {
        firstPort = store.ReadString("ComPort", "ComPort1", "");
        for (const std::string& line : station.ReadSettings(firstPort))
            journal.Write(QStringLiteral("Настройки исправлены: ") + QString::fromStdString(line));
    } catch (const std::exception& e) {
        journal.Write(QString::fromStdString(e.what()));
        return 1;
    }
    // The page shows the map file the settings name, if it can be read.
    const std::string map = store.ReadString("Image", "Image1", "");
    station.SetMapSources([map] { return map; }, [] { return QSize(400, 400); });
    // Only the built-in protocol needs the first port name.
    if (firstPort.empty() && station.Settings().kind == ControllerKind::Builtin)
        journal.Write(QStringLiteral("Порт ротатора 1 не выбран: [ComPort] ComPort1 в ") + path);
    // Connected before Start and ResumeTracking, so their tracking lines reach the journal too.
    QObject::connect(&station, &Station::trackingNews, &journal, &Journal::Write);
    for (const std::string& failure : station.Start(firstPort)) journal.Write(QString::fromStdString(failure));
    if (auto failure = station.ResumeTracking()) journal.Write(QString::fromStdString(*failure));

    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::Received, &station, [&journal](int number) {
        journal.Write(QStringLiteral("Остановка по сигналу %1").arg(number));
        // Quitting returns exec's code, after the journal's last line.
        QCoreApplication::quit();
    });
    const int code = QCoreApplication::exec();
    journal.Write(QStringLiteral("Станция остановлена"));
    return code;
}

}  // namespace virelo
