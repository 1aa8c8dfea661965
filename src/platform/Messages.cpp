// SPDX-License-Identifier: MIT
#include "platform/Messages.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

void writeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The toolkit looks for a runtime folder as it starts, and says at every start outside a
    // login session (sudo, su -, cron, ssh) that it takes one under /tmp instead: nothing of
    // ours uses it, and the line only alarms.
    if (type == QtWarningMsg && text.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set"))
        return;
    writeMessage(printable(qFormatLogMessage(type, context, text)).toLocal8Bit() + '\n');
}

// Whether stderr takes some bytes now. A pipe with room takes up to PIPE_BUF bytes in one write
// without waiting; a terminal or a socket that polls writable has room for a line.
bool writable()
{
    pollfd p {STDERR_FILENO, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLNVAL));
}

} // namespace

bool isControl(QChar c)
{
    constexpr char16_t kSpace = 0x20;
    constexpr char16_t kDelete = 0x7f;
    constexpr char16_t kLastC1 = 0x9f;
    return c.unicode() < kSpace || (c.unicode() >= kDelete && c.unicode() <= kLastC1);
}

QString printable(const QString &text)
{
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\n':
            shown += QStringLiteral("\\n");
            break;
        case u'\r':
            shown += QStringLiteral("\\r");
            break;
        case u'\t':
            shown += QStringLiteral("\\t");
            break;
        default:
            if (isControl(c))
                shown += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
            else
                shown += c;
        }
    }
    return shown;
}

void setUpMessages()
{
    (void)::signal(SIGPIPE, SIG_IGN); // a valid signal and handler: it cannot fail
    qInstallMessageHandler(writeQtMessage);
}

void writeMessage(QByteArray line)
{
    if (line.size() > PIPE_BUF) {
        line.truncate(PIPE_BUF - 1);
        line += '\n';
    }
    qsizetype written = 0;
    while (written < line.size() && writable()) {
        const ssize_t n
            = ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0)
            written += n;
    }
}

} // namespace platform
