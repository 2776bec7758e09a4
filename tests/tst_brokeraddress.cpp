// The broker addresses vardel-station takes, the topic levels it makes of names, and how it
// shows those names.
#include "station/brokeraddress.h"
#include "station/report.h"
#include "station/stationid.h"

#include "replies.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <mosquitto.h>

Q_DECLARE_METATYPE(QByteArray)

namespace {

// Whether libmosquitto would publish to `topic` (the checks it makes before sending).
bool publishable(const QString &topic)
{
    const QByteArray bytes = topic.toUtf8();
    return mosquitto_validate_utf8(bytes.constData(), int(bytes.size())) == MOSQ_ERR_SUCCESS &&
           mosquitto_pub_topic_check2(bytes.constData(), size_t(bytes.size())) ==
               MOSQ_ERR_SUCCESS;
}

} // namespace

class TestBrokerAddress : public QObject
{
    Q_OBJECT

private slots:
    // The addresses a station takes.
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("default port") << QByteArray("mqtt://broker/vardel") << false
                                      << "broker"_q << 1883 << "vardel"_q;
        QTest::newRow("TLS, levels, trailing slash")
            << QByteArray("mqtts://broker.example:8884/usine/atelier-3/") << true
            << "broker.example"_q << 8884 << "usine/atelier-3"_q;
        QTest::newRow("TLS default port") << QByteArray("MQTTS://10.0.0.5/v") << true
                                          << "10.0.0.5"_q << 8883 << "v"_q;
        QTest::newRow("IPv6") << QByteArray("mqtt://[::1]:1884/v") << false << "::1"_q << 1884
                              << "v"_q;
        QTest::newRow("UTF-8 prefix") << QByteArray("mqtt://b/usine/\xc3\xa9t\xc3\xa9/\xe2\x82\xac")
                                      << false << "b"_q << 1883 << "usine/été/€"_q;
        const QByteArray longest(BrokerAddress::kMaxPrefixBytes, 'p');
        QTest::newRow("longest prefix")
            << "mqtt://b/" + longest << false << "b"_q << 1883 << QString::fromLatin1(longest);
    }
    void addresses()
    {
        QFETCH(QByteArray, url);
        BrokerAddress address;
        QString error;
        QVERIFY2(parseBrokerAddress(url, address, error), qPrintable(error));
        QTEST(address.tls, "tls");
        QTEST(address.host, "host");
        QTEST(address.port, "port");
        QTEST(address.prefix, "prefix");
        QVERIFY(publishable(address.prefix + "/terminals/"_q +
                            QString(BrokerAddress::kLevelRoom - 11, QLatin1Char('x'))));
    }

    // Addresses refused, from the raw bytes of the command line: what MQTT or mosquitto would
    // refuse in a topic, bytes that are not UTF-8 (never decoded into another prefix), and a
    // password, which the message never shows.
    void refusedAddresses_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("never"); // a text the message must not hold
        const auto row = [](const char *name, const QByteArray &url, const QString &message,
                            const QString &never = QString()) {
            QTest::newRow(name) << url << message << never;
        };
        row("next line U+0085", "mqtt://b/a\xc2\x85z", "le caractère de contrôle U+0085"_q);
        row("noncharacter U+FFFF", "mqtt://b/a\xef\xbf\xbf", "le non-caractère U+FFFF"_q);
        row("noncharacter U+FDD0", "mqtt://b/a\xef\xb7\x90", "le non-caractère U+FDD0"_q);
        row("noncharacter U+10FFFE", "mqtt://b/\xf4\x8f\xbf\xbe", "le non-caractère U+10FFFE"_q);
        row("control U+0001", "mqtt://b/a\x01", "le caractère de contrôle U+0001"_q);
        row("delete", "mqtt://b/a\x7f", "le caractère de contrôle U+007F"_q);
        row("null", QByteArray("mqtt://b/a\0z", 12), "le caractère nul U+0000"_q);
        row("Latin-1 byte", "mqtt://b/caf\xe9", "n'est pas en UTF-8 (octet 0xE9 à la position 13)"_q,
            "café"_q);
        row("overlong slash", "mqtt://b/a\xc0\xaf", "n'est pas en UTF-8 (octet 0xC0"_q);
        row("surrogate", "mqtt://b/\xed\xa0\x80", "n'est pas en UTF-8 (octet 0xED"_q);
        row("cut sequence", "mqtt://b/\xe2\x82", "n'est pas en UTF-8 (octet 0xE2"_q);
        row("above U+10FFFF", "mqtt://b/\xf4\x90\x80\x80", "n'est pas en UTF-8 (octet 0xF4"_q);
        row("too long", "mqtt://b/" + QByteArray(BrokerAddress::kMaxPrefixBytes + 1, 'p'),
            "le préfixe des sujets fait 64512 octets ; un sujet MQTT en a 65535 au plus"_q);
        row("too long in UTF-8", "mqtt://b/" + QByteArray(BrokerAddress::kMaxPrefixBytes / 2 + 1,
                                                         'x').replace("x", "\xc3\xa9"),
            "le préfixe des sujets fait 64512 octets"_q);
        row("broker's own", "mqtt://b/$SYS/x", "les sujets commençant par « $ »"_q);
        row("empty level", "mqtt://b/a//b", "a un niveau vide"_q);
        row("plus", "mqtt://b/a/+", "les caractères ? # et + n'y ont pas leur place"_q);
        row("hash", "mqtt://b/a/#", "les caractères ? # et + n'y ont pas leur place"_q);
        row("space", "mqtt://b/a b", "elle contient un espace"_q);
        row("password", "mqtt://op:s3cret@127.0.0.1/a",
            "« mqtt://op@127.0.0.1/a » : l'utilisateur et le mot de passe se donnent par"_q,
            "s3cret"_q);
        row("password and a bad port", "mqtt://op:s3cret@127.0.0.1:99999/a",
            "« mqtt://op@127.0.0.1:99999/a »"_q, "s3cret"_q);
        row("password with a slash", "mqtt://op:s3/cret@127.0.0.1/a",
            "« mqtt://…@127.0.0.1/a » : le port doit être un nombre"_q, "cret"_q);
    }
    void refusedAddresses()
    {
        QFETCH(QByteArray, url);
        QFETCH(QString, message);
        QFETCH(QString, never);
        BrokerAddress address;
        address.prefix = "untouched"_q;
        QString error;
        QVERIFY(!parseBrokerAddress(url, address, error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY2(never.isEmpty() || !error.contains(never), qPrintable(error));
        QCOMPARE(address.prefix, "untouched"_q);
    }

    // Names made into topic levels: a safe name as it is, everything else percent-encoded,
    // each level read back into its name.
    void levels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("level");
        QTest::newRow("plain") << "TVX00001"_q << "TVX00001"_q;
        QTest::newRow("slash") << "X/1"_q << "X%2F1"_q;
        QTest::newRow("underscore") << "X_1"_q << "X_1"_q;
        QTest::newRow("plus") << "X+1"_q << "X%2B1"_q;
        QTest::newRow("hash") << "X#1"_q << "X%231"_q;
        QTest::newRow("percent") << "50%"_q << "50%25"_q;
        QTest::newRow("escape lookalike") << "X%2F1"_q << "X%252F1"_q;
        QTest::newRow("euro") << "€1"_q << "%E2%82%AC1"_q;
        QTest::newRow("empty") << QString() << "%"_q;
        QTest::newRow("percent alone") << "%"_q << "%25"_q;
        QTest::newRow("dollar") << "$SYS"_q << "%24SYS"_q;
        QTest::newRow("at") << "a@b"_q << "a%40b"_q;
        QTest::newRow("space, tab, newline") << "a b\t\n"_q << "a%20b%09%0A"_q;
        QTest::newRow("C1 control") << QString(QChar(0x85)) << "%C2%85"_q;
        QTest::newRow("noncharacter") << QString(QChar(0xffff)) << "%EF%BF%BF"_q;
        QTest::newRow("dots") << ".."_q << ".."_q;
    }
    void levels()
    {
        QFETCH(QString, name);
        QFETCH(QString, level);
        QCOMPARE(topicLevel(name), level);
        QString back = "untouched"_q;
        QVERIFY(topicName(level, back));
        QCOMPARE(back, name);
        QVERIFY(publishable("atelier/terminals/"_q + level));
    }

    // Texts that topicLevel never makes are no level of a name: one name, one level.
    void notLevels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("empty") << QString();
        QTest::newRow("lower-case escape") << "X%2f1"_q;
        QTest::newRow("escaped safe byte") << "%41"_q;
        QTest::newRow("cut escape") << "X%2"_q;
        QTest::newRow("not hexadecimal") << "%G0"_q;
        QTest::newRow("raw slash") << "X/1"_q;
        QTest::newRow("raw at") << "a@b"_q;
        QTest::newRow("not UTF-8") << "%E9"_q;
    }
    void notLevels()
    {
        QFETCH(QString, level);
        QString name;
        QVERIFY(!topicName(level, name));
    }

    // Hostile names, and random ones (the seed is printed to replay a failure): never two on one
    // level, each level publishable and read back.
    void levelsNeverMeet()
    {
        QStringList names{"X/1"_q, "X_1"_q, "X+1"_q, "X#1"_q, "X%1"_q, "X%2F1"_q, "X€1"_q,
                          QString(), "%"_q, "$"_q, "/"_q, "+"_q, "#"_q, "_"_q, " "_q, "@"_q};
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        const QString alphabet = "aA0_-.%/+#$@ é€\u0085\t\u2028"_q;
        for (int i = 0; i < 2000; ++i) {
            QString name;
            for (int n = int(random.bounded(6)); n > 0; --n)
                name += alphabet.at(int(random.bounded(alphabet.size())));
            names << name;
        }
        QHash<QString, QString> owner; // level -> name
        for (const QString &name : names) {
            const QString level = topicLevel(name);
            const QString other = owner.value(level, name);
            QVERIFY2(other == name, qPrintable("%1 and %2 share %3"_q.arg(other, name, level)));
            owner.insert(level, name);
            QString back;
            QVERIFY(topicName(level, back) && back == name);
            QVERIFY(!level.isEmpty() && !level.startsWith(QLatin1Char('$')));
            QVERIFY2(publishable("a/terminals/"_q + level), qPrintable(level));
        }
    }

    // A terminal's level and the station's: two terminals that share a serial number are told
    // apart by their ports; a terminal without one never takes the level of a number.
    void terminalLevels_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("level");
        QTest::newRow("alone") << "0001"_q << "ttyUSB0"_q << false << "0001"_q;
        QTest::newRow("shared") << "0001"_q << "ttyUSB0"_q << true << "0001@ttyUSB0"_q;
        QTest::newRow("shared, other port") << "0001"_q << "ttyUSB1"_q << true << "0001@ttyUSB1"_q;
        QTest::newRow("no serial number") << QString() << "ttyACM0"_q << false << "%@ttyACM0"_q;
        QTest::newRow("serial number like a port") << "ttyACM0"_q << "ttyACM3"_q << false
                                                   << "ttyACM0"_q;
        QTest::newRow("serial number with an at") << "0001@ttyUSB0"_q << "ttyUSB9"_q << false
                                                  << "0001%40ttyUSB0"_q;
        QTest::newRow("hostile both") << "X/1"_q << "tty#1"_q << true << "X%2F1@tty%231"_q;
    }
    void terminalLevels()
    {
        QFETCH(QString, serial);
        QFETCH(QString, port);
        QFETCH(bool, shared);
        QFETCH(QString, level);
        QCOMPARE(terminalLevel(serial, port, shared), level);
        QVERIFY(publishable("a/terminals/"_q + level));
        QCOMPARE(stationLevel("atelier/3"_q, "4f2a"_q), "atelier%2F3@4f2a"_q);
    }

    // Where credentials may go in clear: this machine only.
    void loopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        for (const char *host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1",
                                 "0:0:0:0:0:0:0:1"})
            QTest::newRow(host) << QString::fromLatin1(host) << true;
        for (const char *host : {"10.0.0.5", "128.0.0.1", "::2", "broker.example",
                                 "localhost.example", "127.0.0.1.example", "::ffff:10.0.0.1"})
            QTest::newRow(host) << QString::fromLatin1(host) << false;
    }
    void loopback()
    {
        QFETCH(QString, host);
        BrokerAddress address;
        address.host = host;
        QTEST(address.isLoopback(), "loopback");
    }

    // The station's id: made from the machine's id, never that id itself; none from a text that
    // is not one.
    void stationIds()
    {
        const QByteArray a("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
        const QByteArray b("3d1219c7c4c5404aaa1f6d2a48adfda5\n");
        const QString idA = stationid::fromMachineId(a);
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$"_q).match(idA).hasMatch());
        QCOMPARE(stationid::fromMachineId(a.toUpper()), idA);
        QVERIFY(stationid::fromMachineId(b) != idA);
        QVERIFY(!QString::fromLatin1(a).contains(idA));
        for (const QByteArray &bad : {QByteArray(), QByteArray("uninitialized\n"),
                                      QByteArray(32, '0'), a.left(31), a.left(32) + "00"})
            QVERIFY(stationid::fromMachineId(bad).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBrokerAddress)
#include "tst_brokeraddress.moc"
