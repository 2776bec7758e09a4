// vardel-station --publish against a real broker: mosquitto started by the test on 127.0.0.1
// and a free port, and subscribers made with the station's own client library. The station runs
// as its users run it, under vardel-sim with mocked terminals and a tiny package.
#include "brokeraddress.h"
#include "childsignal.h"
#include "pack.h"
#include "packagefixture.h"
#include "programtimings.h"
#include "replies.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port nothing listens on, now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// Waits for `done` for up to `ms`, looking every 50 ms.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// mosquitto on 127.0.0.1:port, with its retained messages kept across a restart. Started as
// root it would become the user "mosquitto", who cannot write the test's folder: it stays who
// the test is.
class Broker
{
public:
    Broker(const QString &folder, int port, const QString &extra = QString())
        : dir(folder), brokerPort(port)
    {
        fixture::write(dir + "/mosquitto.conf"_q,
                       "listener %1 127.0.0.1\npersistence true\npersistence_location %2/\n"
                       "log_dest stderr\nuser %4\n%3\n"_q.arg(port)
                           .arg(dir)
                           .arg(extra.isEmpty() ? "allow_anonymous true"_q : extra)
                           .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                           .toUtf8());
    }
    ~Broker() { stop(); }
    bool start()
    {
        QString program = QStandardPaths::findExecutable("mosquitto"_q);
        if (program.isEmpty())
            program = QStandardPaths::findExecutable("mosquitto"_q, {"/usr/sbin"_q});
        process.start(program, {"-c"_q, dir + "/mosquitto.conf"_q});
        return process.waitForStarted(5000) &&
               waitFor([&] { return listening(brokerPort); }, 10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate(); // SIGTERM: it saves its retained messages
        if (!process.waitForFinished(10000))
            process.kill();
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    void kill()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    QString url(const QString &prefix) const
    {
        return "mqtt://127.0.0.1:%1/%2"_q.arg(brokerPort).arg(prefix);
    }

private:
    QString dir;
    int brokerPort;
    QProcess process;
};

struct Message
{
    QString topic;
    QJsonObject json;
    bool retained = false;
};

// Everything published under a prefix, as a consumer sees it; reconnects by itself.
class Subscriber
{
public:
    Subscriber(int port, const QString &prefix) : filter((prefix + "/#"_q).toUtf8())
    {
        client = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(client, [](mosquitto *m, void *self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber *>(self)->filter.constData(),
                                    1);
        });
        mosquitto_subscribe_callback_set(
            client, [](mosquitto *, void *self, int, int, const int *) {
                auto *s = static_cast<Subscriber *>(self);
                std::lock_guard<std::mutex> lock(s->mutex);
                ++s->subscriptions;
            });
        mosquitto_message_callback_set(
            client, [](mosquitto *, void *self, const mosquitto_message *m) {
                auto *s = static_cast<Subscriber *>(self);
                const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
                std::lock_guard<std::mutex> lock(s->mutex);
                s->seen.append({QString::fromUtf8(m->topic),
                                QJsonDocument::fromJson(payload).object(), m->retain});
            });
        mosquitto_reconnect_delay_set(client, 1, 1, false);
        mosquitto_connect_async(client, "127.0.0.1", port, 10);
        // Its thread leaves SIGCHLD to the main thread (see childsignal.h).
        sigset_t before;
        const sigset_t child = childsignal::childOnly();
        ::pthread_sigmask(SIG_BLOCK, &child, &before);
        mosquitto_loop_start(client);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
    }
    bool subscribed()
    {
        return waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return subscriptions > 0;
            },
            10000);
    }
    QList<Message> messages(const QString &under = QString())
    {
        std::lock_guard<std::mutex> lock(mutex);
        QList<Message> chosen;
        for (const Message &m : seen)
            if (m.topic.contains(under))
                chosen << m;
        return chosen;
    }

private:
    QByteArray filter;
    mosquitto *client = nullptr;
    std::mutex mutex;
    QList<Message> seen;
    int subscriptions = 0;
};

// What a run left behind.
struct Run
{
    int status = -1;
    QString out, err;
    QJsonObject summary;
    QList<QJsonObject> journal;
    QSet<QString> acked;
    QStringList log;
};

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int lines(const QString &path)
{
    return readText(path).count(QLatin1Char('\n'));
}

// The process the station runs in: vardel-sim's child.
pid_t stationOf(const QProcess &sim)
{
    const QString pid = QString::number(sim.processId());
    return pid_t(readText("/proc/%1/task/%1/children"_q.arg(pid)).simplified().toInt());
}

QSet<QString> idsOf(const QList<QJsonObject> &records)
{
    QSet<QString> ids;
    for (const QJsonObject &r : records)
        ids << r["id"_q].toString();
    return ids;
}

QSet<QString> idsOf(const QList<Message> &messages)
{
    QSet<QString> ids;
    for (const Message &m : messages)
        ids << m.json["id"_q].toString();
    return ids;
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString package;
    QString base; // device names of this test process: lock files are shared
    QString host;

    // vardel-sim with `terminals`, running the station with --package, --json, --journal in a
    // working folder of its own (kept in `work`) and `station`; `during` may act on the run.
    Run run(const QString &work, const QString &terminals, const QStringList &station,
            const std::function<bool(QProcess &, const QString &journal)> &during = {})
    {
        Run result;
        const QString json = work + "/summary.json"_q;
        const QString journal = work + "/journal.txt"_q;
        QProcess sim;
        sim.setWorkingDirectory(work);
        sim.start(QStringLiteral(VARDEL_SIM_PATH),
                  QStringList{"--mock"_q, "--device"_q, base} +
                      programtimings::terminalOptions() +
                      terminals.split(QLatin1Char(' '), Qt::SkipEmptyParts) +
                      QStringList{"--"_q, QStringLiteral(VARDEL_STATION_PATH), "--package"_q,
                                  package, "--json"_q, json, "--journal"_q, journal} +
                      station);
        bool acted = !during;
        QElapsedTimer clock;
        clock.start();
        while (sim.state() != QProcess::NotRunning && clock.elapsed() < 180000) {
            sim.waitForFinished(100);
            if (!acted)
                acted = during(sim, journal);
        }
        if (!sim.waitForFinished(1000))
            sim.kill();
        result.out = QString::fromUtf8(sim.readAllStandardOutput());
        result.err = QString::fromUtf8(sim.readAllStandardError());
        result.status = sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1;
        result.summary = QJsonDocument::fromJson(readText(json).toUtf8()).object();
        for (const QString &line : readText(journal).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            result.journal << QJsonDocument::fromJson(line.toUtf8()).object();
        for (const QString &id : readText(journal + ".acked"_q).split(QLatin1Char('\n'),
                                                                     Qt::SkipEmptyParts))
            result.acked << id;
        const QStringList logs = QDir(work).entryList({"*_logs.txt"_q});
        if (!logs.isEmpty())
            result.log = logMessages(work + "/"_q + logs.first());
        return result;
    }

    // The station alone (no terminal, no vardel-sim): --flush.
    static Run station(const QString &work, const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(work);
        p.start(QStringLiteral(VARDEL_STATION_PATH), arguments);
        Run result;
        if (!p.waitForFinished(60000))
            p.kill();
        result.out = QString::fromUtf8(p.readAllStandardOutput());
        result.err = QString::fromUtf8(p.readAllStandardError());
        result.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        for (const QString &id : readText(work + "/journal.txt.acked"_q)
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            result.acked << id;
        return result;
    }

    // A working folder for the current test function and data row.
    QString workFolder()
    {
        QString name = QString::fromUtf8(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromUtf8(QTest::currentDataTag());
        const QString path = folder.filePath(name.replace(QLatin1Char(' '), QLatin1Char('-')));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(kChildSignalBlocked && childsignal::takeHere()); // see childsignal.h
        if (!programtimings::kShortened)
            QSKIP("the station runs here with shortened waits: configure with "
                  "-DVARDEL_TEST_TIMINGS=ON");
        // Every station of these tests, and vardel-sim, with the suite's shortened waits.
        qputenv("VARDEL_TEST_TIMINGS", programtimings::text());
        base = "ttyPB%1_"_q.arg(QCoreApplication::applicationPid());
        host = QSysInfo::machineHostName();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                "unix:path="_q.toUtf8() + folder.filePath("no-bus"_q).toUtf8());
        qunsetenv("VARDEL_MQTT_USER");
        qunsetenv("VARDEL_MQTT_PASSWORD");
        // One file of 2400 bytes: 20 blocks, so that a paced terminal reports its progress
        // often, for seconds. Its reboot delay of 10 s bounds the wait for a terminal that comes
        // back late.
        package = folder.filePath("package"_q);
        QVERIFY(fixture::writePackage(package));
        QVERIFY(fixture::write(package + "/app.bin"_q, pack::seal(QByteArray(2400, 'v'))));
        QVERIFY(fixture::write(package + "/configuration.xml"_q,
                               fixture::signXml(fixture::unsignedXml(10000), package + "/"_q)));
        mosquitto_lib_init();
    }
    void cleanupTestCase() { mosquitto_lib_cleanup(); }

    // An address that cannot be used ends the station before anything is touched: no log, no
    // journal, not one frame to any terminal.
    void unusableAddress_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("another scheme")
            << QStringList{"--publish"_q, "http://127.0.0.1/atelier"_q}
            << "doit commencer par mqtt:// ou mqtts://"_q;
        QTest::newRow("no prefix") << QStringList{"--publish"_q, "mqtt://127.0.0.1:1883"_q}
                                   << "le préfixe des sujets manque"_q;
        QTest::newRow("port out of range")
            << QStringList{"--publish"_q, "mqtt://127.0.0.1:65536/a"_q}
            << "le port doit être un nombre de 1 à 65535"_q;
        QTest::newRow("password in the address")
            << QStringList{"--publish"_q, "mqtt://op:secret@127.0.0.1/a"_q}
            << "VARDEL_MQTT_USER et VARDEL_MQTT_PASSWORD, pas dans l'adresse"_q;
        QTest::newRow("wildcard") << QStringList{"--publish"_q, "mqtt://127.0.0.1/a/+/b"_q}
                                  << "les caractères ? # et + n'y ont pas leur place"_q;
        QTest::newRow("empty level") << QStringList{"--publish"_q, "mqtt://127.0.0.1/a//b"_q}
                                     << "a un niveau vide"_q;
        QTest::newRow("no host") << QStringList{"--publish"_q, "mqtt://:1883/a"_q}
                                 << "le nom du serveur manque"_q;
        QTest::newRow("unclosed IPv6") << QStringList{"--publish"_q, "mqtt://[::1/a"_q}
                                       << "il manque le « ] » de l'adresse IPv6"_q;
        QTest::newRow("authority for plain MQTT")
            << QStringList{"--publish"_q, "mqtt://127.0.0.1/a"_q, "--publish-ca"_q, "ca.pem"_q}
            << "--publish-ca ne sert qu'avec une adresse mqtts://"_q;
        QTest::newRow("authority missing")
            << QStringList{"--publish"_q, "mqtts://127.0.0.1/a"_q, "--publish-ca"_q,
                           "/nonexistent/ca.pem"_q}
            << "l'autorité du serveur MQTT /nonexistent/ca.pem ne peut pas être lue."_q;
    }
    void unusableAddress()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const QString work = workFolder();
        const Run r = run(work, "--devices 1 --catalogue 123456"_q, options);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains("] frames: none\n"_q), qPrintable(r.err));
        QVERIFY(r.journal.isEmpty());
        // Before the card readers: the terminal search never began.
        QVERIFY(!r.log.contains("Démarrage de la recherche de terminal"_q));
    }

    // Four terminals, one of which lacks its receiving application and one on a slow line:
    // four retained records on terminals/<serial number>, the ids of the journal, the broker's
    // acknowledgements beside it; progress while they ran, at most once a second each (the
    // slow one reports a new percentage for each of its 20 blocks); the station online, then
    // offline at its end.
    void recordsReachTheBroker()
    {
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        QVERIFY(broker.start());
        Subscriber live(port, "atelier"_q);
        QVERIFY(live.subscribed());
        const Run r = run(work,
                          "--devices 4 --catalogue 123456 --at 1 --refuse-app --at 3 --pace-9600 "
                          "--work 60"_q,
                          {"--publish"_q, broker.url("atelier"_q)});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.journal.size(), 4);
        QCOMPARE(r.acked, idsOf(r.journal));
        QVERIFY2(r.out.contains("atelier : 4 enregistrement(s) publié(s)."_q), qPrintable(r.out));
        QCOMPARE(r.summary["publish"_q]["published"_q].toInt(), 4);
        QVERIFY(r.summary["publish"_q]["unsent"_q].toArray().isEmpty());

        // A dashboard that subscribes afterwards gets each terminal's record at once.
        Subscriber later(port, "atelier"_q);
        QVERIFY(later.subscribed());
        QVERIFY(waitFor([&] { return later.messages("/terminals/"_q).size() >= 4; }, 10000));
        QTest::qWait(300);
        const QList<Message> retained = later.messages("/terminals/"_q);
        QCOMPARE(retained.size(), 4);
        for (const Message &m : retained) {
            QVERIFY(m.retained);
            const QString serial = m.json["serialNumber"_q].toString();
            QCOMPARE(m.topic, "atelier/terminals/"_q + serial);
            QCOMPARE(m.json["outcome"_q].toString(),
                     serial == "TVX00002"_q ? "failed"_q : "updated"_q);
            QCOMPARE(m.json["host"_q].toString(), host);
            QCOMPARE(m.json["configurationSha256"_q].toString().size(), 64);
            QVERIFY(!m.json["packageTitle"_q].toString().isEmpty());
            QVERIFY(m.json["bytesSent"_q].toDouble() > 0);
        }
        QCOMPARE(idsOf(retained), idsOf(r.journal));

        // Progress: stage keys and percentages, not texts; at most one a second per terminal.
        const QList<Message> progress = live.messages("/progress/"_q);
        QVERIFY(!progress.isEmpty());
        QMap<QString, int> perTerminal;
        QMap<QString, double> seconds;
        for (const QJsonObject &record : r.journal)
            seconds["atelier/progress/"_q + record["serialNumber"_q].toString()] =
                record["durationSeconds"_q].toDouble();
        for (const Message &m : progress) {
            QVERIFY(!m.retained);
            QVERIFY2(QRegularExpression("^[a-z-]+$"_q).match(m.json["stage"_q].toString()).hasMatch(),
                     qPrintable(m.json["stage"_q].toString()));
            QVERIFY(m.json.contains("percent"_q));
            ++perTerminal[m.topic];
        }
        QVERIFY(perTerminal.value("atelier/progress/TVX00004"_q) >= 3);
        for (auto it = perTerminal.begin(); it != perTerminal.end(); ++it)
            QVERIFY2(it.value() <= int(seconds.value(it.key())) + 2,
                     qPrintable("%1: %2 in %3 s"_q.arg(it.key())
                                    .arg(it.value())
                                    .arg(seconds.value(it.key()))));

        // The station: online with its package, then offline at its clean end.
        const QList<Message> states = live.messages("/stations/"_q + host);
        QVERIFY(states.size() >= 2);
        QCOMPARE(states.first().json["state"_q].toString(), "online"_q);
        QCOMPARE(states.first().json["configurationSha256"_q],
                 r.journal.first()["configurationSha256"_q]);
        QCOMPARE(states.last().json["state"_q].toString(), "offline"_q);
        QCOMPARE(states.last().json["reason"_q].toString(), "end"_q);
        const QList<Message> stationNow = later.messages("/stations/"_q);
        QCOMPARE(stationNow.size(), 1);
        QCOMPARE(stationNow.first().json["state"_q].toString(), "offline"_q);
    }

    // The broker stopped in the middle of a run and started again on its port: the records
    // made meanwhile wait and go when it is back, every id reaches it, the loss is said once
    // and the summary names the records that waited. Terminals 3 and 4 stay silent after their
    // reboot for 2 and 5 seconds: they finish while the broker is away, and after it is back.
    // "stopped": a clean stop, the third record is made while no broker listens. "frozen": the
    // broker stops answering (SIGSTOP), the third record is sent and never acknowledged, then
    // the broker is killed (its unsaved messages lost) and started again: the record in flight
    // is sent again.
    void brokerRestartsMidRun_data()
    {
        QTest::addColumn<bool>("freeze");
        QTest::newRow("stopped") << false;
        QTest::newRow("frozen") << true;
    }
    void brokerRestartsMidRun()
    {
        QFETCH(bool, freeze);
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        QVERIFY(broker.start());
        Subscriber live(port, "atelier"_q);
        QVERIFY(live.subscribed());
        int phase = 0;
        QElapsedTimer sinceThird;
        const Run r = run(
            work, "--devices 4 --catalogue 123456 --at 2 --reboot-silence 2000 --at 3 "
                  "--reboot-silence 5000"_q,
            {"--publish"_q, broker.url("atelier"_q)}, [&](QProcess &, const QString &journal) {
                if (phase == 0 && lines(journal) >= 2 && lines(journal + ".acked"_q) >= 2) {
                    freeze ? broker.signal(SIGSTOP) : broker.stop();
                    phase = 1;
                } else if (phase == 1 && lines(journal) >= 3) {
                    sinceThird.start();
                    phase = 2;
                } else if (phase == 2 && (!freeze || sinceThird.elapsed() > 1500)) {
                    // Frozen: time for the station to send the record into the void.
                    if (freeze)
                        broker.kill();
                    phase = broker.start() ? 3 : 4;
                }
                return phase >= 3;
            });
        QCOMPARE(phase, 3);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), 4);
        QCOMPARE(r.acked, idsOf(r.journal));
        const QString all = r.out + r.err;
        QCOMPARE(all.count("connexion au serveur MQTT 127.0.0.1:%1 perdue"_q.arg(port)), 1);
        QVERIFY(r.summary["publish"_q]["unsent"_q].toArray().isEmpty());
        QStringList waited;
        for (const QJsonValue &v : r.summary["publish"_q]["publishedAfterWaiting"_q].toArray())
            waited << v["terminal"_q].toString();
        QVERIFY2(waited.contains("TVX00003"_q) && !waited.contains("TVX00001"_q),
                 qPrintable(waited.join(" "_q)));
        QVERIFY2(r.out.contains("4 enregistrement(s) publié(s), dont %1 après une attente : "_q
                                    .arg(waited.size())),
                 qPrintable(r.out));

        // Every id reached the broker: seen live, or held now (a killed broker lost what it
        // held before).
        Subscriber later(port, "atelier"_q);
        QVERIFY(later.subscribed());
        const auto reached = [&] {
            return idsOf(live.messages("/terminals/"_q)) + idsOf(later.messages("/terminals/"_q));
        };
        const int held = freeze ? 2 : 4;
        QVERIFY(waitFor([&] { return later.messages("/terminals/"_q).size() >= held; }, 10000));
        QVERIFY(reached().contains(idsOf(r.journal)));
        QTest::qWait(300);
        QCOMPARE(later.messages("/terminals/"_q).size(), held);
    }

    // No broker at all during the run: the terminals are updated as without it, the refusal is
    // said once, the summary counts what is left; --flush delivers it once the broker is there,
    // and a second --flush has nothing to send.
    void unsentRecordsThenFlush()
    {
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        const QString url = broker.url("atelier"_q);
        const Run r = run(work, "--devices 2 --catalogue 123456"_q, {"--publish"_q, url});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), 2);
        QVERIFY(r.acked.isEmpty());
        QCOMPARE((r.out + r.err).count("refuse la connexion"_q), 1);
        QCOMPARE(r.summary["publish"_q]["unsent"_q].toArray().size(), 2);
        QVERIFY2(r.out.contains("0 enregistrement(s) publié(s), 2 non transmis : TVX00001, "
                                "TVX00002."_q),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("--flush les enverra"_q));

        QVERIFY(broker.start());
        Subscriber live(port, "atelier"_q);
        QVERIFY(live.subscribed());
        const QStringList flush{"--journal"_q, "journal.txt"_q, "--publish"_q, url, "--flush"_q};
        const Run sent = station(work, flush);
        QCOMPARE(sent.status, 0);
        QCOMPARE(sent.acked, idsOf(r.journal));
        QVERIFY(waitFor([&] { return live.messages("/terminals/"_q).size() >= 2; }, 10000));
        QCOMPARE(idsOf(live.messages("/terminals/"_q)), idsOf(r.journal));
        // Nothing about the station itself: --flush installs nothing.
        QVERIFY(live.messages("/stations/"_q).isEmpty());
        const Run again = station(work, flush);
        QCOMPARE(again.status, 0);
        QVERIFY2(again.out.contains("Rien à envoyer"_q), qPrintable(again.out));
    }

    // A link that fails for a reason of its own: said once, by its cause; the terminal is
    // updated all the same. With the right credentials the record goes through.
    void linkFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message"); // empty: published
        QTest::newRow("unknown host") << "no-such-broker.invalid"_q << QString() << QString()
                                      << "le nom du serveur MQTT no-such-broker.invalid est "
                                         "inconnu ; la station continue sans lui et réessaie."_q;
        QTest::newRow("wrong password")
            << "127.0.0.1"_q << "atelier"_q << "faux"_q
            << "n'accepte pas cette station : utilisateur ou mot de passe refusés, ou accès non "
               "autorisé (VARDEL_MQTT_USER, VARDEL_MQTT_PASSWORD) ; la station continue sans lui "
               "et réessaie."_q;
        QTest::newRow("right password") << "127.0.0.1"_q << "atelier"_q << "s3cret"_q << QString();
    }
    void linkFailures()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        const QString work = workFolder();
        const int port = freePort();
        QProcess passwd;
        passwd.start(QStandardPaths::findExecutable("mosquitto_passwd"_q),
                     {"-c"_q, "-b"_q, work + "/passwords"_q, "atelier"_q, "s3cret"_q});
        QVERIFY(passwd.waitForFinished(10000) && passwd.exitCode() == 0);
        Broker broker(work, port,
                      "allow_anonymous false\npassword_file %1/passwords"_q.arg(work));
        QVERIFY(broker.start());
        qputenv("VARDEL_MQTT_USER", user.toUtf8());
        qputenv("VARDEL_MQTT_PASSWORD", password.toUtf8());
        const Run r = run(work, "--devices 1 --catalogue 123456"_q,
                          {"--publish"_q, "mqtt://%1:%2/atelier"_q.arg(host).arg(port)});
        qunsetenv("VARDEL_MQTT_USER");
        qunsetenv("VARDEL_MQTT_PASSWORD");
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), 1);
        if (message.isEmpty()) {
            QCOMPARE(r.acked, idsOf(r.journal));
        } else {
            QVERIFY(r.acked.isEmpty());
            QCOMPARE((r.out + r.err).count(message), 1);
            QVERIFY(std::any_of(r.log.begin(), r.log.end(), [&](const QString &entry) {
                return entry.startsWith("Publication : "_q) && entry.endsWith(message);
            }));
        }
    }

    // A station that ends in the middle of a download. Stopped by a signal (SIGTERM, as a
    // supervisor sends it): the terminal's record (interrupted) and "offline" at its end. Killed
    // (kill -9): the broker publishes its last will, "offline" with "lost".
    void stationEnds_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "end"_q;
        QTest::newRow("SIGKILL") << int(SIGKILL) << "lost"_q;
    }
    void stationEnds()
    {
        QFETCH(int, signal);
        QFETCH(QString, reason);
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        QVERIFY(broker.start());
        Subscriber live(port, "atelier"_q);
        QVERIFY(live.subscribed());
        const Run r = run(work, "--devices 1 --catalogue 123456 --pace-9600 --work 60"_q,
                          {"--publish"_q, broker.url("atelier"_q)},
                          [&](QProcess &sim, const QString &) {
                              for (const Message &m : live.messages("/progress/"_q)) {
                                  if (m.json["stage"_q] == "download"_q) {
                                      // SIGTERM through vardel-sim, as a shell hands it on.
                                      ::kill(signal == SIGKILL ? stationOf(sim)
                                                               : pid_t(sim.processId()),
                                             signal);
                                      return true;
                                  }
                              }
                              return false;
                          });
        QVERIFY(waitFor(
            [&] {
                const QList<Message> states = live.messages("/stations/"_q);
                return states.size() >= 2 && states.last().json["state"_q] == "offline"_q;
            },
            20000));
        const QList<Message> states = live.messages("/stations/"_q);
        QCOMPARE(states.first().json["state"_q].toString(), "online"_q);
        QCOMPARE(states.last().json["reason"_q].toString(), reason);
        if (signal == SIGKILL) {
            QVERIFY(r.journal.isEmpty());
            return;
        }
        QCOMPARE(r.status, 1);
        QCOMPARE(r.journal.size(), 1);
        QCOMPARE(r.acked, idsOf(r.journal));
        const QList<Message> records = live.messages("/terminals/"_q);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().json["outcome"_q].toString(), "interrupted"_q);
    }

    // mqtts://: the broker's certificate checked against --publish-ca. Signed by that
    // authority: published; by another one: the TLS failure said once, the terminal updated.
    void tls_data()
    {
        QTest::addColumn<bool>("sameAuthority");
        QTest::newRow("its authority") << true;
        QTest::newRow("another authority") << false;
    }
    void tls()
    {
        QFETCH(bool, sameAuthority);
        const QString work = workFolder();
        const auto openssl = [&](const QStringList &arguments) {
            QProcess p;
            p.setWorkingDirectory(work);
            p.start("openssl"_q, arguments);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        const QString days = "1"_q;
        for (const QString &ca : {"ca"_q, "other"_q})
            QVERIFY(openssl({"req"_q, "-x509"_q, "-newkey"_q, "rsa:2048"_q, "-nodes"_q,
                             "-keyout"_q, ca + ".key"_q, "-out"_q, ca + ".pem"_q, "-subj"_q,
                             "/CN=vardel test "_q + ca, "-days"_q, days}));
        QVERIFY(openssl({"req"_q, "-new"_q, "-newkey"_q, "rsa:2048"_q, "-nodes"_q, "-keyout"_q,
                         "server.key"_q, "-out"_q, "server.csr"_q, "-subj"_q, "/CN=127.0.0.1"_q,
                         "-addext"_q, "subjectAltName=IP:127.0.0.1"_q}));
        QVERIFY(openssl({"x509"_q, "-req"_q, "-in"_q, "server.csr"_q, "-CA"_q, "ca.pem"_q,
                         "-CAkey"_q, "ca.key"_q, "-CAcreateserial"_q, "-out"_q, "server.pem"_q,
                         "-days"_q, days, "-copy_extensions"_q, "copy"_q}));
        const int port = freePort();
        Broker broker(work, port,
                      "allow_anonymous true\ncafile %1/ca.pem\ncertfile %1/server.pem\n"
                      "keyfile %1/server.key"_q.arg(work));
        QVERIFY(broker.start());
        const QString url = "mqtts://127.0.0.1:%1/atelier"_q.arg(port);
        const Run r = run(work, "--devices 1 --catalogue 123456"_q,
                          {"--publish"_q, url, "--publish-ca"_q,
                           work + (sameAuthority ? "/ca.pem"_q : "/other.pem"_q)});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), 1);
        if (sameAuthority) {
            QCOMPARE(r.acked, idsOf(r.journal));
        } else {
            QVERIFY(r.acked.isEmpty());
            QCOMPARE((r.out + r.err).count("la connexion TLS au serveur MQTT 127.0.0.1:%1 a échoué"_q
                                               .arg(port)),
                     1);
        }
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
