// SPDX-License-Identifier: MIT
#include "ui/MSComm.h"

#include "session/LampSession.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Keeps the line settings for the next open as one value, changes it through checked setters and
// hands it to the session on opening. The setters for the port and its device refuse while the
// session reports its line open; new settings text is accepted at any time. Settings text goes
// through one parser and is written back from the same two lookup tables. Whether the port is
// open, and why it failed, is asked of the session, so no copy of that state is kept here.
constexpr int kSettingsParts = 4;

QString tr(const char *text)
{
    return QCoreApplication::translate("MSComm", text);
}

// The letter of each parity a settings text names.
constexpr struct
{
    char16_t letter;
    QSerialPort::Parity parity;
} kParities[] = {
    {u'N', QSerialPort::NoParity},
    {u'E', QSerialPort::EvenParity},
    {u'O', QSerialPort::OddParity},
    {u'M', QSerialPort::MarkParity},
    {u'S', QSerialPort::SpaceParity},
};

constexpr struct
{
    const char16_t *text;
    QSerialPort::StopBits stopBits;
} kStopBits[] = {
    {u"1", QSerialPort::OneStop},
    {u"1.5", QSerialPort::OneAndHalfStop},
    {u"2", QSerialPort::TwoStop},
};

} // namespace

MSComm::MSComm(LampSession &session)
    : session(session), port1Device(session.deviceName()), line(session.lineSettings())
{ }

QString MSComm::setCommPort(qint16 port)
{
    if (PortOpen())
        return tr("the port is already open");
    if (port < 1)
        return tr("no port number %1").arg(port);
    commPort = port;
    // Port 1 may be a device of any name; only numbers from 2 up are turned into a system port
    // name.
    line.device = port == 1 ? port1Device : systemSerialPort(port);
    return {};
}

QString MSComm::setPort1Device(const QString &device)
{
    if (PortOpen())
        return tr("the port is already open");
    port1Device = device;
    // With another port selected the device is only remembered, and setCommPort(1) picks it up
    // later.
    if (commPort == 1)
        line.device = device;
    return {};
}

// "19200, n,8,1.5" gives 19200 baud, NoParity, Data8 and OneAndHalfStop, and Settings() writes it
// back as "19200,N,8,1.5".
std::optional<LineSettings> MSComm::parseSettings(const QString &text, const QString &device)
{
    // Empty parts are kept, so "19200,N,8,1," counts five and is refused.
    const QStringList parts = text.split(u',');
    if (parts.size() != kSettingsParts)
        return std::nullopt;
    LineSettings parsed;
    parsed.device = device;

    bool ok = false;
    parsed.speed = parts[0].trimmed().toInt(&ok);
    if (!ok || parsed.speed <= 0)
        return std::nullopt;

    const QString parity = parts[1].trimmed().toUpper();
    // The size is tested first, so an empty part never reaches parity[0], and a word such as
    // "NONE" is refused.
    const auto named = std::find_if(std::begin(kParities), std::end(kParities),
        [&](const auto &entry) { return parity.size() == 1 && parity[0] == entry.letter; });
    if (named == std::end(kParities))
        return std::nullopt;
    parsed.parity = named->parity;

    const int dataBits = parts[2].trimmed().toInt(&ok);
    // The range is checked before the cast below, which would accept any number.
    if (!ok || dataBits < QSerialPort::Data5 || dataBits > QSerialPort::Data8)
        return std::nullopt;
    parsed.dataBits = QSerialPort::DataBits(dataBits);

    const QString stop = parts[3].trimmed();
    const auto stopBits = std::find_if(std::begin(kStopBits), std::end(kStopBits),
        [&](const auto &entry) { return stop == QStringView(entry.text); });
    if (stopBits == std::end(kStopBits))
        return std::nullopt;
    parsed.stopBits = stopBits->stopBits;
    return parsed;
}

QString MSComm::Settings() const
{
    const auto parity = std::find_if(std::begin(kParities), std::end(kParities),
        [&](const auto &entry) { return entry.parity == line.parity; });
    const auto stop = std::find_if(std::begin(kStopBits), std::end(kStopBits),
        [&](const auto &entry) { return entry.stopBits == line.stopBits; });
    // A value missing from its table shows as "?", which parseSettings refuses.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(line.speed)
        .arg(parity == std::end(kParities) ? QChar(u'?') : QChar(parity->letter))
        .arg(int(line.dataBits))
        .arg(stop == std::end(kStopBits) ? QStringLiteral("?") : QString::fromUtf16(stop->text));
}

QString MSComm::setSettings(const QString &text)
{
    const std::optional<LineSettings> parsed = parseSettings(text, line.device);
    if (!parsed)
        return tr("invalid settings \"%1\"").arg(text);
    line = *parsed;
    return {};
}

bool MSComm::PortOpen() const
{
    return session.lineOpen();
}

bool MSComm::setPortOpen(bool open)
{
    if (!open) {
        session.close();
        return true;
    }
    // Any state other than Open gives false, including waiting for a device.
    return session.openWith(line) == LampLink::State::Open;
}

QString MSComm::errorString() const
{
    return session.lineError();
}
