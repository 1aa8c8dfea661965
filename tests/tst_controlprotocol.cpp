// SPDX-License-Identifier: MIT
// The control protocol on its own: its table of commands, every request and reply written and
// read back, and the replies not as the player sends them refused with the member named.
#include "control/ControlProtocol.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <chrono>

// Puts the JSON line protocol through both directions with no player or socket: requests go from
// requestLine to parseRequest, and replies and events go from their writers to decodeReply and
// decodeEvent. Each reading function returns a variant of the message or the reason it was
// refused, so the tests ask which one it holds before they take it out. Most tests run over a
// table: a slot ending in _data fills the rows, and the slot of the same name without the ending
// runs once per row and fetches its columns by name. The tests share no mutable state; object()
// and playing() build a fresh value at each call. The two metatype declarations are what lets a
// Request and a Status stand in a column of such a table.
Q_DECLARE_METATYPE(control::Request)
Q_DECLARE_METATYPE(control::Status)

namespace {

// A line that does not parse gives an empty object, so bad JSON shows up in the tests as members
// that are missing. The line end may stay on, because JSON allows white space after the value.
QJsonObject object(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

// The base status that other tests copy and change. Its numbers all differ from one another, so
// two members written or read in each other's place cannot cancel out. Fade, colour and live input
// stay unset; a test that wants one adds it.
control::Status playing()
{
    control::Status status;
    status.state = control::Status::State::Playing;
    status.file = QStringLiteral("/p/chaser.txt");
    status.item = 2;
    status.items = 3;
    status.frame = 4;
    status.frames = 12;
    status.loops = 17;
    status.cycleMs = 480;
    // A fraction, which a writer or reader that keeps whole percents would lose.
    status.brightness = 12.5;
    status.gamma = 2.2;
    status.lampKind = playback::LampKind::Bits;
    status.device = QStringLiteral("/dev/ttyUSB0");
    status.link = control::Status::Link::Open;
    return status;
}

} // namespace

// Qt Test calls the private slots as tests in the order they are declared, so a test has to be
// declared here to run at all. A slot ending in _data is not a test itself; it is called just
// before its partner to fill the rows.
class TestControlProtocol : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void replies();
    void everyCommandOnce();
    void commandsRoundTrip_data();
    void commandsRoundTrip();
    void levelsHelpTheirRange();
    void requestsRoundTrip_data();
    void requestsRoundTrip();
    void statusRoundTrip_data();
    void statusRoundTrip();
    void refusalRoundTrip();
    void frameEventRoundTrip();
    void patternsRoundTrip();
    void malformedRefused_data();
    void malformedRefused();
    void completionAndManualNameEveryCommand();
};

// The table is the protocol's one list of commands: each of them is in it once, under a name
// and a command-line word of its own.
void TestControlProtocol::everyCommandOnce()
{
    // A set keeps one copy of equal entries, so a command, name or word that stands in two rows
    // leaves its set smaller than the table, and the size comparisons below fail.
    QSet<int> commands;
    QSet<QString> names;
    QSet<QString> words;
    for (const control::CommandInfo &info : control::kCommands) {
        commands.insert(int(info.command));
        names.insert(info.name);
        words.insert(info.word);
        QVERIFY(!QByteArrayView(info.help).isEmpty());
        // Looking a row up by its own command has to lead back to the same row. A table out of
        // step with the way commandInfo finds its rows is caught here.
        QCOMPARE(control::commandInfo(info.command).name, info.name);
    }
    const auto count = qsizetype(control::kCommands.size());
    QCOMPARE(commands.size(), count);
    QCOMPARE(names.size(), count);
    QCOMPARE(words.size(), count);
    // The enumerators count up from 0, so the last one plus 1 is how many there are. Together with
    // the check for duplicates, this shows that no command is without a row. The line has to name
    // the last enumerator: one added after Patterns moves it.
    QCOMPARE(count, qsizetype(control::Command::Patterns) + 1); // the enumeration's last
}

void TestControlProtocol::commandsRoundTrip_data()
{
    // A row carries only the index, and the test fetches the table entry itself. The tag is the
    // command's name, so a failure says which command it was; newRow takes a C string, so that
    // name has to end in a null, as a literal does.
    QTest::addColumn<int>("index");
    for (size_t k = 0; k < control::kCommands.size(); ++k)
        QTest::newRow(control::kCommands[k].name.data()) << int(k);
}

// Every command of the table, written with arguments of its kind, is read back as it was.
void TestControlProtocol::commandsRoundTrip()
{
    QFETCH(int, index);
    const control::CommandInfo &info = control::kCommands[size_t(index)];
    control::Request request;
    request.command = info.command;
    // The index serves as the id, so the first row also proves that an id of 0 is sent and read
    // back rather than taken for no id.
    request.id = QJsonValue(index);
    // Gives the request what its kind of command needs to be accepted: a play with no file or a
    // level with no value would be refused on the way back. There is no default, so a compiler
    // that warns of unhandled enumerators points here when a kind is added.
    switch (info.arguments) {
    case control::Arguments::Files:
        // Two files, one with a space in its name, so the list form is the one that is written.
        request.files = QStringList {QStringLiteral("/p/a.txt"), QStringLiteral("/p/b c.m3u")};
        break;
    case control::Arguments::Level:
        // The highest value itself has to be accepted, because both ends of the range belong to
        // it.
        request.value = info.highest;
        break;
    case control::Arguments::Frames:
        request.frames = true;
        break;
    case control::Arguments::Colour:
        // Three different values, so swapped channels show; 128 and 255 would turn negative if a
        // byte were read as signed.
        request.colour = {1, 128, 255};
        break;
    case control::Arguments::None:
        break;
    }
    // Only for commands marked as fading. The parser refuses a fade on the others, as the rows for
    // pause, toggle and gamma in parse_data show.
    if (info.fading == control::Fading::Fades)
        request.fade = std::chrono::milliseconds(1234);
    const QByteArray line = control::requestLine(request);
    // One line end, at the very end: a reader that splits its input at line ends then gets exactly
    // one message from each write.
    QVERIFY(line.endsWith(control::kLineEnd));
    QCOMPARE(line.count(control::kLineEnd), 1);
    QCOMPARE(object(line).value(QLatin1StringView("command")).toString(), QString(info.name));
    // parseRequest gets the line as a reader hands it on, with its one-character end cut off.
    const auto parsed = control::parseRequest(line.chopped(1));
    // QFAIL leaves the test with the parser's own reason, so the std::get below is reached only
    // when the variant holds a request and cannot throw.
    if (const auto *refusal = std::get_if<control::Refusal>(&parsed))
        QFAIL(qPrintable(refusal->error));
    const control::Request &back = std::get<control::Request>(parsed);
    // A member the command does not use must come back at its default, so the comparisons run for
    // every kind. No row here sets a pattern or the opened flag; requestsRoundTrip compares those.
    QCOMPARE(back.command, request.command);
    QCOMPARE(back.id, request.id);
    QCOMPARE(back.files, request.files);
    QCOMPARE(back.value, request.value);
    QCOMPARE(back.frames, request.frames);
    QCOMPARE(back.colour, request.colour);
    QCOMPARE(back.fade, request.fade);
}

// The help of a level states the range the parser holds it to, from the output levels.
void TestControlProtocol::levelsHelpTheirRange()
{
    // The numbers are written out here rather than taken from the constants, so a changed limit
    // has to be changed here too before the test passes.
    const QString brightness
        = control::commandHelp(control::commandInfo(control::Command::Brightness));
    QVERIFY2(brightness.endsWith(QStringLiteral("0 to 100")), qPrintable(brightness));
    // The help shortens the limit to "5", while the parser's refusal of a gamma writes it as
    // "5.0"; parse_data expects that second form.
    const QString gamma = control::commandHelp(control::commandInfo(control::Command::Gamma));
    QVERIFY2(gamma.endsWith(QStringLiteral("0.1 to 5")), qPrintable(gamma));
    const QString colour = control::commandHelp(control::commandInfo(control::Command::Colour));
    QVERIFY2(colour.contains(QStringLiteral("0 to 255 each")), qPrintable(colour));
    // A percent sign left in the finished text would be a placeholder that commandHelp did not
    // fill in.
    for (const control::CommandInfo &info : control::kCommands)
        QVERIFY2(!control::commandHelp(info).contains('%'), info.help);
}

void TestControlProtocol::requestsRoundTrip_data()
{
    // Each row names one member to look up in the written JSON and the value it must have there.
    // An undefined value means the member must be absent, since that is what QJsonObject gives for
    // a key it does not hold.
    QTest::addColumn<control::Request>("request");
    QTest::addColumn<QByteArray>("member"); // what the line carries for it
    QTest::addColumn<QJsonValue>("value");

    // Starts from a default request, so a row states only what it is about.
    const auto request = [](control::Command command) {
        control::Request made;
        made.command = command;
        return made;
    };
    // A single file goes out as the string "file" and more than one as the list "files". On the
    // way back both end up in the request's one list.
    control::Request one = request(control::Command::Play);
    one.files = QStringList {QStringLiteral("/p/a.txt")};
    QTest::newRow("play-one") << one << QByteArray("file") << QJsonValue("/p/a.txt");
    control::Request several = request(control::Command::Play);
    several.files = QStringList {QStringLiteral("/p/a.txt"), QStringLiteral("/p/b.txt")};
    QTest::newRow("play-several") << several << QByteArray("files")
                                  << QJsonValue(QJsonArray {"/p/a.txt", "/p/b.txt"});
    control::Request opened = one;
    // Copied from the row with a file because the flag needs one: the parser refuses it beside a
    // pattern.
    opened.opened = true;
    QTest::newRow("play-opened") << opened << QByteArray("opened") << QJsonValue(true);
    control::Request picked = request(control::Command::Play);
    picked.pattern = QStringLiteral("sunset");
    QTest::newRow("play-pattern") << picked << QByteArray("pattern") << QJsonValue("sunset");
    // The same request as the row before, since a row checks one member only. This one makes sure
    // that no empty "file" goes out with the pattern, which the parser would refuse as naming
    // both.
    QTest::newRow("play-pattern-no-file")
        << picked << QByteArray("file") << QJsonValue(QJsonValue::Undefined);
    control::Request dimmed = request(control::Command::Brightness);
    dimmed.value = 12.5;
    QTest::newRow("brightness-fraction") << dimmed << QByteArray("value") << QJsonValue(12.5);
    control::Request gamma = request(control::Command::Gamma);
    gamma.value = playback::OutputLevels::kLowestGamma;
    // The constant is compared with a plain 0.1, which pins both the limit and the way it is
    // written.
    QTest::newRow("gamma-lowest") << gamma << QByteArray("value") << QJsonValue(0.1);
    // The flag is written out as false and not left off.
    QTest::newRow("subscribe-no-frames")
        << request(control::Command::Subscribe) << QByteArray("frames") << QJsonValue(false);
    control::Request named = request(control::Command::Pause);
    named.id = QStringLiteral("a7");
    QTest::newRow("string-id") << named << QByteArray("id") << QJsonValue("a7");
    QTest::newRow("no-id") << request(control::Command::Stop) << QByteArray("id")
                           << QJsonValue(QJsonValue::Undefined);
    // No fade and a fade of 0 are different requests. Without one the member is left out, while
    // the row with 0 below must still write it, because 0 asks for a cut.
    QTest::newRow("no-fade") << request(control::Command::Stop) << QByteArray("fade_ms")
                             << QJsonValue(QJsonValue::Undefined);
    control::Request faded = request(control::Command::Stop);
    faded.fade = std::chrono::milliseconds(750);
    QTest::newRow("stop-fade") << faded << QByteArray("fade_ms") << QJsonValue(750);
    control::Request cut = several;
    cut.fade = std::chrono::milliseconds(0);
    QTest::newRow("play-fade-0") << cut << QByteArray("fade_ms") << QJsonValue(0);
    control::Request colour = request(control::Command::Colour);
    colour.colour = {255, 128, 0};
    // The tests look for "g" and "b" separately, because the wire has one member per channel. Blue
    // is 0 and must still be there: the parser refuses a colour with a channel missing.
    QTest::newRow("color-green") << colour << QByteArray("g") << QJsonValue(128);
    QTest::newRow("color-blue") << colour << QByteArray("b") << QJsonValue(0);
}

void TestControlProtocol::requestsRoundTrip()
{
    QFETCH(control::Request, request);
    QFETCH(QByteArray, member);
    QFETCH(QJsonValue, value);
    const QByteArray line = control::requestLine(request);
    // Checked on the raw JSON before anything is parsed. If the writer and the reader both used
    // the same wrong name, the round trip alone would still pass.
    QCOMPARE(object(line).value(QLatin1StringView(member)), value);
    const auto parsed = control::parseRequest(line.chopped(1));
    if (const auto *refusal = std::get_if<control::Refusal>(&parsed))
        QFAIL(qPrintable(refusal->error));
    const control::Request &back = std::get<control::Request>(parsed);
    QCOMPARE(back.command, request.command);
    QCOMPARE(back.id, request.id);
    QCOMPARE(back.files, request.files);
    // The pattern and the opened flag are compared in this test only; commandsRoundTrip sets
    // neither.
    QCOMPARE(back.pattern, request.pattern);
    QCOMPARE(back.opened, request.opened);
    QCOMPARE(back.value, request.value);
    QCOMPARE(back.frames, request.frames);
    QCOMPARE(back.colour, request.colour);
    QCOMPARE(back.fade, request.fade);
}

void TestControlProtocol::statusRoundTrip_data()
{
    // The expected words for state and link stand beside the status, so the test compares against
    // fixed text and not against what the naming functions return.
    QTest::addColumn<control::Status>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("link");
    using State = control::Status::State;
    using Link = control::Status::Link;
    const auto row = [](const char *tag, State state, Link link, const QString &stateText,
                         const QString &linkText) {
        control::Status status = playing();
        status.state = state;
        status.link = link;
        QTest::newRow(tag) << status << stateText << linkText;
    };
    // Every state and every link state, each under its one name.
    row("playing-open", State::Playing, Link::Open, "playing", "open");
    row("paused-waiting", State::Paused, Link::Waiting, "paused", "waiting");
    row("stopped-lost", State::Stopped, Link::Lost, "stopped", "lost");
    row("stopped-closed", State::Stopped, Link::Closed, "stopped", "closed");
    // A default status is stopped and its link closed. Its empty file and device are still sent,
    // because decodeReply refuses a reply without a device.
    QTest::newRow("nothing-loaded") << control::Status {} << "stopped"
                                    << "closed";
    control::Status fading = playing();
    fading.state = State::Stopped;
    // In order: the level the fade goes to, the milliseconds left, and whether it is a crossfade.
    // A target of 0 must not be mistaken for no fade.
    fading.fade = control::Status::Fade {0, 740, false};
    QTest::newRow("stopped-fading-out") << fading << "stopped"
                                        << "open";
    control::Status colour = playing();
    colour.colour = pattern::FrameBytes {255, 0, 17};
    // A fractional target, and as time left the longest fade a request may ask for, 3600000 ms.
    colour.fade = control::Status::Fade {12.5, 3'600'000, true};
    QTest::newRow("crossfading-to-a-colour") << colour << "playing"
                                             << "open";
    // The live input, with no source and with one driving.
    control::Status idle = playing();
    // The values are matched to the members of Live by position alone, so a member inserted there
    // has to be added at the same place in this row and the next.
    idle.live = control::Status::Live {QStringLiteral("pattern"), 0, {}, {}, {}, 0, 0, 0, 0, {}};
    QTest::newRow("live-none-sends") << idle << "playing"
                                     << "open";
    control::Status live = playing();
    // The quotation marks inside the name have to be escaped in the JSON and come back as they
    // were.
    live.live = control::Status::Live {QStringLiteral("live"), 2, QStringLiteral("e1.31"),
        QStringLiteral("console \"1\""), QStringLiteral("c1d00000-0000-0000-0000-000000000001"),
        63999, 200, 44, 1234, {{QStringLiteral("short"), 3}, {QStringLiteral("preview"), 9}}};
    QTest::newRow("live-e131-source") << live << "playing"
                                      << "open";
}

void TestControlProtocol::statusRoundTrip()
{
    QFETCH(control::Status, status);
    QFETCH(QString, state);
    QFETCH(QString, link);
    // The naming functions are checked on their own first, so a wrong word is told apart from a
    // fault in writing or reading the reply.
    QCOMPARE(QString(control::stateName(status.state)), state);
    QCOMPARE(QString(control::linkName(status.link)), link);

    // The raw members are compared before decoding, for the same reason as in requestsRoundTrip:
    // the words on the wire are fixed and not merely agreed between writer and reader.
    const QJsonObject reply = object(control::okReply(QJsonValue(7), status));
    QCOMPARE(reply.value(QLatin1StringView("state")).toString(), state);
    QCOMPARE(reply.value(QLatin1StringView("link")).toString(), link);
    const auto decoded = control::decodeReply(reply);
    if (const QString *why = std::get_if<QString>(&decoded))
        QFAIL(qPrintable(*why));
    const control::Reply &back = std::get<control::Reply>(decoded);
    QVERIFY(back.ok);
    QCOMPARE(back.id, QJsonValue(7));
    QVERIFY(back.status == status);

    // The same status once more, as the event a subscriber gets. It has no id and no "ok", and
    // goes through decodeEvent instead.
    const auto read = control::decodeEvent(object(control::statusEvent(status)));
    if (const QString *why = std::get_if<QString>(&read))
        QFAIL(qPrintable(*why));
    QCOMPARE(std::get<control::Event>(read).kind, control::Event::Kind::Status);
    QVERIFY(std::get<control::Event>(read).status == status);
}

void TestControlProtocol::refusalRoundTrip()
{
    const QString why = QStringLiteral("brightness is from 0 to 100");
    // A refusal that is well formed counts as a successful decode: the variant holds a Reply whose
    // ok is false and whose error is the player's text. The string alternative is kept for answers
    // that are not as the player sends them.
    const auto decoded = control::decodeReply(object(control::errorReply(QJsonValue(3), why)));
    QVERIFY(std::holds_alternative<control::Reply>(decoded));
    const control::Reply &back = std::get<control::Reply>(decoded);
    QVERIFY(!back.ok);
    QCOMPARE(back.id, QJsonValue(3));
    QCOMPARE(back.error, why);
}

void TestControlProtocol::frameEventRoundTrip()
{
    // The two ends of a byte and a value beyond the signed range.
    const pattern::FrameBytes output {0, 128, 255};
    const auto read = control::decodeEvent(object(control::frameEvent(9, output)));
    QVERIFY(std::holds_alternative<control::Event>(read));
    QCOMPARE(std::get<control::Event>(read).kind, control::Event::Kind::Frame);
    QCOMPARE(std::get<control::Event>(read).frame, 9);
    QVERIFY(std::get<control::Event>(read).output == output);
    // An older player's frame event has no bytes: read, with none.
    const auto older = control::decodeEvent(QJsonObject {{"event", "frame"}, {"frame", 2}});
    QVERIFY(std::holds_alternative<control::Event>(older));
    // Left out is accepted, but an output that is there and wrong is not: malformedRefused_data
    // has lists of two and of four numbers that are refused.
    QVERIFY(!std::get<control::Event>(older).output);
}

// The names come back in order; a folder of more than a line holds is cut short, and says so,
// rather than sending a line no client takes.
void TestControlProtocol::patternsRoundTrip()
{
    // A space and letters outside ASCII, both of which must survive the way through the JSON.
    const QStringList names {QStringLiteral("blink"), QStringLiteral("chaser"),
        QStringLiteral("sun set"), QStringLiteral("été")};
    const QByteArray line = control::patternsReply(QJsonValue(5), playing(), names);
    // The mark is left out when every name fits, rather than sent as false.
    QVERIFY(!object(line).contains(QLatin1StringView("truncated")));
    const auto decoded = control::decodeReply(object(line));
    QVERIFY(std::holds_alternative<control::Reply>(decoded));
    const control::Reply &reply = std::get<control::Reply>(decoded);
    QVERIFY(reply.ok);
    QCOMPARE(reply.patterns, names);
    // The list travels with the whole status, which is why the ordinary decodeReply can read this
    // reply.
    QVERIFY(reply.status == playing());

    QStringList many;
    // Each name is at least 210 characters long ("pattern-0-" and 200 times x), so the list comes
    // to more than 420000. That has to stay above the longest line allowed, or nothing would be
    // cut. The number in each name makes it unlike the others, so a skipped or moved one is
    // noticed below.
    for (int n = 0; n < 2000; ++n)
        many << QStringLiteral("pattern-%1-%2").arg(n).arg(QString(200, u'x'));
    const QByteArray cut = control::patternsReply(QJsonValue(6), playing(), many);
    // The size compared here includes the line end.
    QVERIFY(cut.size() <= control::kLongestLine);
    QCOMPARE(object(cut).value(QLatin1StringView("truncated")), QJsonValue(true));
    const auto shown = control::decodeReply(object(cut));
    QVERIFY(std::holds_alternative<control::Reply>(shown));
    const QStringList kept = std::get<control::Reply>(shown).patterns;
    // An empty list would pass the comparison below, so it is ruled out first.
    QVERIFY(!kept.isEmpty());
    // What is kept must be the beginning of the list in its order: with k names kept, the first k
    // of the folder.
    QCOMPARE(kept, many.mid(0, kept.size()));
}

void TestControlProtocol::malformedRefused_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("event"); // read as an event, else as a reply
    QTest::addColumn<QString>("member"); // named in the reason

    // A reply that decodes. The rows made from it spoil one member each, so the member named in
    // the reason can only be that one.
    const QJsonObject good = object(control::okReply(QJsonValue(1), playing()));
    // Copies the good reply and changes one member; an undefined value takes the member out. The
    // good reply itself is never altered, so the order of the rows does not matter.
    const auto with = [&good](const char *member, const QJsonValue &value) {
        QJsonObject changed = good;
        if (value.isUndefined())
            changed.remove(QLatin1StringView(member));
        else
            changed.insert(QLatin1StringView(member), value);
        return changed;
    };
    const QJsonValue missing(QJsonValue::Undefined);
    const auto reply = [](const char *tag, const QJsonObject &answer, const char *member) {
        QTest::newRow(tag) << answer << false << QString::fromLatin1(member);
    };
    reply("ok-missing", with("ok", missing), "ok");
    // A string is not converted to a truth value, just as "3" and "50" further down do not count
    // as numbers.
    reply("ok-a-string", with("ok", QStringLiteral("yes")), "ok");
    reply("id-a-bool", with("id", true), "id");
    reply("state-unknown", with("state", QStringLiteral("dancing")), "state");
    // The words are matched with their case.
    reply("state-capitalised", with("state", QStringLiteral("Playing")), "state");
    reply("state-a-number", with("state", 3), "state");
    reply("file-a-list", with("file", QJsonArray()), "file");
    reply("device-missing", with("device", missing), "device");
    // Counts have to be whole and not negative. A reader that simply converted the 1.5 of the
    // later row to an integer would quietly show frame 1.
    reply("item-negative", with("item", -1), "item");
    reply("items-a-string", with("items", QStringLiteral("3")), "items");
    reply("frame-a-fraction", with("frame", 1.5), "frame");
    // Null is neither a missing member nor a 0.
    reply("frames-null", with("frames", QJsonValue::Null), "frames");
    reply("loops-missing", with("loops", missing), "loops");
    reply("cycle-a-bool", with("cycle_ms", false), "cycle_ms");
    reply("brightness-a-string", with("brightness", QStringLiteral("50")), "brightness");
    reply("gamma-missing", with("gamma", missing), "gamma");
    reply("link-unknown", with("link", QStringLiteral("gone")), "link");
    reply("lamp-kind-unknown", with("lamp_kind", QStringLiteral("dimmable")), "lamp_kind");
    reply("lamp-kind-a-number", with("lamp_kind", 1), "lamp_kind");
    reply("link-missing", with("link", missing), "link");
    const QJsonObject fade {{"target", 50}, {"left_ms", 740}, {"crossfade", false}};
    // The same as the helper above, one level down. The reason still names "fade", the member of
    // the reply, and not the part inside it that is wrong.
    const auto fadeWith = [&fade](const char *member, const QJsonValue &value) {
        QJsonObject changed = fade;
        if (value.isUndefined())
            changed.remove(QLatin1StringView(member));
        else
            changed.insert(QLatin1StringView(member), value);
        return changed;
    };
    reply("fade-a-number", with("fade", 740), "fade");
    // A reply may leave the fade out, as the good one does, but may not send it as null.
    reply("fade-null", with("fade", QJsonValue::Null), "fade");
    reply("fade-target-missing", with("fade", fadeWith("target", missing)), "fade");
    reply("fade-left-negative", with("fade", fadeWith("left_ms", -1)), "fade");
    reply("fade-left-a-fraction", with("fade", fadeWith("left_ms", 0.5)), "fade");
    reply("fade-crossfade-a-string", with("fade", fadeWith("crossfade", "no")), "fade");
    const QJsonObject colour {{"r", 1}, {"g", 2}, {"b", 3}};
    reply("color-a-list", with("color", QJsonArray {1, 2, 3}), "color");
    QJsonObject noGreen = colour;
    noGreen.remove(QLatin1StringView("g"));
    reply("color-green-missing", with("color", noGreen), "color");
    QJsonObject tooRed = colour;
    // The first value that does not fit in a byte. It must be refused, since storing it unchecked
    // would wrap it round to 0.
    tooRed.insert(QLatin1StringView("r"), 256);
    reply("color-above-255", with("color", tooRed), "color");
    reply("live-a-string", with("live", QStringLiteral("live")), "live");
    reply("live-mode-missing", with("live", QJsonObject {{"sources", 1}}), "live");
    // The dropped packets are an object of counts by reason, such as "short": 3, and not one
    // total. The next row breaks a count inside that object.
    reply("live-dropped-a-number",
        with("live", QJsonObject {{"mode", "live"}, {"sources", 1}, {"taken", 1}, {"dropped", 2}}),
        "live");
    reply("live-dropped-negative",
        with("live",
            QJsonObject {{"mode", "live"}, {"sources", 1}, {"taken", 1},
                {"dropped", QJsonObject {{"short", -1}}}}),
        "live");
    reply("live-sources-negative", with("live", QJsonObject {{"mode", "live"}, {"sources", -1}}),
        "live");
    reply("live-source-a-number",
        with("live", QJsonObject {{"mode", "live"}, {"sources", 1}, {"source", 3}}), "live");
    // Here the source is complete and only its priority is wrong, being a string of digits.
    reply("live-source-priority-a-string",
        with("live",
            QJsonObject {{"mode", "live"}, {"sources", 1},
                {"source",
                    QJsonObject {{"protocol", "e1.31"}, {"name", "a"}, {"id", "b"}, {"universe", 1},
                        {"priority", "100"}, {"packets_per_second", 1}}}}),
        "live");
    // Refusals are built from nothing, because they carry no status. The row after this one has no
    // id either, yet the reason must name "error", so the missing id is not what is held against
    // it.
    reply("error-a-number", QJsonObject {{"id", 1}, {"ok", false}, {"error", 7}}, "error");
    reply("error-missing", QJsonObject {{"ok", false}}, "error");

    // Turns the good reply into a status event: the same members without "ok" and "id", and with
    // "event" added.
    QJsonObject status = good;
    status.remove(QLatin1StringView("ok"));
    status.remove(QLatin1StringView("id"));
    status.insert(QLatin1StringView("event"), QStringLiteral("status"));
    const auto event = [](const char *tag, const QJsonObject &answer, const char *member) {
        QTest::newRow(tag) << answer << true << QString::fromLatin1(member);
    };
    event("event-unknown", QJsonObject {{"event", "dance"}}, "event");
    event("event-missing", QJsonObject {{"frame", 1}}, "event");
    event("event-frame-a-string", QJsonObject {{"event", "frame"}, {"frame", "x"}}, "frame");
    event("event-frame-negative", QJsonObject {{"event", "frame"}, {"frame", -2}}, "frame");
    const QJsonObject frame {{"event", "frame"}, {"frame", 1}};
    // Adds an output to an event that is otherwise right. The rows show the rule: a list of
    // exactly three whole numbers from 0 to 255.
    const auto frameWith = [&frame](const QJsonValue &output) {
        QJsonObject changed = frame;
        changed.insert(QLatin1StringView("output"), output);
        return changed;
    };
    event("event-output-a-string", frameWith(QStringLiteral("#ff0000")), "output");
    event("event-output-two", frameWith(QJsonArray {1, 2}), "output");
    event("event-output-four", frameWith(QJsonArray {1, 2, 3, 4}), "output");
    event("event-output-over", frameWith(QJsonArray {1, 256, 3}), "output");
    event("event-output-negative", frameWith(QJsonArray {1, -1, 3}), "output");
    event("event-output-fraction", frameWith(QJsonArray {1, 2.5, 3}), "output");
    reply("patterns-a-string", with("patterns", QStringLiteral("blink")), "patterns");
    // One entry that is no string spoils the whole list; it is not skipped to keep the rest.
    reply("patterns-a-number", with("patterns", QJsonArray {"blink", 2}), "patterns");
    QJsonObject badStatus = status;
    // The status inside an event is held to the same rules as the one in a reply, and the reason
    // names the member itself, here "loops".
    badStatus.insert(QLatin1StringView("loops"), 0.5);
    event("event-status-loops-fraction", badStatus, "loops");
}

void TestControlProtocol::malformedRefused()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, event);
    QFETCH(QString, member);
    // The whole sentence is compared and not a part of it, so for a bad item the reason must read:
    // the answer's "item" is not as lamp-play sends it.
    const QString expected
        = QStringLiteral("the answer's \"%1\" is not as lamp-play sends it").arg(member);
    if (event) {
        const auto read = control::decodeEvent(answer);
        // Stops here with a message when the answer was taken; std::get for the string would throw
        // then.
        QVERIFY2(std::holds_alternative<QString>(read), "taken, though it is not the player's");
        QCOMPARE(std::get<QString>(read), expected);
    } else {
        const auto decoded = control::decodeReply(answer);
        QVERIFY2(std::holds_alternative<QString>(decoded), "taken, though it is not the player's");
        QCOMPARE(std::get<QString>(decoded), expected);
    }
}

// The shell's completion and the manual page are written by hand: they offer and describe the
// commands of the table, no other.
void TestControlProtocol::completionAndManualNameEveryCommand()
{
    QStringList words;
    for (const control::CommandInfo &info : control::kCommands)
        words << info.word;

    // LAMP_SHARE has to be defined by the build as a string literal, because it is joined to the
    // rest of the path while compiling.
    QFile completion(QStringLiteral(LAMP_SHARE "/bash-completion/lamp-ctl"));
    QVERIFY2(completion.open(QIODevice::ReadOnly), qPrintable(completion.errorString()));
    // Takes what stands between the single quotes. The words are split at spaces only, so a line
    // break within the list would stay inside a word and make the comparison fail.
    const QRegularExpression listed(QStringLiteral("local commands='([^']*)'"));
    const QRegularExpressionMatch commands = listed.match(QString::fromUtf8(completion.readAll()));
    QVERIFY(commands.hasMatch());
    QStringList offered = commands.captured(1).split(' ', Qt::SkipEmptyParts);
    // Both lists are sorted, so the script may offer the commands in an order of its own. Since
    // they stay lists and do not become sets, a word offered twice fails as well as one missing or
    // too many.
    offered.sort();
    words.sort();
    QCOMPARE(offered, words);

    QFile manual(QStringLiteral(LAMP_SHARE "/man/lamp-ctl.1.in"));
    QVERIFY2(manual.open(QIODevice::ReadOnly), qPrintable(manual.errorString()));
    const QString page = QString::fromUtf8(manual.readAll());
    for (const QString &word : std::as_const(words)) {
        // Each command is the tag of an entry: ".TP" and then its name in bold.
        const QRegularExpression entry(QStringLiteral("\\.TP\n\\.B[IR]? [^\n]*\\b%1\\b").arg(word));
        QVERIFY2(entry.match(page).hasMatch(), qPrintable(word));
    }
}

void TestControlProtocol::parse_data()
{
    // One table serves requests that are taken and lines that are refused. The error column
    // decides which of the two parse() expects.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error"); // a part of it; empty: the line is a request
    QTest::addColumn<int>("command");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("frames");
    QTest::addColumn<qint64>("fade"); // in milliseconds; -1: none named
    QTest::addColumn<QByteArray>("colour"); // red, green, blue

    using C = control::Command;
    const QJsonValue none(QJsonValue::Undefined);
    // The colour of a request that names none: three zero bytes, made with a length because a C
    // string would end at the first of them.
    const QByteArray black(3, '\0');
    const auto row
        = [&black](const char *tag, const QByteArray &line, C command, const QJsonValue &id,
              const QStringList &files = {}, double value = 0, bool frames = false) {
              // The command is stored as an int, which needs no metatype declaration, and turned
              // back by the comparison in parse().
              QTest::newRow(tag) << line << QString() << int(command) << id << files << value
                                 << frames << qint64(-1) << black;
          };
    // For lines that name a fade, or a colour with -1 for no fade. It has no place for files or a
    // value, so the rows that need one are written out in full.
    const auto fading = [&black, &none](const char *tag, const QByteArray &line, C command,
                            qint64 fade, const QByteArray &colour = {}) {
        QTest::newRow(tag) << line << QString() << int(command) << none << QStringList() << 0.0
                           << false << fade << (colour.isEmpty() ? black : colour);
    };
    const auto bad = [&black](const char *tag, const QByteArray &line, const QString &error,
                         const QJsonValue &id) {
        // Of these columns parse() looks only at the error and the id once a line is refused; the
        // others are fillers, because a row needs a value for every column.
        QTest::newRow(tag) << line << error << 0 << id << QStringList() << 0.0 << false
                           << qint64(-1) << black;
    };
    row("status", R"({"command": "status"})", C::Status, none);
    row("status-number-id", R"({"command": "status", "id": 7})", C::Status, QJsonValue(7));
    // The order of the members is free: here the id comes before the command.
    row("status-string-id", R"({"id": "a7", "command": "status"})", C::Status, QJsonValue("a7"));
    row("pause", R"({"command": "pause"})", C::Pause, none);
    row("resume", R"({"command": "resume"})", C::Resume, none);
    row("toggle", R"({"command": "toggle"})", C::Toggle, none);
    row("stop", R"({"command": "stop"})", C::Stop, none);
    row("next", R"({"command": "next"})", C::Next, none);
    row("previous", R"({"command": "previous"})", C::Previous, none);
    row("play-file", R"({"command": "play", "file": "/p/a.txt"})", C::Play, none, {"/p/a.txt"});
    // The names are taken as given, whether or not they are whole paths. The parser does not turn
    // "b c" into one.
    row("play-files", R"({"command": "play", "files": ["/a", "b c"]})", C::Play, none,
        {"/a", "b c"});
    row("brightness", R"({"command": "brightness", "value": 50})", C::Brightness, none, {}, 50);
    row("brightness-lowest", R"({"command": "brightness", "value": 0})", C::Brightness, none, {},
        0);
    // A number with a decimal point is as good as 100, and the limit itself is still in range.
    row("brightness-highest", R"({"command": "brightness", "value": 100.0})", C::Brightness, none,
        {}, 100);
    row("gamma", R"({"command": "gamma", "value": 2.2})", C::Gamma, none, {}, 2.2);
    row("gamma-lowest", R"({"command": "gamma", "value": 0.1})", C::Gamma, none, {}, 0.1);
    row("gamma-highest", R"({"command": "gamma", "value": 5})", C::Gamma, none, {}, 5);
    row("subscribe", R"({"command": "subscribe"})", C::Subscribe, none);
    row("subscribe-frames", R"({"command": "subscribe", "frames": true})", C::Subscribe, none, {},
        0, true);
    row("subscribe-no-frames", R"({"command": "subscribe", "frames": false})", C::Subscribe, none,
        {}, 0, false);
    // The name "colour" is not one the protocol uses; on the wire it is "color" with r, g and b. A
    // member the parser does not know is passed over, so that the request still counts.
    row("unknown-member-ignored", R"({"command": "pause", "colour": "red"})", C::Pause, none);
    // A fade for the one change, on every command that changes the light.
    fading("stop-fade", R"({"command": "stop", "fade_ms": 750})", C::Stop, 750);
    fading("stop-fade-0-is-a-cut", R"({"command": "stop", "fade_ms": 0})", C::Stop, 0);
    fading("resume-fade-longest", R"({"command": "resume", "fade_ms": 3600000})", C::Resume,
        3'600'000);
    // Rounded to the nearest millisecond: 2.6 becomes 3, where cutting off the fraction would give
    // 2.
    fading("next-fade-fraction-rounded", R"({"command": "next", "fade_ms": 2.6})", C::Next, 3);
    fading("previous-fade", R"({"command": "previous", "fade_ms": 1e3})", C::Previous, 1000);
    // The bytes are 10, 20 and 30 in hexadecimal.
    fading("color", R"({"command": "color", "r": 10, "g": 20, "b": 30})", C::Colour, -1,
        QByteArray("\x0a\x14\x1e"));
    // The length is given because the middle byte is zero, and a string read up to its first null
    // would hold only the red. A blue of 255.0 counts as a whole number.
    fading("color-extremes-and-fade",
        R"({"command": "color", "r": 255, "g": 0, "b": 255.0, "fade_ms": 500})", C::Colour, 500,
        QByteArray("\xff\x00\xff", 3));
    QTest::newRow("play-fade") << QByteArray(R"({"command": "play", "file": "/a", "fade_ms": 90})")
                               << QString() << int(C::Play) << none << QStringList {"/a"} << 0.0
                               << false << qint64(90) << black;
    QTest::newRow("brightness-fade")
        << QByteArray(R"({"command": "brightness", "value": 20, "fade_ms": 1000})") << QString()
        << int(C::Brightness) << none << QStringList() << 20.0 << false << qint64(1000) << black;
    row("patterns", R"({"command": "patterns", "id": 4})", C::Patterns, QJsonValue(4));
    // The parser reads the name and does not judge where it leads, so this is a request like
    // another. The files stay empty, as a pattern is kept in a member of its own.
    row("play-pattern", R"({"command": "play", "pattern": "../a"})", C::Play, none);

    bad("empty-object", "{}", "\"command\"", none);
    bad("not-json", "pause", "not JSON", none);
    bad("truncated", R"({"command": "pause")", "not JSON", none);
    // The two bytes cannot occur in UTF-8, so the text is refused before the command is looked at.
    bad("not-utf8", "{\"command\": \"\xff\xfe\"}", "not JSON", none);
    bad("array", R"(["pause"])", "JSON object", none);
    // Only "JSON" is asked for, the part that the refusals "not JSON" and "JSON object" have in
    // common.
    bad("string", R"("pause")", "JSON", none);
    // An id that is neither a number nor a string is itself the reason for the refusal, and so is
    // not echoed.
    bad("id-bool", R"({"command": "pause", "id": true})", "\"id\"", none);
    bad("id-object", R"({"command": "pause", "id": {}})", "\"id\"", none);
    // The id still comes back although the command is refused. That takes reading the id before
    // the command is judged; otherwise the client could not tell which request the refusal
    // answers.
    bad("unknown-command", R"({"command": "dance", "id": 3})", "unknown command \"dance\"",
        QJsonValue(3));
    bad("command-number", R"({"command": 5, "id": "x"})", "\"command\" is a string",
        QJsonValue("x"));
    bad("command-case", R"({"command": "Pause"})", "unknown command", none);
    bad("play-nothing", R"({"command": "play", "id": 1})", "\"file\" or \"files\"", QJsonValue(1));
    // Two ways to name what to play are refused, rather than one of them quietly winning.
    bad("play-both", R"({"command": "play", "file": "a", "files": ["b"]})", "not both", none);
    bad("play-file-number", R"({"command": "play", "file": 3})", "\"file\" is a string", none);
    bad("play-file-empty", R"({"command": "play", "file": ""})", "empty", none);
    bad("play-files-string", R"({"command": "play", "files": "a"})", "list of strings", none);
    bad("play-files-empty", R"({"command": "play", "files": []})", "no file", none);
    bad("play-files-number", R"({"command": "play", "files": ["a", 2]})", "list of strings", none);
    bad("play-pattern-number", R"({"command": "play", "pattern": 3})", "a pattern's name", none);
    bad("play-pattern-empty", R"({"command": "play", "pattern": ""})", "a pattern's name", none);
    // Null is not treated as if the member were absent: the complaint is about the pattern, and
    // not that there is nothing to play.
    bad("play-pattern-null", R"({"command": "play", "pattern": null})", "a pattern's name", none);
    bad("play-pattern-and-file", R"({"command": "play", "pattern": "a", "file": "/p/a.txt"})",
        "not both", none);
    bad("play-pattern-and-files", R"({"command": "play", "pattern": "a", "files": ["/a"]})",
        "not both", none);
    bad("play-pattern-opened", R"({"command": "play", "pattern": "a", "opened": true})",
        "\"opened\" goes with", none);
    bad("brightness-missing", R"({"command": "brightness"})", "\"value\"", none);
    bad("brightness-string", R"({"command": "brightness", "value": "50"})", "is a number", none);
    // A level out of range is refused and not pulled back to the limit.
    bad("brightness-over", R"({"command": "brightness", "value": 100.5})", "from 0 to 100", none);
    bad("brightness-under", R"({"command": "brightness", "value": -1})", "from 0 to 100", none);
    bad("gamma-missing", R"({"command": "gamma", "id": 2})", "\"value\"", QJsonValue(2));
    bad("gamma-under", R"({"command": "gamma", "value": 0.05})", "from 0.1 to 5.0", none);
    bad("gamma-over", R"({"command": "gamma", "value": 5.01})", "from 0.1 to 5.0", none);
    bad("gamma-null", R"({"command": "gamma", "value": null})", "is a number", none);
    bad("frames-string", R"({"command": "subscribe", "frames": "yes"})", "true or false", none);
    // A value just past a limit is named as given, not as the limit it passes.
    const QString lasts = QStringLiteral("\"fade_ms\": a fade lasts from 0 to 3600000 ms: ");
    bad("fade-negative", R"({"command": "stop", "fade_ms": -1, "id": 4})", lasts + "-1",
        QJsonValue(4));
    // The number has to be written out in full. With six significant digits 3600001 would read
    // 3.6e+06, and the reader could not see that it is over the limit.
    bad("fade-just-over-an-hour", R"({"command": "resume", "fade_ms": 3600001})", lasts + "3600001",
        none);
    bad("fade-huge", R"({"command": "next", "fade_ms": 1e300})", lasts + "1e+300", none);
    bad("fade-string", R"({"command": "stop", "fade_ms": "750"})",
        "\"fade_ms\" is a number of milliseconds", none);
    bad("fade-null", R"({"command": "play", "file": "/a", "fade_ms": null})",
        "\"fade_ms\" is a number of milliseconds", none);
    bad("fade-bool", R"({"command": "brightness", "value": 5, "fade_ms": true})",
        "\"fade_ms\" is a number of milliseconds", none);
    // A command that cannot fade says which can, rather than cut where a fade was asked for.
    const QString fades = QStringLiteral("\"fade_ms\" goes with play, resume, stop, next, "
                                         "previous, brightness and color, not with ");
    // The sentence lists the commands that can fade, so it has to be changed with the table when
    // another one gains a fade.
    bad("fade-on-pause", R"({"command": "pause", "fade_ms": 100})", fades + "pause", none);
    bad("fade-on-toggle", R"({"command": "toggle", "fade_ms": 100})", fades + "toggle", none);
    bad("fade-on-gamma", R"({"command": "gamma", "value": 2, "fade_ms": 100})", fades + "gamma",
        none);
    const QString colour
        = QStringLiteral("color takes \"r\", \"g\" and \"b\", whole numbers from 0 to 255: ");
    // With all three channels missing the first in the order r, g, b is named.
    bad("color-none", R"({"command": "color", "id": "c"})", colour + "\"r\" is not one",
        QJsonValue("c"));
    bad("color-blue-missing", R"({"command": "color", "r": 1, "g": 2})",
        colour + "\"b\" is not one", none);
    bad("color-above-255", R"({"command": "color", "r": 256, "g": 0, "b": 0})",
        colour + "\"r\" is not one", none);
    bad("color-negative", R"({"command": "color", "r": 0, "g": -1, "b": 0})",
        colour + "\"g\" is not one", none);
    bad("color-fraction", R"({"command": "color", "r": 0, "g": 0, "b": 1.5})",
        colour + "\"b\" is not one", none);
    bad("color-string", R"({"command": "color", "r": "10", "g": 0, "b": 0})",
        colour + "\"r\" is not one", none);
    // The colour is in order here, so the complaint can only be about the fade.
    bad("color-fade-out-of-range", R"({"command": "color", "r": 0, "g": 0, "b": 0, "fade_ms": -5})",
        lasts + "-5", none);
}

void TestControlProtocol::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    QFETCH(int, command);
    QFETCH(QJsonValue, id);
    QFETCH(QStringList, files);
    QFETCH(double, value);
    QFETCH(bool, frames);
    QFETCH(qint64, fade);
    QFETCH(QByteArray, colour);

    const auto parsed = control::parseRequest(line);
    if (const auto *refusal = std::get_if<control::Refusal>(&parsed)) {
        // A refusal where a request was expected fails with the parser's reason as the message.
        QVERIFY2(!error.isEmpty(), qPrintable("refused: " + refusal->error));
        QVERIFY2(refusal->error.contains(error), qPrintable(refusal->error));
        // Compared for refusals too: where no id could be read, both sides are undefined.
        QCOMPARE(refusal->id, id);
        // The reply to it carries the id only when there is one to echo.
        const QJsonObject reply
            = QJsonDocument::fromJson(control::errorReply(refusal->id, refusal->error)).object();
        QCOMPARE(reply.value(QLatin1StringView("ok")), QJsonValue(false));
        // Looking up a member that is not there gives an undefined value, so for a refusal without
        // an id this proves that the reply leaves it out.
        QCOMPARE(reply.value(QLatin1StringView("id")), id);
        QCOMPARE(reply.value(QLatin1StringView("error")).toString(), refusal->error);
        // The remaining columns describe a request, and a refused line has none.
        return;
    }
    QVERIFY2(error.isEmpty(), "taken, though it is no request");
    const control::Request &request = std::get<control::Request>(parsed);
    QCOMPARE(int(request.command), command);
    QCOMPARE(request.id, id);
    QCOMPARE(request.files, files);
    QCOMPARE(request.value, value);
    QCOMPARE(request.frames, frames);
    // The -1 stands for no fade, which keeps it apart from a fade of 0, the request for a cut.
    QCOMPARE(request.fade ? request.fade->count() : -1, fade);
    // The three channels are compared as raw bytes in the order red, green, blue. The length is
    // given because any of them may be zero.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(request.colour.data()), 3), colour);
}

void TestControlProtocol::replies()
{
    // The status every other test writes, with the fields that differ from it here.
    control::Status status = playing();
    status.state = control::Status::State::Paused;
    status.file = QStringLiteral("/p/a.txt");
    status.cycleMs = 1200;
    status.brightness = 50;
    status.link = control::Status::Link::Waiting;
    const QByteArray line = control::okReply(QJsonValue(7), status);
    // The character is written out here instead of using the protocol's constant, so a change of
    // the line end on the wire is noticed.
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    const QJsonObject reply = QJsonDocument::fromJson(line).object();
    // Whole objects are compared, so a member too many fails as well as one missing. With nothing
    // set for them, fade, color and live must not appear at all.
    const QJsonObject expected {{"id", 7}, {"ok", true}, {"state", "paused"}, {"file", "/p/a.txt"},
        {"item", 2}, {"items", 3}, {"frame", 4}, {"frames", 12}, {"loops", 17}, {"cycle_ms", 1200},
        {"brightness", 50}, {"gamma", 2.2}, {"lamp_kind", "bits"}, {"device", "/dev/ttyUSB0"},
        {"link", "waiting"}};
    QCOMPARE(reply, expected);

    QJsonObject event = QJsonDocument::fromJson(control::statusEvent(status)).object();
    // Taking "event" out also removes it from the object, so what is left can be compared with the
    // reply's members less "id" and "ok".
    QCOMPARE(event.take(QLatin1StringView("event")), QJsonValue("status"));
    QJsonObject members = expected;
    members.remove(QLatin1StringView("id"));
    members.remove(QLatin1StringView("ok"));
    QCOMPARE(event, members);
    QCOMPARE(QJsonDocument::fromJson(control::frameEvent(9, {1, 2, 255})).object(),
        (QJsonObject {{"event", "frame"}, {"frame", 9}, {"output", QJsonArray {1, 2, 255}}}));

    // A fade under way and a colour held are told while they last, and only then.
    status.fade = control::Status::Fade {25, 1999, true};
    status.colour = pattern::FrameBytes {10, 20, 30};
    QJsonObject held = expected;
    held.insert(QLatin1StringView("fade"),
        QJsonObject {{"target", 25}, {"left_ms", 1999}, {"crossfade", true}});
    // The member on the wire is spelt "color", while the field of the status is named colour.
    held.insert(QLatin1StringView("color"), QJsonObject {{"r", 10}, {"g", 20}, {"b", 30}});
    QCOMPARE(QJsonDocument::fromJson(control::okReply(QJsonValue(7), status)).object(), held);
}

// Runs the tests with a core application only, so they need no display. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestControlProtocol)
#include "tst_controlprotocol.moc"
