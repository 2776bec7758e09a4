// The workshop window's settings file: where it is looked for, what it may say, and what it
// refuses, as vardel-station refuses the same options.
#include "station/workshopsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString operator""_q(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

} // namespace

class TestWorkshopSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir work;

private slots:
    void initTestCase() { QVERIFY(work.isValid()); }

    // A complete file, written as people write them: comments, blank lines, spaces around
    // the '=', Windows line ends and a byte order mark; the authority's file taken from the
    // file's own folder.
    void completeFile()
    {
        const QString path = work.filePath("complete/atelier.conf"_q);
        QVERIFY(writeFile(path, "\xEF\xBB\xBF# l'atelier 3\r\n"
                                "\r\n"
                                "publish =  mqtts://broker.example:8884/usine/atelier-3 \r\n"
                                "  publish-ca=certs/ca.pem\r\n"
                                "publish-insecure = oui\r\n"
                                "station-id = atelier-3\r\n"));
        StationSettings settings;
        settings.packageDir = "/opt/paquet"_q; // what the file does not speak of is kept
        QString error;
        QVERIFY2(workshopsettings::read(path, settings, error), qPrintable(error));
        QCOMPARE(settings.publishUrl, "mqtts://broker.example:8884/usine/atelier-3"_q);
        QVERIFY(settings.broker.tls);
        QCOMPARE(settings.broker.host, "broker.example"_q);
        QCOMPARE(settings.broker.port, 8884);
        QCOMPARE(settings.broker.prefix, "usine/atelier-3"_q);
        QCOMPARE(settings.publishCa, work.filePath("complete/certs/ca.pem"_q));
        QVERIFY(settings.publishInsecure);
        QCOMPARE(settings.stationId, "atelier-3"_q);
        QCOMPARE(settings.packageDir, "/opt/paquet"_q);

        // An absolute authority stays where it is; false is false; the default port.
        QVERIFY(writeFile(path, "publish = mqtt://localhost/vardel\n"
                                "publish-insecure = false\n"));
        StationSettings plain;
        QVERIFY2(workshopsettings::read(path, plain, error), qPrintable(error));
        QCOMPARE(plain.broker.port, int(BrokerAddress::kPlainPort));
        QVERIFY(!plain.broker.tls);
        QVERIFY(!plain.publishInsecure);
        QVERIFY(plain.publishCa.isEmpty());
        QVERIFY(plain.stationId.isEmpty());
    }

    // No file, or one with nothing but comments: nothing is published.
    void noBroker()
    {
        QString error;
        StationSettings settings;
        QVERIFY(workshopsettings::read(work.filePath("absent.conf"_q), settings, error));
        QVERIFY(settings.publishUrl.isEmpty());
        QVERIFY(error.isEmpty());
        const QString path = work.filePath("comments.conf"_q);
        QVERIFY(writeFile(path, "# publish = mqtt://localhost/vardel\n\n"));
        QVERIFY(workshopsettings::read(path, settings, error));
        QVERIFY(settings.publishUrl.isEmpty());
        // A station id alone goes into the journal's records, without a broker.
        QVERIFY(writeFile(path, "station-id = poste-7\n"));
        QVERIFY2(workshopsettings::read(path, settings, error), qPrintable(error));
        QCOMPARE(settings.stationId, "poste-7"_q);
        QVERIFY(settings.publishUrl.isEmpty());
    }

    // What is refused: the message names the file, the line where it can, and why; the
    // settings are left as they were.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no equals sign")
            << QByteArray("publish mqtt://localhost/v\n") << "ligne 1 : une ligne de réglage"_q;
        QTest::newRow("unknown key")
            << QByteArray("# broker\npublish = mqtt://localhost/v\npublier = x\n")
            << "ligne 3 : clé inconnue « publier »"_q;
        QTest::newRow("repeated key")
            << QByteArray("station-id = a\nstation-id = b\n")
            << "ligne 2 : « station-id » est déjà donnée plus haut"_q;
        QTest::newRow("empty value") << QByteArray("publish =\n")
                                     << "ligne 1 : « publish » attend une valeur"_q;
        QTest::newRow("other scheme")
            << QByteArray("publish = http://broker/v\n")
            << "ligne 1 : adresse de publication incorrecte « http://broker/v »"_q;
        QTest::newRow("no prefix") << QByteArray("publish = mqtt://broker\n")
                                   << "ligne 1 : adresse de publication incorrecte"_q;
        QTest::newRow("address not UTF-8")
            << QByteArray("publish = mqtt://broker/\xE9t\xE9\n") << "pas en UTF-8"_q;
        QTest::newRow("wildcard prefix") << QByteArray("publish = mqtt://broker/a/#\n")
                                         << "ligne 1 : adresse de publication incorrecte"_q;
        QTest::newRow("authority without TLS")
            << QByteArray("publish = mqtt://broker/v\npublish-ca = /etc/ca.pem\n")
            << "publish-ca ne sert qu'avec une adresse mqtts://"_q;
        QTest::newRow("authority without broker")
            << QByteArray("publish-ca = /etc/ca.pem\n") << "publish-ca ne sert qu'avec publish"_q;
        QTest::newRow("insecure without broker")
            << QByteArray("publish-insecure = true\n")
            << "publish-insecure ne sert qu'avec publish"_q;
        QTest::newRow("insecure neither true nor false")
            << QByteArray("publish = mqtt://broker/v\npublish-insecure = peut-être\n")
            << "ligne 2 : publish-insecure vaut true ou false, pas « peut-être »"_q;
        QTest::newRow("station id not UTF-8")
            << QByteArray("station-id = poste\xFF\n")
            << "ligne 1 : la valeur de « station-id » n'est pas écrite en UTF-8"_q;
    }
    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString path = work.filePath("refused.conf"_q);
        QVERIFY(writeFile(path, content));
        StationSettings settings;
        settings.stationId = "avant"_q;
        QString error;
        QVERIFY(!workshopsettings::read(path, settings, error));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        QCOMPARE(settings.stationId, "avant"_q);
        QVERIFY(settings.publishUrl.isEmpty());
        QVERIFY(!settings.publishInsecure);
    }

    // A password written into the address is refused and never repeated in the message.
    void passwordNeverShown()
    {
        const QString path = work.filePath("password.conf"_q);
        QVERIFY(writeFile(path, "publish = mqtt://atelier:s3cret@broker/v\n"));
        StationSettings settings;
        QString error;
        QVERIFY(!workshopsettings::read(path, settings, error));
        QVERIFY2(error.contains("VARDEL_MQTT_USER"_q), qPrintable(error));
        QVERIFY2(!error.contains("s3cret"_q), qPrintable(error));
        QVERIFY(settings.publishUrl.isEmpty());
    }

    // A path that exists and cannot be read as a file is an error, not an absent file.
    void unreadable()
    {
        const QString folder = work.filePath("folder.conf"_q);
        QVERIFY(QDir().mkpath(folder));
        StationSettings settings;
        QString error;
        QVERIFY(!workshopsettings::read(folder, settings, error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(folder)), qPrintable(error));
        QVERIFY2(error.contains("ne peuvent pas être lus"_q), qPrintable(error));
        // A link to nowhere is no file either.
        const QString dangling = work.filePath("dangling.conf"_q);
        QVERIFY(QFile::link(work.filePath("nowhere"_q), dangling));
        QVERIFY(!workshopsettings::read(dangling, settings, error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(dangling)), qPrintable(error));
    }

    // Where the file is looked for: the user's configuration folder first, then the system's;
    // the user's path when there is none. The journal goes beside the log.
    void locations()
    {
        const QString home = work.filePath("home-config"_q);
        const QString system = work.filePath("system-config"_q);
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(system));
        const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
        const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system));
        const QString homeFile = home + "/vardel/atelier.conf"_q;
        const QString systemFile = system + "/vardel/atelier.conf"_q;
        const QString none = workshopsettings::file();
        QVERIFY(writeFile(systemFile, "station-id = systeme\n"));
        const QString systemOnly = workshopsettings::file();
        QVERIFY(writeFile(homeFile, "station-id = utilisateur\n"));
        const QString both = workshopsettings::file();
        qputenv("XDG_CONFIG_HOME", savedHome);
        qputenv("XDG_CONFIG_DIRS", savedDirs);
        QCOMPARE(none, homeFile);
        QCOMPARE(systemOnly, systemFile);
        QCOMPARE(both, homeFile);

        QCOMPARE(workshopsettings::journalIn("/srv/atelier"_q),
                 "/srv/atelier/atelier_journal.jsonl"_q);
    }
};

QTEST_GUILESS_MAIN(TestWorkshopSettings)
#include "tst_workshopsettings.moc"
