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

// Empty when `name` can be one level of a topic (lamp-play/NAME/...): not empty, and no wildcard
// or separator (+ # /) nor the NUL that MQTT forbids; otherwise why not.
QString topicLevelProblem(const QString &name);

} // namespace mqtt
