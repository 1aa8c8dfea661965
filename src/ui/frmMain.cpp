// SPDX-License-Identifier: MIT
// The window: its controls, its handlers, and its opening and closing.
#include "ui/frmMain.h"

#include "link/PortOptions.h"
#include "pattern/PatternFormat.h"
#include "pattern/PatternScan.h"
#include "pattern/TextFields.h"
#include "platform/FileSystem.h"
#include "platform/Messages.h"
#include "platform/PortList.h"
#include "playback/FrameDecoding.h"
#include "ui/InfoBox.h"
#include "ui/PortChooser.h"
#include "ui/StatusLine.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <new>

namespace {

// Positions and sizes are laid down in twips; Qt's logical pixels are 1/96 inch, 15 twips.
constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips)
{
    return twips / kTwipsPerPixel;
}

constexpr int kMargin = 60;
constexpr QRect kPathBox {px(60), px(60), px(4515), px(315)};
constexpr QRect kLoadButton {px(4620), px(60), px(975), px(315)};
constexpr int kInfoTop = 60 + 315 + kMargin;
constexpr int kInfoWidth = 4620 + 975 - kMargin;
constexpr int kInfoHeight = 4500;
constexpr QRect kInfoBox {px(kMargin), px(kInfoTop), px(kInfoWidth), px(kInfoHeight)};
// The status band lies under the info box: the status line, as high as the path box, the whole
// width, and the lamp's choosers under it; the window grows by the band and the margin under it.
constexpr int kStatusTop = kInfoTop + kInfoHeight + kMargin;
constexpr int kStatusRow = 315;
constexpr int kStatusHeight = kStatusRow + kMargin + kStatusRow;
constexpr QRect kStatusBand {px(kMargin), px(kStatusTop), px(kInfoWidth), px(kStatusHeight)};
constexpr QSize kWindow {
    px(kMargin + kInfoWidth + kMargin), px(kStatusTop + kStatusHeight + kMargin)};
// The chooser shows this many characters of a device's name; its list is as wide as its names.
constexpr int kChooserCharacters = 12;

// The setting that keeps the port chosen last.
const QString kPortKey = QStringLiteral("port");
const QString kKindKey = QStringLiteral("lamp-kind");

using std::chrono::milliseconds;

// The frame number in the status line: a few updates a second are all a reader can follow, and
// with 2 ms frames one per frame would take the frames' own thread.
constexpr milliseconds kStatusPace {250};

// Marking the playing frame is coalesced to about 30 updates a second: a pattern of 2 ms frames
// would otherwise spend most of its time redrawing the info box.
constexpr milliseconds kMarkPace {33};
// A mark that repaints the whole view costs more than a millisecond of processor time (the playing
// entry moves further than the view between two marks, as with frames of a few milliseconds); at
// the pace above that would be twice what lamp-play spends on playing. So the pace stretches until
// marks take at most one part in this many of the processor's time, up to kSlowestMark; a mark
// that moves the view a few lines costs about half as much and keeps the pace or nearly.
constexpr int kMarkShare = 100;
constexpr milliseconds kSlowestMark {500};
// A mark that does not fit before the next tick waits for one it fits before, but no longer than
// this many paces: the box still follows, less often, when no wait between ticks is long enough.
constexpr int kMarkPatience = 4;

// Nothing is received from the lamp: a read would take all there is, an event would come for
// every three characters.
constexpr qint16 kInputLen = 0;
constexpr qint16 kRThreshold = 3;

// A pattern a remote loaded fills the info box in parts of about this much of the event loop's
// time each, so that a frame waits for one part at most.
constexpr std::chrono::microseconds kFillStep {2000};

Player::Options playerOptions(const frmMain::Platform &platform)
{
    Player::Options options;
    // --port wins over the port chosen last.
    options.port1Device = platform.port1Device.isEmpty() && platform.settings
        ? platform.settings->value(kPortKey).toString()
        : platform.port1Device;
    options.guard = platform.guard;
    // --lamp-kind wins over the kind chosen last.
    const std::optional<playback::LampKind> kept = platform.settings
        ? playback::lampKindNamed(platform.settings->value(kKindKey).toString())
        : std::nullopt;
    options.lampKind = platform.lampKind.value_or(kept.value_or(playback::LampKind::Levels));
    options.transitions = platform.transitions;
    options.programOpensPort = true;
    options.entries = FrameEntries::Kept; // for the info box
    options.sayChecks = false; // the status line shows what a check found
    options.say = [](const QString &message) {
        platform::writeMessage("lamp-player: " + platform::printable(message).toLocal8Bit() + '\n');
    };
    return options;
}

} // namespace

frmMain::frmMain(Platform platform, QWidget *parent)
    : QWidget(parent)
    , txtPath(new QLineEdit(this))
    , cmdLoad(new QPushButton(tr("Load File"), this))
    , txtInfo(new InfoBox(this))
    , statusBand(new QWidget(this))
    , statusLine(new StatusLine(statusBand))
    , portChooser(new PortChooser(std::move(platform.ports), statusBand))
    , settings(platform.settings)
    , kindChooser(new QComboBox(statusBand))
    , statusTimer(this)
    , lampPlayer(playerOptions(platform), this)
    , session(lampPlayer.lampSession())
    , timerDisplay(session)
    , MSComm1(session)
    , CommonDialog1(std::move(platform.dialog))
    , room(platform.toolkitThreads)
    , markTimer(this)
{
    txtPath->setObjectName(QStringLiteral("txtPath"));
    cmdLoad->setObjectName(QStringLiteral("cmdLoad"));
    txtInfo->setObjectName(QStringLiteral("txtInfo"));
    statusLine->setObjectName(QStringLiteral("statusLine"));
    portChooser->setObjectName(QStringLiteral("portChooser"));

    // Fixed places, no layout: the controls stay where they are when the window is resized.
    txtPath->setGeometry(kPathBox);
    cmdLoad->setGeometry(kLoadButton);
    txtInfo->setGeometry(kInfoBox);
    resize(kWindow);
    setTabOrder(txtInfo, cmdLoad);
    setTabOrder(cmdLoad, txtPath);
    txtInfo->setFocus();

    auto *portLabel = new QLabel(tr("&Port:"), statusBand);
    portLabel->setBuddy(portChooser);
    portChooser->setMinimumContentsLength(kChooserCharacters);
    portChooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto *band = new QVBoxLayout(statusBand);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(px(kMargin));
    band->addWidget(statusLine);
    auto *choosers = new QHBoxLayout;
    band->addLayout(choosers);
    choosers->addWidget(portLabel);
    choosers->addWidget(portChooser, 1);
    auto *kindLabel = new QLabel(tr("&Kind:"), statusBand);
    kindLabel->setBuddy(kindChooser);
    kindChooser->setObjectName(QStringLiteral("kindChooser"));
    // Out of the Tab order, as the port chooser: reached by its label's Alt+K or a click.
    kindChooser->setFocusPolicy(Qt::ClickFocus);
    for (const playback::LampKind kind : {playback::LampKind::Levels, playback::LampKind::Bits})
        kindChooser->addItem(playback::nameOf(kind), QVariant::fromValue(int(kind)));
    kindChooser->setToolTip(tr("levels: a byte is a channel's level; bits: eight on/off lamps a "
                               "channel, played as the file has them (no brightness or gamma)"));
    choosers->addWidget(kindLabel);
    choosers->addWidget(kindChooser);
    statusBand->setGeometry(kStatusBand);
    statusTimer.setSingleShot(true);
    statusTimer.setInterval(kStatusPace);
    connect(&statusTimer, &QTimer::timeout, this, &frmMain::showStatus);
    connect(portChooser, &PortChooser::chosen, this, &frmMain::choosePort);
    kindChooser->setCurrentIndex(kindChooser->findData(int(session.lampKind())));
    connect(kindChooser, &QComboBox::activated, this, &frmMain::chooseKind);

    connect(cmdLoad, &QPushButton::clicked, this, &frmMain::cmdLoad_Click);
    connect(&session, &LampSession::frameShown, this, &frmMain::framePlayed);
    markTimer.setSingleShot(true);
    connect(&markTimer, &QTimer::timeout, this, &frmMain::markPlayingFrame);
    connect(&session, &LampSession::linkChanged, this, &frmMain::showLinkState);
    connect(&session, &LampSession::refused, this, &frmMain::showLinkState);
    connect(&lampPlayer, &Player::statusChanged, this, &frmMain::showLinkState);
    connect(&lampPlayer, &Player::patternLoaded, this, &frmMain::showPlayerLoad);
    connect(&lampPlayer, &Player::patternChecked, this, &frmMain::showCheck);
    CommonDialog1->setOwner(this);

    Form_Load();
    portChooser->showDevice(MSComm1.deviceName());
    showLinkState();
    txtInfo->setText(openingBanner());

    if (platform.mediaControls) {
        QString why;
        remote = MediaRemote::start(lampPlayer,
            {QStringLiteral("lamp-player"), QStringLiteral("lamp-player"),
                [this] {
                    showNormal();
                    raise();
                    activateWindow();
                },
                [this] { close(); }},
            why);
        if (!remote)
            lampPlayer.say(why);
    }
}

frmMain::~frmMain()
{
    if (session.link().state() != LampLink::State::Closed)
        Form_Unload();
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the band stretches: a wider window shows more of a long status.
    statusBand->resize(
        std::max(kStatusBand.width(), width() - 2 * kStatusBand.left()), kStatusBand.height());
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The program ends with this window: no frame may follow the all-off bytes. A stop signal
    // can come while the open dialog is shown: it is closed too, and what it returns is not
    // loaded.
    closing = true;
    if (remote)
        remote->withdraw();
    lampPlayer.end(); // a remote's read under way plays nothing now
    // The first close fades out first, if asked to, with the window still shown: its close at
    // the fade's end is the one that ends the program. A second close does not wait.
    if (!std::exchange(fadeAsked, true) && fadeOutFirst()) {
        CommonDialog1->dismiss();
        event->ignore();
        return;
    }
    session.halt();
    CommonDialog1->dismiss();
    Form_Unload();
    event->accept();
}

bool frmMain::fadeOutFirst()
{
    // Asked for with --fade-out: the light fades before the port closes, for a bounded time.
    const std::chrono::milliseconds length
        = std::min(session.transitionLengths().fadeOut, playback::kLongestEndFade);
    if (length <= std::chrono::milliseconds(0))
        return false;
    session.stop(length);
    if (!session.fadingOutNow())
        return false;
    const auto closeNow = [this] {
        if (!std::exchange(fadeOver, true))
            close();
    };
    connect(&session, &LampSession::fadedOut, this, closeNow, Qt::SingleShotConnection);
    QTimer::singleShot(length + playback::kLongestEndFade, this, closeNow);
    return true;
}

QString frmMain::FileExists(const QString &strFile)
{
    switch (platform::testNormalFile(strFile)) {
    case platform::FileTest::Normal:
        return QStringLiteral("True");
    case platform::FileTest::Missing:
        return QStringLiteral("False");
    case platform::FileTest::Failed:
        break;
    }
    return {};
}

qint16 frmMain::conv_bin_dec(const QString &bite)
{
    return playback::channelValue(bite);
}

void frmMain::Form_Load()
{
    // Port 1 stays on the lamp's line, which the session names.
    MSComm1.setInputLen(kInputLen);
    MSComm1.setRThreshold(kRThreshold);
    MSComm1.setPortOpen(true); // a failure leaves its reason in MSComm1, for the banner; a
                               // missing device is waited for, and set up when it appears
}

void frmMain::Form_Unload()
{
    MSComm1.setPortOpen(false);
}

void frmMain::cmdLoad_Click()
{
    // No test for a cancel: the dialog then still holds the path chosen last (or none), and
    // loading that again restarts its playback.
    CommonDialog1->ShowOpen();
    if (!closing)
        loadChosenFile();
}

void frmMain::playFile(const QString &path)
{
    CommonDialog1->setFileName(path);
    loadChosenFile();
}

void frmMain::loadChosenFile()
{
    txtPath->setText(CommonDialog1->FileName());
    LoadFile(txtPath->text());
    showLinkState();
}

void frmMain::showPlayerLoad(
    const QString &path, const std::shared_ptr<const pattern::Pattern> &pattern)
{
    if (!pattern || closing)
        return;
    CommonDialog1->setFileName(path);
    txtPath->setText(path);
    markTimer.stop(); // a mark still due belongs to the list replaced
    strData = pattern->text; // shared with the player's pattern: no copy
    frameEntries = pattern->frameEntries;
    showsBanner = false;
    loadProblem.clear();
    try {
        // The document aborts the program when its memory runs out: the room is asked for first.
        room.afterScan(*pattern);
        txtInfo->fillInSteps(pattern, kFillStep);
    } catch (const std::bad_alloc &) {
        txtInfo->setText(tr("%1 plays; its text is too large to show in the memory left").arg(path)
            + pattern::kEntryEnd.toString());
    }
}

void frmMain::LoadFile(const QString &path)
{
    // The user's choice replaces what a remote asked for meanwhile.
    lampPlayer.programLoads();
    session.halt();

    // A missing file changes nothing but the frame number: playback starts over on the list
    // that was there. Any other answer, the empty one of a failed test included, goes on to read.
    if (FileExists(path) != u"False") {
        // Unreadable, or out of memory: everything stays as it was, and so does the stopped
        // timer. Only the user is told why.
        QString why;
        std::optional<pattern::Pattern> scanned = readPattern(path, why);
        // Shared with the player, which checks it once its first frame is out; the window keeps
        // its text and records, which the pattern shares too.
        std::shared_ptr<const pattern::Pattern> loaded;
        try {
            if (scanned)
                loaded = std::make_shared<const pattern::Pattern>(std::move(*scanned));
        } catch (const std::bad_alloc &) { }
        if (!loaded || !takePattern(*loaded)) {
            tellLoadFailed(path, scanned ? tr("did not fit in the memory left") : why);
            return;
        }
        loadProblem = strFrames().isEmpty() ? tr("%1 holds no frames").arg(path) : QString();
        session.start();
        lampPlayer.programLoaded(path, std::move(loaded));
        return;
    }
    // The empty path is what a cancel before any choice loads: nothing was asked for.
    if (!path.isEmpty())
        tellMissing(path);
    session.rewind();
    session.start();
}

std::optional<pattern::Pattern> frmMain::readPattern(const QString &path, QString &why)
{
    // A file too large for the memory left cannot be read either, whichever step runs out: the
    // room for the whole load is asked for from the file's size before it is read, and again
    // from the scan's counts before the frames are decoded and the info box filled, so nothing
    // is replaced unless all of it fits and leaves the toolkit its margin.
    try {
        room.beforeReading(QFileInfo(path).size());
        QString unread;
        std::optional<QByteArray> content
            = platform::readWholeFile(path, {pattern::kLargestPattern, tr("pattern")}, &unread);
        if (!content) {
            why = tr("cannot be read: %1").arg(unread);
            return std::nullopt;
        }
        // Moved in: the file's bytes are freed as soon as they are text.
        pattern::Pattern scanned = pattern::scan(std::move(*content));
        room.afterScan(scanned);
        return scanned;
    } catch (const LoadRoom::NoRoom &refused) {
        // Under a cap on the address space, a file of a few bytes can be refused too: the
        // toolkit's margin alone may not fit.
        why = tr("does not fit in the memory left: its load and the toolkit's margin take %1 MB "
                 "of address space, which the system refuses (see ulimit -v)")
                  .arg(qulonglong(refused.bytes >> 20));
    } catch (const std::bad_alloc &) {
        why = tr("does not fit in the memory left");
    }
    return std::nullopt;
}

void frmMain::tellLoadFailed(const QString &path, const QString &why)
{
    const QString message = tr("%1 %2").arg(path, why);
    platform::writeMessage("lamp-player: " + message.toLocal8Bit() + '\n');
    loadProblem = message;
    // The banner stands until a pattern replaces it: it is the one place in the window where the
    // reason can be shown without touching what plays.
    if (showsBanner)
        txtInfo->setText(openingBanner() + message + pattern::kEntryEnd.toString());
}

void frmMain::tellMissing(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        loadProblem = tr("%1: no such file").arg(path);
    else if (!file.isFile())
        loadProblem = tr("%1: not a file").arg(path);
    else
        loadProblem = tr("%1: a hidden file, which is not loaded").arg(path);
    lampPlayer.say(loadProblem);
}

bool frmMain::takePattern(const pattern::Pattern &scanned)
{
    try {
        session.load(scanned.frames); // shares the records with the pattern: no copy
        markTimer.stop(); // a mark still due belongs to the list replaced
        txtInfo->setEntries(pattern::InfoEntries(scanned));
        strData = scanned.text; // shared, as the records are
        frameEntries = scanned.frameEntries;
        showsBanner = false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void frmMain::timerDisplay_Timer()
{
    session.tick();
}

void frmMain::framePlayed(qsizetype n)
{
    playingFrame = n;
    if (!statusTimer.isActive())
        statusTimer.start();
    markDrawing = false; // a mark that redrew nothing
    // The mark is drawn right after a frame's bytes went out, so that its repaint has the frame's
    // interval to itself: one drawn between two ticks could make the next one late. That is once
    // the pace (kMarkPace, longer after a costly mark) has passed, or at once for a frame that
    // outlasts the pace, and only when the wait for the next tick holds what the last mark took
    // to draw: with 2 ms frames a mark and its repaint take most of the wait, and more than all
    // of it when the X server or the machine is slow; the tick after it would come late.
    // Otherwise the timer waits until a tick should have come after the pace or the wait: when
    // none comes (a pause, a stop) it marks the frame left on the lamp.
    const milliseconds interval = timerDisplay.Interval();
    const milliseconds pace = std::clamp(
        std::chrono::duration_cast<milliseconds>(markCpu * kMarkShare), kMarkPace, kSlowestMark);
    const milliseconds since
        = markClock.isValid() ? milliseconds(markClock.elapsed()) : kMarkPatience * pace;
    const bool fits = !timerDisplay.Enabled() || timerDisplay.untilDue() >= markCost;
    if ((since >= pace || interval >= pace) && (fits || since >= kMarkPatience * pace))
        markTimer.start(0);
    else if (since >= pace || interval >= pace)
        markTimer.start(2 * interval);
    else if (!markTimer.isActive())
        markTimer.start(pace - since + interval);
}

void frmMain::markPlayingFrame()
{
    markClock.start();
    markCpuFrom = std::clock();
    markDrawing = true;
    // Nobody sees a hidden or minimised window's mark; laying it out would only delay ticks.
    if (txtInfo->isVisible() && !isMinimized())
        txtInfo->markEntry(frameEntries.value(playingFrame - 1, -1));
    markDrawn();
}

void frmMain::markDrawn()
{
    markCost = std::chrono::nanoseconds(markClock.nsecsElapsed());
    markCpu = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(double(std::clock() - markCpuFrom) / CLOCKS_PER_SEC));
}

bool frmMain::event(QEvent *event)
{
    const bool done = QWidget::event(event);
    // The window's repaint, which a mark causes at once: its time counts as the mark's.
    if (event->type() == QEvent::UpdateRequest && markDrawing) {
        markDrawn();
        markDrawing = false;
    }
    return done;
}

void frmMain::ShowFrame(const qsizetype &n)
{
    session.show(n);
}

QString frmMain::GetField(const QString &text, const QString &delim, const qsizetype &n)
{
    return pattern::getField(text, delim, n).toString();
}

qsizetype frmMain::CountFields(const QString &text, const QString &delim)
{
    return pattern::countFields(text, delim);
}

QString frmMain::openingBanner() const
{
    QString banner = tr("lamp-player plays light patterns on the lamp at serial port 1 (%1).\r\n"
                        "Click Load File and choose a pattern file to play it.\r\n")
                         .arg(MSComm1.deviceName());
    if (session.link().state() == LampLink::State::Missing) {
        // The ports that are there show a name mistyped, or the adapter under another name.
        banner += tr("Port 1 is not there yet (%1): waiting for it; %2. The lamp is switched "
                     "off and played on as soon as it appears.\r\n")
                      .arg(MSComm1.errorString(), platform::portsHere(platform::serialPorts()));
    } else if (!MSComm1.PortOpen()) {
        banner += tr("Port 1 could not be opened: %1. Nothing will reach the lamp.\r\n")
                      .arg(MSComm1.errorString());
        if (const QString advice = session.link().openAdvice(); !advice.isEmpty())
            banner += advice + pattern::kEntryEnd.toString();
    }
    return banner;
}

void frmMain::showLinkState()
{
    const QString device = MSComm1.deviceName();
    QString state;
    switch (session.link().state()) {
    case LampLink::State::Open:
        state = device;
        break;
    case LampLink::State::Missing:
        // Also after a file has been loaded over the banner that says it.
        state = session.link().isRefused()
            ? tr("waiting for %1, which refuses to open (%2)").arg(device, MSComm1.errorString())
            : tr("waiting for %1 (%2)").arg(device, platform::portsHere(platform::serialPorts()));
        break;
    case LampLink::State::Lost:
        state = tr("%1 lost (%2), retrying").arg(device, MSComm1.errorString());
        break;
    case LampLink::State::Closed:
        state = tr("%1 not open").arg(device);
        break;
    }
    // Paused and stopped (lamps off, no frame on them) come from the media controls alone: a
    // window nobody steers keeps the title it always had, also when a file that cannot be read
    // leaves its frames standing.
    switch (session.playState()) {
    case LampSession::PlayState::Paused:
        state += tr(" – paused");
        break;
    case LampSession::PlayState::Stopped:
        if (!strFrames().isEmpty() && session.frameOnLamp() == 0 && !closing)
            state += tr(" – stopped");
        break;
    case LampSession::PlayState::Playing:
        break;
    }
    setWindowTitle(tr("lamp-player – %1").arg(state));
    showStatus();
}

QString frmMain::linkStatus() const
{
    const QString device = MSComm1.deviceName();
    const QString why = MSComm1.errorString();
    switch (session.link().state()) {
    case LampLink::State::Open:
        return tr("open on %1").arg(device);
    case LampLink::State::Missing:
        return session.link().isRefused()
            ? tr("waiting for %1, which refuses to open (%2)").arg(device, why)
            : tr("waiting for %1 (%2)").arg(device, why);
    case LampLink::State::Lost:
        return tr("%1 lost (%2), retrying").arg(device, why);
    case LampLink::State::Closed:
        break;
    }
    if (why.isEmpty())
        return tr("%1 not open").arg(device);
    QString text = tr("%1 could not be opened: %2").arg(device, why);
    if (const QString advice = session.link().openAdvice(); !advice.isEmpty())
        text += QStringLiteral("; ") + advice;
    return text;
}

QString frmMain::playStatus() const
{
    const qsizetype frames = strFrames().size();
    if (frames == 0)
        return showsBanner ? tr("no pattern loaded") : tr("no frames to play");
    const qsizetype shown = session.frameOnLamp();
    switch (session.playState()) {
    case LampSession::PlayState::Playing:
        if (shown == 0)
            return tr("frame 1 of %1 next").arg(frames);
        return tr("frame %1 of %2").arg(shown).arg(frames);
    case LampSession::PlayState::Paused:
        return tr("frame %1 of %2, paused").arg(shown).arg(frames);
    case LampSession::PlayState::Stopped:
        break;
    }
    if (shown == 0)
        return tr("stopped, %1 frames").arg(frames);
    return tr("frame %1 of %2, stopped").arg(shown).arg(frames);
}

void frmMain::showCheck(const QString &path, const std::shared_ptr<const playback::Report> &report)
{
    if (report->count == 0 || path != txtPath->text())
        return;
    // As lamp-check writes them, the first ones kept; the line's tooltip holds them all.
    QStringList warnings;
    for (const playback::Finding &finding : report->findings)
        warnings << tr("line %1: %2").arg(finding.line).arg(finding.text);
    if (report->count > report->findings.size())
        warnings << tr("%1 more (lamp-check %2 lists them all)")
                        .arg(report->count - report->findings.size())
                        .arg(path);
    const QString count
        = report->count == 1 ? tr("1 warning") : tr("%1 warnings").arg(report->count);
    loadProblem = tr("%1: %2: %3").arg(path, count, warnings.join(QStringLiteral("; ")));
    showStatus();
}

void frmMain::showStatus()
{
    statusTimer.stop();
    statusLine->show(linkStatus(), playStatus(), loadProblem);
}

void frmMain::chooseKind(int index)
{
    const auto kind = playback::LampKind(kindChooser->itemData(index).toInt());
    lampPlayer.setLampKind(kind);
    if (settings) {
        settings->setValue(kKindKey, playback::nameOf(kind));
        settings->sync();
    }
}

void frmMain::choosePort(const QString &name)
{
    const QString device = PortOptions::deviceNamed(name.trimmed());
    if (device.isEmpty() || closing) {
        portChooser->showDevice(MSComm1.deviceName());
        return;
    }
    if (settings) {
        settings->setValue(kPortKey, device);
        settings->sync();
    }
    portChooser->showDevice(device);
    // The same device again only tries once more to open one that would not.
    if (device == MSComm1.deviceName() && session.link().state() != LampLink::State::Closed)
        return;
    const LampSession::PlayState before = session.playState();
    MSComm1.setPortOpen(false); // the old lamp's all-off bytes, then it is closed
    MSComm1.setPort1Device(device);
    // Closing stopped the frames: they go on from where they were, a pause still held (the new
    // lamp stays dark until the pause ends). Restarted before the new port opens, so that the
    // player tells its remotes the state they play in; no tick comes before the all-off bytes.
    if (before != LampSession::PlayState::Stopped) {
        session.start();
        if (before == LampSession::PlayState::Paused)
            session.pause();
    }
    MSComm1.setPortOpen(true); // the new one is switched off, or waited for
    showLinkState();
}
