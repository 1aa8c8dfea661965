// SPDX-License-Identifier: MIT
// Where the MQTT broker is and who lamp-play is to it, from the command line's URL and name.
#pragma once

#include <QString>

#include <variant>

namespace mqtt {

struct BrokerAddress
{
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    QString host;
    int port = kPlainPort;
    bool tls = false; // mqtts://: the broker's certificate is checked against its host name
    QString user; // empty: none
};

// mqtt://[user@]host[:port] or mqtts://...; otherwise why not. A password in the URL is refused:
// a command line is there for every user to read (ps), so the password comes from a file.
std::variant<BrokerAddress, QString> parseBrokerUrl(const QString &url);

// The longest name in lamp-play's topics, in characters. MQTT bounds a topic and a client id at
// 65,535 bytes, and brokers often far below: a name well within any of them, and within what a
// person reads in Home Assistant.
constexpr qsizetype kLongestTopicLevel = 256;

// Empty when `name` can be one level of a topic (lamp-play/NAME/...): not empty, not longer than
// kLongestTopicLevel, and no wildcard or separator (+ # /) nor the NUL that MQTT forbids;
// otherwise why not.
QString topicLevelProblem(const QString &name);

} // namespace mqtt
