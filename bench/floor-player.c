// SPDX-License-Identifier: MIT
// The floor the benchmarks measure lamp-play and lamp-check against: a plain C player with one
// read of the file, one parse pass, absolute deadlines and one write per frame. For measuring
// only: it reads the benchmarks' well-formed pattern files by the format's rules (a line that
// starts with @ is a header, its duration the number after the @, at least 2 ms; the next three
// lines are the channels, binary digits weighed by place and capped at 255; the block's fifth
// line is passed over) and knows none of their notes or warnings.
//   floor-player PORT FILE [LOOPS]   (LOOPS 0 or none: until killed)
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kChannels = 3, kShortestMs = 2, kLargestByte = 255 };

struct Frame
{
    uint32_t ms;
    uint8_t bytes[kChannels];
};

// The line at *at, up to its line feed, and *at moved past it; NULL at the end.
static const char *nextLine(const char **at, const char *end, size_t *length)
{
    if (*at >= end)
        return NULL;
    const char *line = *at;
    const char *feed = memchr(line, '\n', (size_t)(end - line));
    *length = (size_t)((feed ? feed : end) - line);
    *at = feed ? feed + 1 : end;
    return line;
}

static uint8_t channelValue(const char *line, size_t length)
{
    long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        value = value * 2 + (line[i] - '0');
        if (value > kLargestByte)
            value = kLargestByte + 1; // saturated: every later place only doubles it
    }
    return value > kLargestByte ? kLargestByte : (uint8_t)value;
}

static void addMs(struct timespec *t, uint32_t ms)
{
    t->tv_sec += ms / 1000;
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: floor-player PORT FILE [LOOPS]\n");
        return 2;
    }
    const long loops = argc > 3 ? atol(argv[3]) : 0;

    const int file = open(argv[2], O_RDONLY);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
        perror(argv[2]);
        return 1;
    }
    char *text = malloc((size_t)info.st_size + 1);
    if (!text || read(file, text, (size_t)info.st_size) != info.st_size) {
        perror(argv[2]);
        return 1;
    }
    close(file);

    size_t count = 0;
    size_t room = 1024;
    struct Frame *frames = malloc(room * sizeof *frames);
    const char *at = text;
    const char *end = text + info.st_size;
    size_t length = 0;
    for (const char *line; frames && (line = nextLine(&at, end, &length));) {
        if (length == 0 || line[0] != '@')
            continue;
        if (count == room)
            frames = realloc(frames, (room *= 2) * sizeof *frames);
        if (!frames)
            break;
        struct Frame *frame = &frames[count++];
        const long ms = strtol(line + 1, NULL, 10);
        frame->ms = ms < kShortestMs ? kShortestMs : (uint32_t)ms;
        for (int k = 0; k < kChannels; ++k) {
            const char *channel = nextLine(&at, end, &length);
            frame->bytes[k] = channel ? channelValue(channel, length) : 0;
        }
        nextLine(&at, end, &length);
    }
    free(text);
    if (!frames || count == 0) {
        fprintf(stderr, "%s: no frame\n", argv[2]);
        return 1;
    }

    const int port = open(argv[1], O_WRONLY | O_NOCTTY);
    struct termios line;
    if (port < 0 || tcgetattr(port, &line) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&line);
    cfsetospeed(&line, B19200);
    tcsetattr(port, TCSANOW, &line);
    const uint8_t off[kChannels] = {0, 0, 0};
    if (write(port, off, sizeof off) != sizeof off)
        return 1;

    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (long pass = 0; loops == 0 || pass < loops; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            if (write(port, frames[i].bytes, kChannels) != kChannels)
                return 1;
            addMs(&deadline, frames[i].ms);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
        }
    }
    if (write(port, off, sizeof off) != sizeof off)
        return 1;
    close(port);
    free(frames);
    return 0;
}
