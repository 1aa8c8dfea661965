// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as one line of the control socket, through the request parser and the
// reply to it. Checks what must always hold: a line is a request or a refusal with a reason, a
// refusal's id is one that may be echoed, a request's arguments are within their ranges, and
// every reply is one line of a JSON object.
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
    checkLine(control::okReply(request.id, status));
    return 0;
}
