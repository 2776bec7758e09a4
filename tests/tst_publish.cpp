// vardel-station --publish against a real broker: mosquitto started by the test on 127.0.0.1
// and a free port, and subscribers made with the station's own client library. The station runs
// as its users run it, under vardel-sim with mocked terminals and a tiny package.
#include "station/brokeraddress.h"
#include "childsignal.h"
#include "pack.h"
#include "packagefixture.h"
#include "programtimings.h"
#include "replies.h"
#include "sanitizerreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kUpdatedText = "Installation réalisée avec succès"_q;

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
    Broker(const QString &folder, int port, const QString &extra = QString(),
           bool persistent = true)
        : dir(folder), brokerPort(port)
    {
        fixture::write(dir + "/mosquitto.conf"_q,
                       "listener %1 127.0.0.1\npersistence %5\npersistence_location %2/\n"
                       "log_dest stderr\nuser %4\n%3\n"_q.arg(port)
                           .arg(dir)
                           .arg(extra.isEmpty() ? "allow_anonymous true"_q : extra)
                           .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))
                           .arg(persistent ? "true"_q : "false"_q)
                           .toUtf8());
    }
    // What the broker wrote on its standard error (its log) so far.
    QString log()
    {
        logged += QString::fromUtf8(process.readAllStandardError());
        return logged;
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
    QString logged;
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

// A failed check's message: the end of the station's output, where its summary is (a whole
// output is cut short by the test framework).
QString summaryEnd(const QString &out)
{
    return out.right(1500);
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
    QString caught; // the first sanitizer report of a run in this test function
    QString host;

    // vardel-sim with `terminals`, running the station with --package, --json, --journal in a
    // working folder of its own (kept in `work`) and `station`; `during` may act on the run.
    Run run(const QString &work, const QString &terminals, const QStringList &station,
            const std::function<bool(QProcess &, const QString &journal)> &during = {})
    {
        return run(work, terminals.split(QLatin1Char(' '), Qt::SkipEmptyParts), station, during);
    }
    // The same, with vardel-sim's options one by one (an empty serial number is one); the
    // station is started through `wrapper` when there is one (unshare, sh -c).
    Run run(const QString &work, const QStringList &terminals, const QStringList &station,
            const std::function<bool(QProcess &, const QString &journal)> &during = {},
            const QStringList &wrapper = {})
    {
        Run result;
        const QString json = work + "/summary.json"_q;
        const QString journal = work + "/journal.txt"_q;
        QProcess sim;
        sim.setWorkingDirectory(work);
        sim.start(QStringLiteral(VARDEL_SIM_PATH),
                  QStringList{"--mock"_q, "--device"_q, base} +
                      programtimings::terminalOptions() + terminals + QStringList{"--"_q} +
                      wrapper +
                      QStringList{QStringLiteral(VARDEL_STATION_PATH), "--package"_q, package,
                                  "--json"_q, json, "--journal"_q, journal} +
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
        const QByteArray stderrText = sim.readAllStandardError();
        result.err = QString::fromUtf8(stderrText);
        if (caught.isEmpty())
            caught = sanitizer::reportIn(stderrText);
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
    Run station(const QString &work, const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(work);
        p.start(QStringLiteral(VARDEL_STATION_PATH), arguments);
        Run result;
        if (!p.waitForFinished(60000))
            p.kill();
        result.out = QString::fromUtf8(p.readAllStandardOutput());
        const QByteArray stderrText = p.readAllStandardError();
        result.err = QString::fromUtf8(stderrText);
        if (caught.isEmpty())
            caught = sanitizer::reportIn(stderrText);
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
    // No program a run of the test function started (vardel-sim, the station) was caught by a
    // sanitizer; its report, whole, is in the test's output.
    void init() { caught.clear(); }
    void cleanup() { QVERIFY2(caught.isEmpty(), qPrintable(caught)); }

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
        // Prefixes MQTT refuses, which were accepted and then never published.
        QTest::newRow("next line U+0085")
            << QStringList{"--publish"_q, "mqtt://127.0.0.1/a\u0085b"_q}
            << "le caractère de contrôle U+0085, qu'un sujet MQTT ne peut pas porter"_q;
        QTest::newRow("noncharacter U+FFFF")
            << QStringList{"--publish"_q, "mqtt://127.0.0.1/a"_q + QChar(0xffff)}
            << "le non-caractère U+FFFF"_q;
        QTest::newRow("prefix longer than a topic")
            << QStringList{"--publish"_q, "mqtt://127.0.0.1/"_q + QString(65535, QLatin1Char('p'))}
            << "le préfixe des sujets fait 65535 octets"_q;
        // A Latin-1 byte, as a shell in a Latin-1 locale passes "café": refused, where a lossy
        // decoding published under "caf\uFFFD". The station gets the raw byte through sh.
        QTest::newRow("byte that is not UTF-8")
            << QStringList{"--publish"_q, "RAW:mqtt://127.0.0.1/caf\\351"_q}
            << "n'est pas en UTF-8 (octet 0xE9 à la position 21)"_q;
    }
    void unusableAddress()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const QString work = workFolder();
        QStringList wrapper;
        if (options.last().startsWith("RAW:"_q)) {
            // sh hands the station its own arguments, then --publish with printf's bytes.
            wrapper = QStringList{"/bin/sh"_q, "-c"_q,
                                  "exec \"$0\" \"$@\" --publish \"$(printf '%1')\""_q.arg(
                                      options.last().mid(4))};
            options.clear();
        }
        const Run r = run(work, {"--devices"_q, "1"_q, "--catalogue"_q, "123456"_q}, options,
                          {}, wrapper);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.err.contains("secret"_q), qPrintable(r.err)); // a password is never shown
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
        QVERIFY2(r.out.contains("atelier : 4 enregistrement(s) publié(s)."_q),
                 qPrintable(summaryEnd(r.out)));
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
    // reboot for 4 and 7 seconds (within the package's 10 s): they finish while the broker is
    // away, and after it is back.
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
            work, "--devices 4 --catalogue 123456 --at 2 --reboot-silence 4000 --at 3 "
                  "--reboot-silence 7000"_q,
            {"--publish"_q, broker.url("atelier"_q)}, [&](QProcess &, const QString &journal) {
                if (phase == 0 && lines(journal) >= 3) {
                    phase = 5; // the third record came before the broker went: nothing to prove
                } else if (phase == 0 && lines(journal) >= 2 &&
                           lines(journal + ".acked"_q) >= 2) {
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
                 qPrintable(summaryEnd(r.out)));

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
        // Listed in the order the terminals finished, which either may win.
        QVERIFY2(r.out.contains("0 enregistrement(s) publié(s), 2 non transmis : TVX00001, "
                                "TVX00002."_q) ||
                     r.out.contains("0 enregistrement(s) publié(s), 2 non transmis : TVX00002, "
                                    "TVX00001."_q),
                 qPrintable(summaryEnd(r.out)));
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

    // Serial numbers a hostile workshop meets: MQTT's separators and wildcards, the escape
    // character itself, a non-ASCII one, none at all, and one number on two terminals. Each
    // terminal leaves one retained record of its own, on the level its name gives
    // (topicLevel), and the record keeps the name as it was; the two that share a number are
    // told apart by their ports. With '_' for every special character, four of them shared one
    // topic, and "€" blocked every record behind it.
    void hostileSerialNumbers()
    {
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        QVERIFY(broker.start());
        const QStringList serials{"X/1"_q, "X_1"_q, "X+1"_q, "X#1"_q, "X%2F1"_q,
                                  "X€1"_q, QString(), "0001"_q, "0001"_q};
        QStringList terminals{"--devices"_q, QString::number(serials.size()), "--catalogue"_q,
                              "123456"_q};
        for (int k = 0; k < serials.size(); ++k)
            terminals << "--at"_q << QString::number(k) << "--serial"_q << serials.at(k);
        const Run r = run(work, terminals, {"--publish"_q, broker.url("atelier"_q)});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), serials.size());
        QCOMPARE(r.acked, idsOf(r.journal));
        QVERIFY2(r.out.contains("atelier : %1 enregistrement(s) publié(s)."_q.arg(serials.size())),
                 qPrintable(summaryEnd(r.out)));

        Subscriber later(port, "atelier"_q);
        QVERIFY(later.subscribed());
        QVERIFY(waitFor([&] { return later.messages("/terminals/"_q).size() >= serials.size(); },
                        10000));
        QTest::qWait(300);
        const QList<Message> retained = later.messages("/terminals/"_q);
        QCOMPARE(retained.size(), serials.size());
        QCOMPARE(idsOf(retained), idsOf(r.journal));
        QMap<QString, QString> expected; // topic -> serial number
        for (int k = 0; k < serials.size(); ++k) {
            const bool shared = serials.at(k) == "0001"_q;
            const QString level = serials.at(k).isEmpty() || shared
                                      ? topicLevel(serials.at(k)) + "@"_q + topicLevel(base +
                                                                                 QString::number(k))
                                      : topicLevel(serials.at(k));
            expected.insert("atelier/terminals/"_q + level, serials.at(k));
        }
        QStringList seen;
        for (const Message &m : retained) {
            qInfo("%s", qPrintable(m.topic));
            seen << m.topic;
            QVERIFY2(expected.contains(m.topic), qPrintable(m.topic));
            QCOMPARE(m.json["serialNumber"_q].toString(), expected.value(m.topic));
            QCOMPARE(m.json["serialNumberShared"_q].toBool(), m.topic.contains("0001@"_q));
            // The level reads back into the name (the part before '@').
            QString name;
            QVERIFY(topicName(m.topic.section(QLatin1Char('/'), 2).section(QLatin1Char('@'), 0, 0),
                              name));
            QCOMPARE(name, expected.value(m.topic));
        }
        seen.sort();
        QStringList wanted = expected.keys();
        wanted.sort();
        QCOMPARE(seen, wanted);
    }

    // A broker whose access rules refuse terminals/#: MQTT 5's PUBACK says so. The record is
    // not "publié", not written beside the journal, said once with the broker's reason and
    // counted apart; the terminal is updated all the same. Once the rules let it through,
    // --flush sends it.
    void refusedByAccessRules()
    {
        const QString work = workFolder();
        const int port = freePort();
        QVERIFY(fixture::write(work + "/acl"_q, "topic read atelier/#\n"
                                                "topic readwrite atelier/stations/#\n"
                                                "topic write atelier/progress/#\n"));
        {
            Broker broker(work, port, "allow_anonymous true\nacl_file %1/acl"_q.arg(work));
            QVERIFY(broker.start());
            const Run r = run(work, "--devices 2 --catalogue 123456"_q,
                              {"--publish"_q, broker.url("atelier"_q)});
            QCOMPARE(r.status, 0);
            QCOMPARE(r.journal.size(), 2);
            QVERIFY(r.acked.isEmpty());
            const QString reason = "accès non autorisé par ses règles, code 135"_q;
            QVERIFY2(r.out.contains("atelier : 0 enregistrement(s) publié(s).\n2 refusé(s) par le "
                                    "serveur : TVX0000"_q) &&
                         r.out.contains(" ("_q + reason + "), TVX0000"_q) &&
                         r.out.contains("--flush les enverra à nouveau."_q),
                     qPrintable(summaryEnd(r.out)));
            qInfo("%s", qPrintable(r.out.mid(r.out.indexOf("Serveur MQTT"_q))));
            // Said once for the two, with the reason.
            QCOMPARE((r.out + r.err).count("refuse l'enregistrement de TVX0000"_q), 1);
            const QJsonObject publish = r.summary["publish"_q].toObject();
            QCOMPARE(publish["published"_q].toInt(), 0);
            QCOMPARE(publish["refused"_q].toArray().size(), 2);
            QCOMPARE(publish["refused"_q][0]["reason"_q].toString(),
                     "refusé par le serveur : "_q + reason);
            QVERIFY(publish["unsent"_q].toArray().isEmpty());
        }
        QVERIFY(fixture::write(work + "/acl"_q, "topic readwrite atelier/#\n"));
        Broker broker(work, port, "allow_anonymous true\nacl_file %1/acl"_q.arg(work));
        QVERIFY(broker.start());
        const Run sent = station(work, {"--journal"_q, "journal.txt"_q, "--publish"_q,
                                        broker.url("atelier"_q), "--flush"_q});
        QCOMPARE(sent.status, 0);
        QCOMPARE(sent.acked.size(), 2);
    }

    // A broker whose maximum packet size (announced in its MQTT 5 CONNACK) is below one record,
    // the record of a terminal with a long serial number, which finishes first: that record is
    // set aside with its reason, the two behind it are published, the link never drops (the
    // broker used to cut it every half second, the cause unsaid). --flush sets it aside again.
    void recordLargerThanTheBroker()
    {
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port, "allow_anonymous true\nmax_packet_size 12000"_q);
        QVERIFY(broker.start());
        const QString longSerial(6000, QLatin1Char('L'));
        const Run r = run(work,
                          {"--devices"_q, "3"_q, "--catalogue"_q, "123456"_q, "--at"_q, "0"_q,
                           "--serial"_q, longSerial, "--at"_q, "1"_q, "--reboot-silence"_q,
                           "1500"_q, "--at"_q, "2"_q, "--reboot-silence"_q, "1500"_q},
                          {"--publish"_q, broker.url("atelier"_q)});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.journal.size(), 3);
        QCOMPARE(r.acked.size(), 2);
        const auto tooLarge =
            std::find_if(r.journal.cbegin(), r.journal.cend(), [&](const QJsonObject &o) {
                return o["serialNumber"_q].toString() == longSerial;
            });
        QVERIFY(tooLarge != r.journal.cend());
        QVERIFY(!r.acked.contains((*tooLarge)["id"_q].toString()));
        const QRegularExpression line(
            "\n1 mis de côté : L{6000} \\(trop grand pour le serveur : (\\d+) octets, il en "
            "accepte 12000 au plus\\)\\.\n"_q);
        const QRegularExpressionMatch said = line.match(r.out);
        QVERIFY2(said.hasMatch() && said.captured(1).toInt() > 12000,
                 qPrintable(summaryEnd(r.out)));
        QVERIFY2(r.out.contains("atelier : 2 enregistrement(s) publié(s).\n1 mis de côté"_q),
                 qPrintable(summaryEnd(r.out)));
        qInfo("%s", qPrintable(r.out.mid(r.out.indexOf("Serveur MQTT"_q))
                                   .replace(longSerial, "L…(6000)…L"_q)));
        QCOMPARE((r.out + r.err).count("est mis de côté (trop grand pour le serveur"_q), 1);
        QCOMPARE((r.out + r.err).count("perdue"_q), 0);
        QCOMPARE(r.summary["publish"_q]["setAside"_q].toArray().size(), 1);
        QVERIFY(!broker.log().contains("disconnect"_q, Qt::CaseInsensitive));

        const Run again = station(work, {"--journal"_q, "journal.txt"_q, "--publish"_q,
                                         broker.url("atelier"_q), "--flush"_q});
        QCOMPARE(again.status, 1);
        QVERIFY2(again.out.contains("0 enregistrement(s) publié(s).\n1 mis de côté"_q),
                 qPrintable(again.out));
    }

    // A broker restarted without persistence has lost every retained record: --republish sends
    // the journal's records again, acknowledged or not, says how many, and a dashboard that
    // subscribes then gets each terminal's latest record again.
    void republishAfterBrokerLostItsRecords()
    {
        const QString work = workFolder();
        const int port = freePort();
        const QString url = "mqtt://127.0.0.1:%1/atelier"_q.arg(port);
        {
            Broker broker(work, port, QString(), false);
            QVERIFY(broker.start());
            const Run r = run(work, "--devices 2 --catalogue 123456"_q, {"--publish"_q, url});
            QCOMPARE(r.status, 0);
            QCOMPARE(r.acked.size(), 2);
        }
        Broker broker(work, port, QString(), false);
        QVERIFY(broker.start());
        {
            Subscriber empty(port, "atelier"_q);
            QVERIFY(empty.subscribed());
            QTest::qWait(500);
            QVERIFY(empty.messages("/terminals/"_q).isEmpty());
        }
        const QStringList journal{"--journal"_q, "journal.txt"_q, "--publish"_q, url};
        const Run flushed = station(work, journal + QStringList{"--flush"_q});
        QVERIFY2(flushed.status == 0 && flushed.out.contains("Rien à envoyer"_q),
                 qPrintable(flushed.out));
        const Run sent = station(work, journal + QStringList{"--republish"_q});
        QCOMPARE(sent.status, 0);
        QVERIFY2(sent.out.contains("2 enregistrement(s) du journal renvoyé(s) sur %1, dont 2 "
                                   "confirmé(s) par le serveur."_q.arg(url)),
                 qPrintable(sent.out));
        QCOMPARE(readText(work + "/journal.txt.acked"_q).count(QLatin1Char('\n')), 2);
        Subscriber later(port, "atelier"_q);
        QVERIFY(later.subscribed());
        QVERIFY(waitFor([&] { return later.messages("/terminals/"_q).size() >= 2; }, 10000));
        QList<QJsonObject> records;
        for (const QString &line :
             readText(work + "/journal.txt"_q).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            records << QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(idsOf(later.messages("/terminals/"_q)), idsOf(records));
    }

    // Two PCs cloned from one image share a host name: each station's presence is its own
    // (HOST@ID), so neither overwrites the other's. Without --station-id the id comes from the
    // machine's, the same in every run.
    void twoStationsOneHostName()
    {
        const QString work = workFolder();
        const int port = freePort();
        Broker broker(work, port);
        QVERIFY(broker.start());
        QStringList ids;
        for (const QString &id : {"poste-a"_q, "poste-b"_q, QString(), QString()}) {
            QStringList options{"--publish"_q, broker.url("atelier"_q)};
            if (!id.isEmpty())
                options << "--station-id"_q << id;
            const Run r = run(work, "--devices 1 --catalogue 123456"_q, options);
            QCOMPARE(r.status, 0);
            ids << r.journal.last()["station"_q].toString();
        }
        QCOMPARE(ids.mid(0, 2), (QStringList{"poste-a"_q, "poste-b"_q}));
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$"_q).match(ids.at(2)).hasMatch());
        QCOMPARE(ids.at(3), ids.at(2));
        Subscriber later(port, "atelier"_q);
        QVERIFY(later.subscribed());
        QVERIFY(waitFor([&] { return later.messages("/stations/"_q).size() >= 3; }, 10000));
        QTest::qWait(300);
        QStringList topics;
        for (const Message &m : later.messages("/stations/"_q)) {
            topics << m.topic;
            QCOMPARE(m.json["state"_q].toString(), "offline"_q);
            QCOMPARE(m.json["host"_q].toString(), host);
            QCOMPARE(m.topic, "atelier/stations/"_q + stationLevel(host, m.json["station"_q]
                                                                          .toString()));
        }
        topics.sort();
        QStringList wanted;
        for (const QString &id : ids.mid(0, 3))
            wanted << "atelier/stations/"_q + stationLevel(host, id);
        wanted.sort();
        QCOMPARE(topics, wanted);
    }

    // A user name and password over plain mqtt:// to a host other than this machine: refused
    // before anything is touched, with the remedy, and no connection is attempted (the station
    // runs in a network namespace of its own: nothing could leave it anyway). With
    // --publish-insecure it connects (and finds no network there).
    void credentialsInClear_data()
    {
        QTest::addColumn<bool>("insecure");
        QTest::newRow("refused") << false;
        QTest::newRow("--publish-insecure") << true;
    }
    void credentialsInClear()
    {
        QFETCH(bool, insecure);
        const QString work = workFolder();
        qputenv("VARDEL_MQTT_USER", "atelier");
        qputenv("VARDEL_MQTT_PASSWORD", "s3cret");
        QStringList options{"--publish"_q, "mqtt://192.0.2.7/atelier"_q};
        if (insecure)
            options << "--publish-insecure"_q;
        const Run r = run(work, {"--devices"_q, "1"_q, "--catalogue"_q, "123456"_q}, options, {},
                          {"unshare"_q, "--net"_q, "--"_q});
        qunsetenv("VARDEL_MQTT_USER");
        qunsetenv("VARDEL_MQTT_PASSWORD");
        const QString said = "partiraient en clair vers 192.0.2.7:1883, que tout le réseau entre "
                             "les deux peut lire : rien n'est envoyé. Utilisez "
                             "mqtts://192.0.2.7/atelier (TLS), ou --publish-insecure"_q;
        if (!insecure) {
            QCOMPARE(r.status, 2);
            QVERIFY2(r.err.contains(said), qPrintable(r.err));
            QVERIFY2(r.err.contains("] frames: none\n"_q), qPrintable(r.err));
            QVERIFY(!r.log.contains("Démarrage de la recherche de terminal"_q));
            QVERIFY(std::none_of(r.log.begin(), r.log.end(), [](const QString &entry) {
                return entry.startsWith("Publication"_q);
            }));
            return;
        }
        QCOMPARE(r.status, 0);
        QVERIFY(!r.err.contains(said));
        QVERIFY2((r.out + r.err).contains("le serveur MQTT 192.0.2.7:1883 est injoignable"_q),
                 qPrintable(r.out + r.err));
    }

    // Links in the place of the JSON summary, the journal and the file of acknowledged ids:
    // refused before any terminal is touched, the link and what it leads to left as they
    // were. A link put in the JSON's place during the run is refused at its end.
    void linksRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("during");
        QTest::addColumn<QString>("message");
        QTest::newRow("JSON") << "summary.json"_q << false
                              << "le bilan JSON ne pourra pas être écrit dans %1/summary.json : "_q;
        QTest::newRow("journal") << "journal.txt"_q << false
                                 << "le journal %1/journal.txt ne peut pas être ouvert : "_q;
        QTest::newRow("acked") << "journal.txt.acked"_q << false
                               << "le fichier des envois confirmés %1/journal.txt.acked ne peut "
                                  "pas être ouvert : "_q;
        QTest::newRow("JSON during the run") << "summary.json"_q << true
                                             << "le bilan JSON ne peut pas être écrit dans "
                                                "%1/summary.json : "_q;
    }
    void linksRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, during);
        QFETCH(QString, message);
        const QString work = workFolder();
        const QString victim = work + "/victim"_q;
        QVERIFY(fixture::write(victim, "victim\n"));
        const QString link = work + "/"_q + name;
        const auto plant = [&] { return QFile::link(victim, link); };
        if (!during)
            QVERIFY(plant());
        // The second terminal finishes seconds after the first: the link goes in meanwhile.
        const Run r = run(work, "--devices 2 --catalogue 123456 --at 1 --reboot-silence 5000"_q,
                          {"--publish"_q, "mqtt://127.0.0.1:%1/atelier"_q.arg(freePort())},
                          during ? [&](QProcess &, const QString &journal) {
                              return lines(journal) >= 1 && plant();
                          } : std::function<bool(QProcess &, const QString &)>());
        QCOMPARE(r.status, during ? 1 : 2);
        const QString said = message.arg(work) + "%1 est un lien symbolique (vers %2) : rien "
                                                 "n'est écrit à travers un lien"_q.arg(link, victim);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(readText(victim), "victim\n"_q);
        QVERIFY(QFileInfo(link).isSymLink());
        if (!during) {
            QVERIFY2(r.err.contains("] frames: none\n"_q), qPrintable(r.err));
        } else {
            QCOMPARE(r.journal.size(), 2);
        }
    }

    // A full disk (a small tmpfs, filled) under the JSON summary, then under the journal: the
    // write is an error with its cause, exit status 1, and no empty file is left or announced.
    // QSaveFile's buffered write failed only at its commit and left a 0-byte summary.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::newRow("JSON") << "--json"_q
                              << "le bilan JSON ne peut pas être écrit dans %1/summary.json : "
                                 "plus de place sur le disque (à l'écriture)"_q;
        QTest::newRow("journal") << "--journal"_q
                                 << "le journal %1/journal.txt ne peut pas être écrit : plus de "
                                    "place sur le disque"_q;
    }
    void fullDisk()
    {
        QFETCH(QString, output);
        QFETCH(QString, message);
        const QString work = workFolder();
        const QString full = work + "/full"_q;
        QVERIFY(QDir().mkpath(full));
        const QByteArray point = QFile::encodeName(full);
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable("no small file system to fill (mount: "_q +
                             QString::fromLocal8Bit(std::strerror(errno)) + ")"_q));
        const std::unique_ptr<const char, void (*)(const char *)> unmount(
            point.constData(), [](const char *p) { ::umount2(p, MNT_DETACH); });
        QFile filler(full + "/filler"_q);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        filler.close();
        const QString file = full + (output == "--json"_q ? "/summary.json"_q : "/journal.txt"_q);
        const Run r = run(work, "--devices 1 --catalogue 123456"_q, {output, file});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message.arg(full)), qPrintable(r.err));
        if (output == "--json"_q) {
            QVERIFY(!QFileInfo::exists(file));
        } else {
            QCOMPARE(QFileInfo(file).size(), 0); // opened before the run, never written
            QVERIFY2(r.out.contains(kUpdatedText), qPrintable(summaryEnd(r.out)));
        }
        QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"filler"_q} + (output == "--json"_q ? QStringList()
                                                                : QStringList{"journal.txt"_q}));
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
