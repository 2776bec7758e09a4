#pragma once

#include <QByteArray>
#include <QString>

// Where a station publishes: mqtt://HOST[:PORT]/PREFIX, or mqtts:// for a broker with TLS. The
// user name and password never appear here (they would show in `ps` and in shell histories):
// they come from the environment.
struct BrokerAddress
{
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;
    // A topic has at most 65,535 bytes (its length is two bytes in the packet); the station
    // keeps this many after the prefix for its own levels (terminals/<name>, stations/<name>).
    static constexpr int kTopicBytes = 65535;
    static constexpr int kLevelRoom = 1024;
    static constexpr int kMaxPrefixBytes = kTopicBytes - kLevelRoom;

    bool tls = false;
    QString host; // a name, an IPv4 address or an IPv6 address (without its brackets)
    int port = kPlainPort;
    QString prefix; // the topics' first levels, without a leading or trailing '/'

    // The address as a person reads it: mqtt://host:port/prefix.
    QString text() const;
    // "HOST:PORT" (IPv6 in brackets).
    QString endpoint() const;
    // Whether the host is this machine's loopback: "localhost", 127.0.0.0/8 or ::1. Only there
    // may a user name and password travel unencrypted without being asked for.
    bool isLoopback() const;
};

// Parses `url`, the raw bytes of the command line's argument; false with `error` (French) when
// it cannot be used: bytes that are not UTF-8, another scheme, no host, a port out of
// 1..65535, a user name or password in the address, a query or a fragment, or a prefix that
// MQTT refuses as a topic: no prefix, U+0000, a control character (C0, DEL, C1), a
// noncharacter (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), a wildcard (+ #), an empty level, a first
// level starting with '$' (the broker's own), or more than kMaxPrefixBytes bytes. The error
// never shows a password the address held.
[[nodiscard]] bool parseBrokerAddress(const QByteArray &url, BrokerAddress &address,
                                      QString &error);

// `url` as a message may show it: a password it holds (mqtt://user:password@host/...) is left
// out; text that might be one (an '@' after a ':' where the address cannot be read) as well.
QString shownAddress(const QString &url);

// Topic levels made of names a device or a PC reports (serial numbers, ports, host names,
// station ids). A name is kept as it is when it holds only ASCII letters, digits, '-', '.' and
// '_'; every other byte of its UTF-8 becomes %XX (upper-case hexadecimal), '%' itself
// included: "X/1" -> "X%2F1", "X_1" -> "X_1", "X+1" -> "X%2B1", "N°7" -> "N%C2%B07". The empty
// name is "%", which no other name gives. So two names never share a level, and a level is
// never empty, never holds '/', '+', '#', a control character or a byte that is not UTF-8,
// never starts with '$', and reads back into its name (topicName).
QString topicLevel(const QString &name);
// The name a level was made of; false when `level` is not one that topicLevel makes.
[[nodiscard]] bool topicName(const QString &level, QString &name);

// A terminal's level: its serial number's, or "SERIAL@PORT" when another port of the station
// reported the same serial number (cheap adapters all say "0001"): the port tells them apart.
// A terminal without a serial number is "%@PORT". '@' is escaped in names, so it only ever
// separates the two.
QString terminalLevel(const QString &serialNumber, const QString &port, bool serialShared);
// The station's own level: "HOST@ID" (see Station: --station-id, or /etc/machine-id).
QString stationLevel(const QString &host, const QString &stationId);
