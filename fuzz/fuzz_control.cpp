// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as one line of the control socket, through the request parser and the
// reply to it. Checks what must always hold: a line is a request or a refusal with a reason, a
// refusal's id is one that may be echoed, a request's arguments are within their ranges, every
// reply is one line of a JSON object, and what is written is read back as it was.
#include "control/ControlProtocol.h"
#include "playback/OutputLevels.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void checkLine(const QByteArray &line)
{
    if (!line.endsWith(control::kLineEnd) || line.count(control::kLineEnd) != 1)
        violated("a reply is not one line");
    if (!QJsonDocument::fromJson(line).isObject())
        violated("a reply is not a JSON object");
}

bool echoable(const QJsonValue &id)
{
    return id.isUndefined() || id.isDouble() || id.isString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using playback::OutputLevels;
    const auto parsed = control::parseRequest(
        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (const auto *refusal = std::get_if<control::Refusal>(&parsed)) {
        if (refusal->error.isEmpty())
            violated("a refusal says no reason");
        if (!echoable(refusal->id))
            violated("a refusal carries an id that is not a number or a string");
        checkLine(control::errorReply(refusal->id, refusal->error));
        return 0;
    }
    const control::Request &request = std::get<control::Request>(parsed);
    if (!echoable(request.id))
        violated("a request carries an id that is not a number or a string");
    switch (request.command) {
    case control::Command::Play:
        if (request.files.isEmpty())
            violated("a play names no file");
        for (const QString &file : request.files)
            if (file.isEmpty())
                violated("a play names an empty file");
        break;
    case control::Command::Brightness:
        if (!(request.value >= OutputLevels::kLowestBrightness
                && request.value <= OutputLevels::kHighestBrightness))
            violated("a brightness out of range");
        break;
    case control::Command::Gamma:
        if (!(request.value >= OutputLevels::kLowestGamma
                && request.value <= OutputLevels::kHighestGamma))
            violated("a gamma out of range");
        break;
    default:
        break;
    }
    control::Status status;
    status.file = request.files.value(0);
    const QByteArray reply = control::okReply(request.id, status);
    checkLine(reply);
    // What the server writes, lamp-ctl reads back as it was.
    const auto decoded = control::decodeReply(QJsonDocument::fromJson(reply).object());
    const auto *back = std::get_if<control::Reply>(&decoded);
    if (!back || !back->ok || !(back->status == status) || back->id != request.id)
        violated("an ok reply does not read back as written");
    // And the request's own line is parsed as the same request.
    const auto again
        = control::parseRequest(QByteArrayView(control::requestLine(request)).chopped(1));
    const auto *same = std::get_if<control::Request>(&again);
    if (!same || same->command != request.command || same->files != request.files
        || same->value != request.value || same->frames != request.frames || same->id != request.id)
        violated("a request's line does not parse as the same request");
    return 0;
}
