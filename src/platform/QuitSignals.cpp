// SPDX-License-Identifier: MIT
#include "platform/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace {

// Gives blocking and the signalfd the same set of signals, since one that is read but not blocked
// would still take its default action. After block(), the constructor opens the fd, and its
// notifier has the event loop call onReadable().
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void QuitSignals::block()
{
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    const sigset_t set = stopSignals();
    // A signal that arrived since block() waits in the fd.
    fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::onReadable);
}

QuitSignals::~QuitSignals()
{
    // The notifier goes first, so it never watches a closed descriptor.
    notifier.reset();
    ::close(fd);
}

void QuitSignals::onReadable()
{
    signalfd_siginfo info {};
    // Several signals may be waiting; the non-blocking read fails once none is left.
    while (::read(fd, &info, sizeof info) == sizeof info)
        emit received(int(info.ssi_signo));
}
