// SPDX-License-Identifier: MIT
// A process whose opens of a serial port are refused with "Operation not permitted", as a
// service's device rules refuse them: a seccomp filter, set up in the child before it starts,
// answers EPERM to every open for writing without a controlling terminal (how a serial port is
// opened), and lets every other call through.
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace refusedOpens {

#if defined(__x86_64__)
constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 kArch = 0;
#endif

// The exit status of a child whose filter could not be set up: the test is skipped.
constexpr int kNoFilter = 125;

// Whether this machine's calls are known here.
constexpr bool available()
{
    return kArch != 0;
}

// In the child, before exec: every open of a port from now on is refused. False if it failed.
inline bool refuse()
{
    // The low half of an argument, on a little-endian machine.
    constexpr auto argument
        = [](int i) { return __u32(offsetof(seccomp_data, args) + sizeof(__u64) * i); };
    constexpr __u32 kPortMode = O_ACCMODE | O_NOCTTY;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)), // openat's flags
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kPortMode),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_WRONLY | O_NOCTTY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter {sizeof program / sizeof program[0], program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace refusedOpens
