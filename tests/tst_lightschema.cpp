// SPDX-License-Identifier: MIT
// The one parser of the commands that come on lamp-play's MQTT command topic.
#include "mqtt/LightSchema.h"

#include <QTest>

#include <chrono>
#include <variant>

using namespace std::chrono_literals;

using mqtt::light::Fault;

// Qt Test keeps the cells of a data table as QVariants, so Fault has to be a known metatype before
// it can be a column in commandsRefused_data() and be fetched again in commandsRefused().
Q_DECLARE_METATYPE(Fault)

class tst_LightSchema : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it runs the one ending in _data first, then the other once for
    // each row. Rename both together, or the QFETCH calls find no table.
    void commandsTaken_data();
    void commandsTaken();
    void commandsRefused_data();
    void commandsRefused();

private:
    // The effect names handed to parseCommand() as the known ones. Rows that expect "blink" or
    // "chaser" to be taken, and "../blink" to be refused, depend on this list.
    const QStringList effects {QStringLiteral("blink"), QStringLiteral("chaser")};
};

// Each row streams its cells in the order of the columns below, with matching types. An absent
// value is written as a sentinel, which commandsTaken() also puts in place of an unset optional.
void tst_LightSchema::commandsTaken_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("state"); // ON, OFF, or empty: not asked
    QTest::addColumn<int>("brightness"); // -1: not asked
    QTest::addColumn<QString>("effect"); // empty: not asked
    QTest::addColumn<QList<int>>("colour"); // r, g, b; empty: not asked
    QTest::addColumn<int>("transition"); // in ms; -1: not asked
    QTest::addColumn<int>("flash"); // in ms; -1: not asked
    // Compared as a list, so order counts: the names are expected alphabetically, not in the order
    // of the payload.
    QTest::addColumn<QStringList>("ignored");

    const QList<int> none;
    QTest::newRow("on") << QByteArray(R"({"state": "ON"})") << "ON" << -1 << "" << none << -1 << -1
                        << QStringList();
    // Brightness 0 is a value that was asked for, so it must come back as 0 and not as the -1 of
    // an absent key.
    QTest::newRow("all-three") << QByteArray(
        R"({"state": "ON", "brightness": 0, "effect": "blink"})")
                               << "ON" << 0 << "blink" << none << -1 << -1 << QStringList();
    // Home Assistant's own payloads: light.turn_on and light.turn_off with a transition, a flash
    // (as it sends one: its length in seconds) and an rgb colour.
    QTest::newRow("on-with-transition") << QByteArray(R"({"state":"ON","transition":2})") << "ON"
                                        << -1 << "" << none << 2000 << -1 << QStringList();
    QTest::newRow("off-with-transition-of-a-fraction")
        << QByteArray(R"({"state":"OFF","transition":0.5})") << "OFF" << -1 << "" << none << 500
        << -1 << QStringList();
    // A present zero differs from no transition at all: 0 is expected here, -1 where the key is
    // missing.
    QTest::newRow("transition-of-no-time-is-a-cut")
        << QByteArray(R"({"state":"OFF","transition":0})") << "OFF" << -1 << "" << none << 0 << -1
        << QStringList();
    // 0.0126 s is 12.6 ms and is rounded to 13; cutting off the fraction would give 12.
    QTest::newRow("transition-to-the-millisecond")
        << QByteArray(R"({"brightness":10,"transition":0.0126})") << "" << 10 << "" << none << 13
        << -1 << QStringList();
    // The upper bound is itself allowed: 3600 s becomes 3600000 ms. The refused row with 3600.001
    // holds the other side of the limit.
    QTest::newRow("the-longest-transition")
        << QByteArray(R"({"state":"ON","transition":3600})") << "ON" << -1 << "" << none << 3600000
        << -1 << QStringList();
    QTest::newRow("flash-short") << QByteArray(R"({"state":"ON","flash":"short"})") << "ON" << -1
                                 << "" << none << -1 << 2000 << QStringList();
    QTest::newRow("flash-long") << QByteArray(R"({"state":"ON","flash":"long"})") << "ON" << -1
                                << "" << none << -1 << 10000 << QStringList();
    // A number counts as seconds, so 2 gives the same 2000 ms as the word "short".
    QTest::newRow("flash-in-seconds-as-home-assistant-sends-it")
        << QByteArray(R"({"state":"ON","flash":2})") << "ON" << -1 << "" << none << -1 << 2000
        << QStringList();
    QTest::newRow("off-with-flash") << QByteArray(R"({"state":"OFF","flash":10})") << "OFF" << -1
                                    << "" << none << -1 << 10000 << QStringList();
    QTest::newRow("flash-of-a-fraction")
        << QByteArray(R"({"flash":0.5})") << "" << -1 << "" << none << -1 << 500 << QStringList();
    // A flash is enough to make a command by itself, whereas a transition alone is refused as
    // Empty.
    QTest::newRow("flash-alone") << QByteArray(R"({"flash":10})") << "" << -1 << "" << none << -1
                                 << 10000 << QStringList();
    QTest::newRow("colour-brightness-transition")
        << QByteArray(
               R"({"state":"ON","color":{"r":255,"g":0,"b":0},"brightness":128,"transition":1})")
        << "ON" << 128 << "" << QList<int> {255, 0, 0} << 1000 << -1 << QStringList();
    // The keys come as b, r, g but the result is 1, 2, 3: components are found by name, not by
    // position.
    QTest::newRow("colour-alone") << QByteArray(R"({"color":{"b":3,"r":1,"g":2}})") << "" << -1
                                  << "" << QList<int> {1, 2, 3} << -1 << -1 << QStringList();
    // Extra keys inside the colour are reported with a "color." prefix and do not spoil it. Black
    // is a real colour here, distinct from the empty list that means none was asked.
    QTest::newRow("colour-with-other-spaces")
        << QByteArray(R"({"color":{"r":0,"g":0,"b":0,"x":0.4,"h":344}})") << "" << -1 << ""
        << QList<int> {0, 0, 0} << -1 << -1 << QStringList {"color.h", "color.x"};
    QTest::newRow("effect-with-transition")
        << QByteArray(R"({"effect":"chaser","transition":1.5})") << "" << -1 << "chaser" << none
        << 1500 << -1 << QStringList();
    // Keys Home Assistant may add that lamp-play does not take are left out; the rest is served.
    QTest::newRow("a-key-not-taken") << QByteArray(R"({"state":"ON","color_temp":153})") << "ON"
                                     << -1 << "" << none << -1 << -1 << QStringList {"color_temp"};
    // The null does no harm because color_temp is not a key that is taken; a null transition, by
    // contrast, refuses the command.
    QTest::newRow("several-not-taken")
        << QByteArray(R"({"state": "ON", "white_value": 3, "color_temp": null, "flash": "short"})")
        << "ON" << -1 << "" << none << -1 << 2000 << QStringList {"color_temp", "white_value"};
}

void tst_LightSchema::commandsTaken()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, state);
    QFETCH(int, brightness);
    QFETCH(QString, effect);
    QFETCH(QList<int>, colour);
    QFETCH(int, transition);
    QFETCH(int, flash);
    QFETCH(QStringList, ignored);

    const auto parsed = mqtt::light::parseCommand(payload, effects);
    // The refusal has to be ruled out first, since std::get throws when the variant holds the
    // other type. QFAIL leaves the slot and shows the parser's own reason.
    if (const auto *refusal = std::get_if<mqtt::light::Refusal>(&parsed))
        QFAIL(qPrintable(refusal->why));
    const auto &command = std::get<mqtt::light::Command>(parsed);
    // The optional has three outcomes: unset gives "", true gives "ON" and false gives "OFF".
    QCOMPARE(command.on ? (*command.on ? "ON" : "OFF") : "", state);
    QCOMPARE(command.brightness.value_or(-1), brightness);
    QCOMPARE(command.effect.value_or(QString()), effect);
    // Stays empty when the command has no colour, which matches the table's mark for not asked.
    QList<int> asked;
    if (command.colour)
        asked = {command.colour->at(0), command.colour->at(1), command.colour->at(2)};
    QCOMPARE(asked, colour);
    QCOMPARE(command.transition.value_or(-1ms).count(), transition);
    QCOMPARE(command.flash.value_or(-1ms).count(), flash);
    QCOMPARE(command.ignored, ignored);
}

void tst_LightSchema::commandsRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Fault>("fault");

    // The filler alone is kLargestCommand bytes long, so the text around it pushes the payload
    // over the limit. It is otherwise well-formed JSON with a good state, leaving size as the only
    // ground for refusal.
    QTest::newRow("too-large") << QByteArray(
        R"({"state": "ON", "x": ")" + QByteArray(mqtt::light::kLargestCommand, 'x') + "\"}")
                               << Fault::TooLarge;
    QTest::newRow("not-json") << QByteArray(R"({"state": )") << Fault::NotJson;
    // The command inside the array would be good, but the top level must be an object.
    QTest::newRow("array") << QByteArray(R"([{"state": "ON"}])") << Fault::NotObject;
    // A key that is taken is checked however many are not.
    QTest::newRow("bad-state-with-transition")
        << QByteArray(R"({"state": "on", "transition": 2})") << Fault::BadState;
    QTest::newRow("bad-brightness-with-flash")
        << QByteArray(R"({"brightness": 12.5, "flash": "short"})") << Fault::BadBrightness;
    QTest::newRow("effect-not-a-text-with-transition")
        << QByteArray(R"({"effect": 1, "transition": 2})") << Fault::BadEffect;
    // A text, so not BadEffect, but it is not in the effects list; names must match whole.
    QTest::newRow("unknown-effect-with-transition")
        << QByteArray(R"({"effect": "../blink", "transition": 2})") << Fault::UnknownEffect;
    // A malformed value of a known key refuses the command, however good the rest is.
    QTest::newRow("transition-negative")
        << QByteArray(R"({"state": "ON", "transition": -1})") << Fault::BadTransition;
    // 3600.001 s is 3600001 ms, a single millisecond past the longest transition that is taken.
    QTest::newRow("transition-over-an-hour")
        << QByteArray(R"({"state": "ON", "transition": 3600.001})") << Fault::BadTransition;
    // Text is not converted, even when it reads as a number.
    QTest::newRow("transition-text")
        << QByteArray(R"({"state": "OFF", "transition": "2"})") << Fault::BadTransition;
    QTest::newRow("transition-null")
        << QByteArray(R"({"state": "OFF", "transition": null})") << Fault::BadTransition;
    QTest::newRow("flash-other-word")
        << QByteArray(R"({"state": "ON", "flash": "medium"})") << Fault::BadFlash;
    // Unlike a transition, a flash may not last zero seconds.
    QTest::newRow("flash-of-no-time")
        << QByteArray(R"({"state": "ON", "flash": 0})") << Fault::BadFlash;
    QTest::newRow("flash-negative")
        << QByteArray(R"({"state": "ON", "flash": -2})") << Fault::BadFlash;
    QTest::newRow("flash-over-a-minute")
        << QByteArray(R"({"state": "ON", "flash": 61})") << Fault::BadFlash;
    QTest::newRow("flash-an-object")
        << QByteArray(R"({"flash": {"long": [1, 2]}, "brightness": 255})") << Fault::BadFlash;
    QTest::newRow("colour-null") << QByteArray(R"({"state": "ON", "color": null})")
                                 << Fault::BadColour;
    QTest::newRow("colour-a-list") << QByteArray(R"({"color": [255, 0, 0]})") << Fault::BadColour;
    QTest::newRow("colour-without-blue")
        << QByteArray(R"({"color": {"r": 255, "g": 0}})") << Fault::BadColour;
    QTest::newRow("colour-above-255")
        << QByteArray(R"({"color": {"r": 256, "g": 0, "b": 0}})") << Fault::BadColour;
    QTest::newRow("colour-fraction")
        << QByteArray(R"({"color": {"r": 1.5, "g": 0, "b": 0}})") << Fault::BadColour;
    QTest::newRow("colour-text") << QByteArray(R"({"color": {"r": "255", "g": 0, "b": 0}})")
                                 << Fault::BadColour;
    // Hue and saturation cannot stand in for r, g and b; they are merely ignored when all three
    // are there.
    QTest::newRow("colour-hs-alone")
        << QByteArray(R"({"color": {"h": 344, "s": 29}})") << Fault::BadColour;
    QTest::newRow("nothing-asked") << QByteArray("{}") << Fault::Empty;
    // Ignored keys do not count as asking for something, so this ends like the empty object.
    QTest::newRow("only-keys-not-taken")
        << QByteArray(R"({"color_temp": 153, "white_value": 3})") << Fault::Empty;
    // The value is valid, but a transition only says how to make a change and none is asked for.
    QTest::newRow("transition-alone") << QByteArray(R"({"transition": 2})") << Fault::Empty;
}

void tst_LightSchema::commandsRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(Fault, fault);

    const auto parsed = mqtt::light::parseCommand(payload, effects);
    const auto *refusal = std::get_if<mqtt::light::Refusal>(&parsed);
    // QVERIFY returns from the slot on failure, so the null that get_if gives for an accepted
    // command is never dereferenced below.
    QVERIFY(refusal);
    QCOMPARE(refusal->fault, fault);
    // The wording is left free; it only has to be there, as commandsTaken() prints it on failure.
    QVERIFY(!refusal->why.isEmpty());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_LightSchema)
#include "tst_lightschema.moc"
