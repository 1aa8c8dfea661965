// SPDX-License-Identifier: MIT
// The one parser of the commands that come on lamp-play's MQTT command topic.
#include "mqtt/LightSchema.h"

#include <QTest>

#include <variant>

using mqtt::light::Fault;

Q_DECLARE_METATYPE(Fault)

class tst_LightSchema : public QObject
{
    Q_OBJECT

private slots:
    void commandsTaken_data();
    void commandsTaken();
    void commandsRefused_data();
    void commandsRefused();

private:
    const QStringList effects {QStringLiteral("blink"), QStringLiteral("chaser")};
};

void tst_LightSchema::commandsTaken_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("state"); // ON, OFF, or empty: not asked
    QTest::addColumn<int>("brightness"); // -1: not asked
    QTest::addColumn<QString>("effect"); // empty: not asked
    QTest::addColumn<QStringList>("ignored");

    QTest::newRow("on") << QByteArray(R"({"state": "ON"})") << "ON" << -1 << "" << QStringList();
    QTest::newRow("all-three") << QByteArray(
        R"({"state": "ON", "brightness": 0, "effect": "blink"})")
                               << "ON" << 0 << "blink" << QStringList();
    QTest::newRow("on-with-transition") << QByteArray(R"({"state": "ON", "transition": 2})") << "ON"
                                        << -1 << "" << QStringList {"transition"};
    QTest::newRow("off-with-transition-of-a-fraction")
        << QByteArray(R"({"state": "OFF", "transition": 0.5})") << "OFF" << -1 << ""
        << QStringList {"transition"};
    QTest::newRow("flash-of-any-value")
        << QByteArray(R"({"flash": {"long": [1, 2]}, "brightness": 255})") << "" << 255 << ""
        << QStringList {"flash"};
    QTest::newRow("transition-of-a-text")
        << QByteArray(R"({"transition": "x", "effect": "chaser"})") << "" << -1 << "chaser"
        << QStringList {"transition"};
    QTest::newRow("several-not-taken")
        << QByteArray(R"({"state": "ON", "color": null, "white_value": 3, "flash": "short"})")
        << "ON" << -1 << "" << QStringList {"color", "flash", "white_value"};
}

void tst_LightSchema::commandsTaken()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, state);
    QFETCH(int, brightness);
    QFETCH(QString, effect);
    QFETCH(QStringList, ignored);

    const auto parsed = mqtt::light::parseCommand(payload, effects);
    if (const auto *refusal = std::get_if<mqtt::light::Refusal>(&parsed))
        QFAIL(qPrintable(refusal->why));
    const auto &command = std::get<mqtt::light::Command>(parsed);
    QCOMPARE(command.on ? (*command.on ? "ON" : "OFF") : "", state);
    QCOMPARE(command.brightness.value_or(-1), brightness);
    QCOMPARE(command.effect.value_or(QString()), effect);
    QCOMPARE(command.ignored, ignored);
}

void tst_LightSchema::commandsRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Fault>("fault");

    QTest::newRow("too-large") << QByteArray(
        R"({"state": "ON", "x": ")" + QByteArray(mqtt::light::kLargestCommand, 'x') + "\"}")
                               << Fault::TooLarge;
    QTest::newRow("not-json") << QByteArray(R"({"state": )") << Fault::NotJson;
    QTest::newRow("array") << QByteArray(R"([{"state": "ON"}])") << Fault::NotObject;
    // A key that is taken is checked however many are not.
    QTest::newRow("bad-state-with-transition")
        << QByteArray(R"({"state": "on", "transition": 2})") << Fault::BadState;
    QTest::newRow("bad-brightness-with-flash")
        << QByteArray(R"({"brightness": 12.5, "flash": "short"})") << Fault::BadBrightness;
    QTest::newRow("effect-not-a-text-with-transition")
        << QByteArray(R"({"effect": 1, "transition": 2})") << Fault::BadEffect;
    QTest::newRow("unknown-effect-with-transition")
        << QByteArray(R"({"effect": "../blink", "transition": 2})") << Fault::UnknownEffect;
    QTest::newRow("nothing-asked") << QByteArray("{}") << Fault::Empty;
    QTest::newRow("only-keys-not-taken")
        << QByteArray(R"({"transition": 2, "flash": "short"})") << Fault::Empty;
}

void tst_LightSchema::commandsRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(Fault, fault);

    const auto parsed = mqtt::light::parseCommand(payload, effects);
    const auto *refusal = std::get_if<mqtt::light::Refusal>(&parsed);
    QVERIFY(refusal);
    QCOMPARE(refusal->fault, fault);
    QVERIFY(!refusal->why.isEmpty());
}

QTEST_GUILESS_MAIN(tst_LightSchema)
#include "tst_lightschema.moc"
