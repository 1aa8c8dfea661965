#!/usr/bin/env python3
"""The lamp-play service in a booted Debian guest, as a box that plays at boot runs it.

QEMU runs the guest with systemd as PID 1 and these lines, each a Unix socket in a private
folder that only this script listens on:
  ttyS0  the console (kept in console.log),
  ttyS1  the lamp on the UART,
  ttyS2  the guest's agent, which runs this script's commands as root,
  ttyUSB the lamp on a USB serial adapter (usb-serial behind qemu-xhci), plugged in and out
         through QEMU's monitor (QMP).
Two boots: the first plays on ttyS1 (play at boot with an older version's settings, reload,
kill -9 and the restart, a stopped player and the watchdog's restart, stop; the configuration
errors given up, an option of LAMP_OPTIONS), then on the adapter plugged in after boot (and
unplugged and plugged in again); the second boots with the adapter there and named. Every wait is bounded; QEMU is killed at the end whatever happens.
"""

import argparse
import base64
import ctypes
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

# The frames of the two patterns (pattern-a.txt, pattern-b.txt): three bytes each.
FRAMES_A = (b"\x01\x02\x03", b"\x04\x05\x06")
FRAMES_B = (b"\x0a\x0b\x0c", b"\x0d\x0e\x0f")
LAMPS_OFF = b"\x00\x00\x00"
# The second pattern's frames at --brightness 50: each level halved, halves rounded up.
HALVED_B = tuple(bytes((v + 1) // 2 for v in f) for f in FRAMES_B)
SETTINGS = "/etc/default/lamp-play"
# The unit gives a start that keeps failing up after this many tries (StartLimitBurst=).
START_TRIES = 5
# The adapter's serial number, which names it in /dev/serial/by-id.
ADAPTER_SERIAL = "lamp1"
BY_ID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_%s-if00-port0" % ADAPTER_SERIAL


class Failure(Exception):
    pass


class Line:
    """The host's end of one of the guest's lines: everything received, with a condition."""

    def __init__(self, folder, name):
        self.name = name
        self.path = os.path.join(folder, name + ".sock")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(1)
        self.conn = None
        self.data = bytearray()
        self.changed = threading.Condition()

    def mark(self):
        with self.changed:
            return len(self.data)

    def since(self, mark):
        with self.changed:
            return bytes(self.data[mark:])

    def wait(self, predicate, timeout, what):
        """Waits until predicate(all data) holds; returns its value or fails naming `what`."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                value = predicate(bytes(self.data))
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s: not within %.0f s" % (what, timeout))
                self.changed.wait(min(left, 1.0))

    def send(self, data):
        if self.conn is None:
            raise Failure("%s: QEMU is not connected" % self.name)
        self.conn.sendall(data)


class Guest:
    """One QEMU run of the guest."""

    def __init__(self, args, accel, adapter, boot_number):
        self.args = args
        self.accel = accel
        self.folder = tempfile.mkdtemp(prefix="lamp-boot-")  # mode 0700: nobody else connects
        self.lines = {n: Line(self.folder, n) for n in ("console", "lamp0", "ctl", "lamp1", "qmp")}
        self.console_log = open(os.path.join(args.out, "console-%d.log" % boot_number), "wb")
        self.stopping = False
        self.requests = 0
        self.qmp_seen = 0
        command = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none",
            # One network, QEMU's own, restricted (nothing leaves it): lamp-web's port reached
            # from the host.
            "-nic", "user,restrict=on,model=virtio-net-pci,hostfwd=tcp:127.0.0.1:%d-:8420"
            % args.web_port,
            "-no-reboot", "-m", "1024", "-smp", "2",
            "-kernel", args.kernel, "-initrd", args.initrd,
            "-append", "root=/dev/vda rw console=ttyS0 panic=-1",
            "-drive", "file=%s,format=raw,if=virtio,cache=unsafe" % args.disk,
            "-device", "qemu-xhci,id=xhci",
        ]
        command += ["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else ["-accel", "tcg"]
        for name in ("console", "lamp0", "ctl", "lamp1", "qmp"):
            command += ["-chardev", "socket,id=%s,path=%s" % (name, self.lines[name].path)]
        command += ["-serial", "chardev:console", "-serial", "chardev:lamp0",
                    "-serial", "chardev:ctl", "-mon", "chardev=qmp,mode=control"]
        if adapter:
            command += ["-device", self.adapter_device()]
        self.reader = threading.Thread(target=self.read_lines, daemon=True)
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                     stdout=self.console_log, stderr=subprocess.STDOUT,
                                     preexec_fn=die_with_parent)
        try:
            self.connect(30)
            self.reader.start()
            self.qmp({"execute": "qmp_capabilities"})
        except BaseException:
            self.kill()
            raise

    @staticmethod
    def adapter_device():
        return "usb-serial,id=adapter,bus=xhci.0,chardev=lamp1,serial=%s" % ADAPTER_SERIAL

    def connect(self, timeout):
        deadline = time.monotonic() + timeout
        waiting = {line.server: line for line in self.lines.values()}
        while waiting:
            left = deadline - time.monotonic()
            if left <= 0 or self.qemu.poll() is not None:
                raise Failure("QEMU did not connect its lines (see console log)")
            ready, _, _ = select.select(list(waiting), [], [], min(left, 0.5))
            for server in ready:
                waiting.pop(server).conn = server.accept()[0]

    def read_lines(self):
        by_socket = {line.conn: line for line in self.lines.values()}
        while by_socket and not self.stopping:
            try:
                ready, _, _ = select.select(list(by_socket), [], [], 0.5)
            except (OSError, ValueError):
                return  # closed by kill()
            for conn in ready:
                line = by_socket[conn]
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    del by_socket[conn]
                if line.name == "console":
                    self.console_log.write(chunk)
                    self.console_log.flush()
                with line.changed:
                    line.data += chunk
                    line.changed.notify_all()

    # QEMU's monitor: one JSON object a line; events come between the answers.
    def qmp_messages(self):
        text = self.lines["qmp"].since(0).decode("utf-8", "replace")
        return [json.loads(m) for m in text.splitlines() if m.strip()]

    def qmp(self, request, timeout=30):
        count = len(self.qmp_messages())
        self.lines["qmp"].send(json.dumps(request).encode() + b"\n")

        def answered(_):
            for message in self.qmp_messages()[count:]:
                if "return" in message or "error" in message:
                    return message
            return None

        answer = self.lines["qmp"].wait(answered, timeout, "QMP answer to %s" % request)
        if "error" in answer:
            raise Failure("QMP %s: %s" % (request, answer["error"]))
        return answer["return"]

    def plug_adapter(self):
        self.qmp({"execute": "device_add",
                  "arguments": dict(re.findall(r"(\w[\w.-]*)=([^,]+)",
                                               "driver=" + self.adapter_device()))})

    def unplug_adapter(self, timeout):
        count = len(self.qmp_messages())
        self.qmp({"execute": "device_del", "arguments": {"id": "adapter"}})
        self.lines["qmp"].wait(
            lambda _: any(m.get("event") == "DEVICE_DELETED"
                          and m.get("data", {}).get("device") == "adapter"
                          for m in self.qmp_messages()[count:]),
            timeout, "the adapter's removal")

    def run(self, command, timeout, check=True):
        """Runs a shell command in the guest as root; returns its output."""
        self.requests += 1
        ident = "r%d" % self.requests
        ctl = self.lines["ctl"]
        mark = ctl.mark()
        ctl.send(("%s %s\n" % (ident, base64.b64encode(command.encode()).decode())).encode())
        end = re.compile(rb"\n@@END %s (\d+)\n" % ident.encode())
        found = ctl.wait(lambda d: end.search(d, mark), timeout, "guest command %r" % command)
        output = ctl.since(mark)[: found.start() - mark].decode("utf-8", "replace")
        status = int(found.group(1))
        if check and status != 0:
            raise Failure("guest command %r: status %d\n%s" % (command, status, output))
        return output

    def wait_ready(self, timeout):
        self.lines["ctl"].wait(lambda d: b"@@READY" in d, timeout, "the guest's agent")

    def stop(self, timeout):
        """Ends the run: a clean power-off when the guest takes it, else a kill."""
        try:
            if self.qemu.poll() is None:
                # Through systemd itself: the guest has no D-Bus, so no logind for the ACPI
                # power button. The agent ends with the guest and never answers.
                command = base64.b64encode(b"sync; systemctl poweroff").decode()
                self.lines["ctl"].send(("off %s\n" % command).encode())
                self.qemu.wait(timeout)
        except (subprocess.TimeoutExpired, Failure, OSError):
            pass
        finally:
            self.kill()

    def kill(self):
        self.stopping = True
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait(30)
        if self.reader.is_alive():
            self.reader.join(5)
        for line in self.lines.values():
            for s in (line.conn, line.server):
                if s is not None:
                    s.close()
            try:
                os.unlink(line.path)
            except OSError:
                pass
        try:
            os.rmdir(self.folder)
        except OSError:
            pass
        self.console_log.close()


def web_get(url, token):
    """The status and JSON answer of a GET to lamp-web (with the token when given)."""
    request = urllib.request.Request(url)
    # As a phone on the LAN names the box: lamp-web answers for its own port, not the one QEMU
    # forwards from the host.
    request.add_header("Host", "127.0.0.1:8420")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    # Straight to the forwarded port, whatever proxy the environment names.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=10) as answer:
            body = answer.read()
            status = answer.status
    except urllib.error.HTTPError as error:
        body = error.read()
        status = error.code
    try:
        return status, json.loads(body)
    except ValueError:
        return status, {}


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def die_with_parent():
    # QEMU goes when this script goes, even if it is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def kvm_usable():
    return os.access("/dev/kvm", os.R_OK | os.W_OK)


def contains_any(frames, data, start=0):
    return any(data.find(f, start) >= 0 for f in frames)


def first_of(frames, data, start=0):
    places = [p for p in (data.find(f, start) for f in frames) if p >= 0]
    return min(places) if places else -1


class BootTest:
    def __init__(self, args):
        self.args = args
        self.accel = None
        self.guest = None
        self.scale = 1
        self.figures = []
        self.results = []

    def boot(self, adapter, number):
        """Boots the guest; KVM when it gets the kernel going, else emulation."""
        choices = [self.accel] if self.accel else (["kvm", "tcg"] if kvm_usable() else ["tcg"])
        for accel in choices:
            started = time.monotonic()
            self.guest = Guest(self.args, accel, adapter, number)
            if accel == "kvm" and not self.accel:
                # KVM can stall in the kernel's decompressor here: the kernel's first line
                # must come soon, or emulation takes over.
                try:
                    self.guest.lines["console"].wait(lambda d: b"Linux version" in d, 10,
                                                     "the kernel under KVM")
                except Failure as failure:
                    print("boot: %s; using emulation instead" % failure, flush=True)
                    self.guest.kill()
                    continue
            self.accel = accel
            self.scale = 1 if accel == "kvm" else 4
            self.guest.wait_ready(120 * self.scale)
            took = time.monotonic() - started
            self.figures.append("boot %d (%s) to the agent: %.1f s" % (number, accel, took))
            print("boot %d: up under %s in %.1f s" % (number, accel, took), flush=True)
            return
        raise Failure("the guest did not boot")

    def step(self, name, action):
        started = time.monotonic()
        try:
            action()
        except Failure as failure:
            self.results.append((name, False))
            print("FAIL %s: %s" % (name, failure), flush=True)
            self.show_journal()
            raise
        self.results.append((name, True))
        print("PASS %s (%.1f s)" % (name, time.monotonic() - started), flush=True)

    def show_journal(self):
        try:
            print(self.guest.run("journalctl -b --no-pager -o short-monotonic -u lamp-play",
                                 30 * self.scale, check=False), flush=True)
        except (Failure, OSError):
            pass

    # What the guest says of the service.
    def service(self):
        text = self.guest.run("systemctl show -p ActiveState,Result,NRestarts,MainPID lamp-play",
                              30 * self.scale)
        return dict(l.split("=", 1) for l in text.split("\n") if "=" in l)

    def journal(self):
        return self.guest.run("journalctl -b --no-pager -o cat -u lamp-play", 30 * self.scale)

    def wait_journal(self, pattern, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            text = self.journal()
            if re.search(pattern, text, re.M):
                return text
            if time.monotonic() > deadline:
                raise Failure("%s: the journal never said /%s/:\n%s" % (what, pattern, text))
            time.sleep(0.5)

    def wait_service(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            state = self.service()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise Failure("%s: the service stays %s" % (what, state))
            time.sleep(0.5)

    def security(self, label):
        text = self.guest.run("systemd-analyze security lamp-play.service", 60 * self.scale,
                              check=False)
        overall = [l for l in text.splitlines() if "Overall exposure level" in l]
        self.figures.append("systemd-analyze security (%s): %s"
                            % (label, overall[0].split(":", 1)[1].strip() if overall else "?"))
        with open(os.path.join(self.args.out, "security.txt"), "w") as f:
            f.write(text)

    def quiet_after_stop(self, line, mark, what):
        """After a stop: the lamps off as the last bytes, and nothing more for 2 s."""
        line.wait(lambda d: d[mark:].endswith(LAMPS_OFF), 10 * self.scale,
                  "%s: lamps off on the line" % what)
        settled = line.mark()
        time.sleep(2)
        if line.mark() != settled:
            raise Failure("%s: bytes after the stop: %r" % (what, line.since(settled)[:30]))

    def run(self):
        g = lambda: self.guest  # noqa: E731 (the guest of the boot under way)
        bound = lambda s: s * self.scale  # noqa: E731
        lamp0 = lambda: self.guest.lines["lamp0"]  # noqa: E731
        lamp1 = lambda: self.guest.lines["lamp1"]  # noqa: E731

        # Boot 1: the lamp on ttyS1, no adapter.
        self.boot(adapter=False, number=1)

        def play_at_boot():
            lamp0().wait(lambda d: contains_any(FRAMES_A, d), bound(30), "first pattern on ttyS1")
            state = self.service()
            if state.get("ActiveState") != "active" or state.get("NRestarts") != "0":
                raise Failure("service after boot: %s" % state)
            text = self.journal()
            if "playing on /dev/ttyS1" not in text or "cannot open" in text:
                raise Failure("journal after boot:\n" + text)
            self.security("the unit as packaged")

        self.step("play at boot on ttyS1", play_at_boot)

        def control_socket():
            # The socket in the runtime folder, in the serial devices' group, mode 0660.
            found = g().run("stat -c '%a %G %F' /run/lamp-play/control", bound(30)).strip()
            if found != "660 dialout socket":
                raise Failure("the control socket is %r" % found)
            # A status asked as a user in the group only (perl-base's socket module: the guest
            # has no other client), and refused to one outside it.
            ask = ("perl -MIO::Socket::UNIX -e '$s = IO::Socket::UNIX->new(Peer => "
                   "\"/run/lamp-play/control\") or die \"refused: $!\\n\"; "
                   "print $s qq({\"command\": \"status\", \"id\": 1}\\n); print scalar <$s>'")
            reply = json.loads(g().run("setpriv --reuid=nobody --regid=dialout --clear-groups "
                                       + ask, bound(30)))
            if (reply.get("ok") is not True or reply.get("id") != 1
                    or reply.get("state") != "playing" or reply.get("device") != "/dev/ttyS1"
                    or reply.get("file") != "/srv/lamp/pattern.txt"):
                raise Failure("the control socket's status: %r" % reply)
            outsider = g().run("setpriv --reuid=nobody --regid=nogroup --clear-groups " + ask,
                               bound(30), check=False)
            if "refused: Permission denied" not in outsider:
                raise Failure("a user outside the group reached the socket: %r" % outsider)

        self.step("the control socket", control_socket)

        def web_page():
            # The token made at install, for root alone; handed to the service as a credential.
            found = g().run("stat -c '%a %U:%G' /etc/lamp-web/token", bound(30)).strip()
            if found != "600 root:root":
                raise Failure("/etc/lamp-web/token is %r" % found)
            token = g().run("cat /etc/lamp-web/token", bound(30)).strip()
            address = "http://127.0.0.1:%d" % self.args.web_port
            deadline = time.monotonic() + bound(60)
            while True:
                try:
                    status, lamps = web_get(address + "/api/lamps", token)
                    if status == 200 and lamps.get("lamps") and lamps["lamps"][0].get("online"):
                        break
                except OSError:
                    pass
                if time.monotonic() > deadline:
                    raise Failure("no lamp online at %s/api/lamps from the host" % address)
                time.sleep(0.2)
            lamp = lamps["lamps"][0]
            if lamp.get("name") != "lamp-play" or lamp["status"].get("device") != "/dev/ttyS1":
                raise Failure("lamp-web's lamps: %r" % lamps)
            status, refused = web_get(address + "/api/lamps", "not-the-token-0123456789")
            if status != 401 or "lamps" in refused:
                raise Failure("a wrong token got %d %r" % (status, refused))
            status, page = web_get(address + "/", None)
            if status != 200:
                raise Failure("the page: %d" % status)

        self.step("lamp-web from the host", web_page)

        def reload():
            pid = self.service()["MainPID"]
            mark = lamp0().mark()
            g().run("cp /srv/lamp/pattern-b.txt /srv/lamp/pattern.txt && systemctl reload lamp-play",
                    bound(30))
            lamp0().wait(lambda d: contains_any(FRAMES_B, d, mark), bound(10),
                         "reloaded pattern on ttyS1")
            first_b = first_of(FRAMES_B, lamp0().since(0), mark)
            time.sleep(1)
            if contains_any(FRAMES_A, lamp0().since(0), first_b):
                raise Failure("the first pattern still plays after the reload")
            self.wait_journal(r"^lamp-play: reloading /srv/lamp/pattern.txt", bound(10), "reload")
            if self.service()["MainPID"] != pid:
                raise Failure("the reload restarted the player")

        self.step("reload", reload)

        def kill_and_restart():
            pid = self.service()["MainPID"]
            mark = lamp0().mark()
            g().run("kill -9 %s" % pid, bound(30))
            lamp0().wait(lambda d: LAMPS_OFF in d[mark:], bound(5), "lamps off after kill -9")
            # From the guardian, not from the restarted player's first open 5 s later.
            if self.service().get("NRestarts") != "0":
                raise Failure("no lamps off before systemd's restart")
            state = self.wait_service(
                lambda s: s.get("ActiveState") == "active" and s.get("MainPID") not in ("0", pid)
                and s.get("NRestarts") == "1", bound(30), "restart after kill -9")
            after = lamp0().mark()
            lamp0().wait(lambda d: contains_any(FRAMES_B, d, after), bound(10),
                         "playing again after the restart")
            if self.journal().count("playing on /dev/ttyS1") != 2:
                raise Failure("the restart did not play on ttyS1: %s" % state)

        self.step("kill -9, then systemd's restart", kill_and_restart)

        def watchdog():
            # A player that hangs (here: stopped) stops feeding the watchdog: systemd ends it
            # (SIGABRT, whose handler switches the lamps off) and starts it again.
            pid = self.service()["MainPID"]
            mark = lamp0().mark()
            g().run("kill -STOP %s" % pid, bound(30))
            lamp0().wait(lambda d: LAMPS_OFF in d[mark:], bound(30),
                         "lamps off after the watchdog's timeout")
            # Dark before the restart (RestartSec=5s), not only once the new player opens.
            if self.service().get("NRestarts") != "1":
                raise Failure("no lamps off before the watchdog's restart")
            dark = lamp0().mark()
            state = self.wait_service(
                lambda s: s.get("ActiveState") == "active" and s.get("MainPID") not in ("0", pid)
                and s.get("NRestarts") == "2", bound(40), "restart after the watchdog")
            lamp0().wait(lambda d: contains_any(FRAMES_B, d, dark), bound(10),
                         "playing again after the watchdog's restart")
            text = self.journal()
            if "Watchdog timeout" not in text or text.count("playing on /dev/ttyS1") != 3:
                raise Failure("the watchdog's restart, in the journal (%s):\n%s" % (state, text))

        self.step("a stopped player: the watchdog's restart", watchdog)

        def stop():
            mark = lamp0().mark()
            g().run("systemctl stop lamp-play", bound(30))
            state = self.service()
            if state.get("ActiveState") != "inactive" or state.get("Result") != "success":
                raise Failure("service after stop: %s" % state)
            self.quiet_after_stop(lamp0(), mark, "stop")
            self.wait_journal(r"^lamp-play: stopped \(.*\), lamps off", bound(10), "stop")

        self.step("stop", stop)

        def refused(message, tries_mark, tries, what):
            """A start that fails for its configuration: the reason in the journal, `tries` tries
            and no more of them."""
            g().run("systemctl start lamp-play", bound(60), check=False)
            self.wait_journal(message, bound(10), what)
            # Failed, not activating (the wait before another try): no more tries.
            self.wait_service(lambda s: s.get("ActiveState") == "failed", bound(60),
                              "%s: given up" % what)
            text = self.journal()[tries_mark:]
            if len(re.findall(message, text, re.M)) != tries:
                raise Failure("%s: not %d tries:\n%s" % (what, tries, text))
            # Well past RestartSec=: no further try.
            time.sleep(12)
            state = self.service()
            text = self.journal()[tries_mark:]
            if state.get("ActiveState") != "failed" or len(re.findall(message, text, re.M)) != tries:
                raise Failure("%s: tried again (%s):\n%s" % (what, state, text))
            return text

        def empty_port():
            # It would be /dev/ttyS0, the guest's console: refused, and nothing written there.
            g().run("systemctl reset-failed lamp-play && sed -i 's|^LAMP_PORT=.*|LAMP_PORT=|' "
                    + SETTINGS, bound(30))
            console = g().lines["console"]
            console_mark, mark0, tries_mark = console.mark(), lamp0().mark(), len(self.journal())
            message = r"no lamp named: set LAMP_PORT in " + re.escape(SETTINGS)
            refused(message, tries_mark, 1, "empty LAMP_PORT")
            status = g().run("systemctl status --no-pager --full lamp-play", bound(30), check=False)
            if (not re.search(r"sh\[\d+\]: lamp-play: " + message, status)
                    or "status=6/NOTCONFIGURED" not in status):
                raise Failure("empty LAMP_PORT: systemctl status does not say why:\n" + status)
            written = console.since(console_mark)
            if LAMPS_OFF in written or contains_any(FRAMES_A + FRAMES_B, written):
                raise Failure("empty LAMP_PORT: lamp bytes on the console: %r" % written[:200])
            if lamp0().mark() != mark0:
                raise Failure("empty LAMP_PORT: bytes on ttyS1")

        self.step("empty LAMP_PORT refused, and given up", empty_port)

        def unreadable_pattern():
            # /root is root's alone (mode 0700): the service's own user cannot reach the file.
            g().run("systemctl reset-failed lamp-play && install -m 0644 /srv/lamp/pattern.txt "
                    "/root/pattern.txt && sed -i 's|^LAMP_PORT=.*|LAMP_PORT=/dev/ttyS1|; "
                    "s|^LAMP_PATTERN=.*|LAMP_PATTERN=/root/pattern.txt|' " + SETTINGS, bound(30))
            mark, tries_mark = lamp0().mark(), len(self.journal())
            reason = (r"/root/pattern.txt: permission denied: lamp-play runs as user \d+, who may "
                      r"not read it; make the file readable by all.*such as /srv or "
                      r"/usr/local/share")
            text = refused(reason + "$", tries_mark, START_TRIES, "a pattern in /root")
            if "Start request repeated too quickly" not in text:
                raise Failure("a pattern in /root: not given up by the start limit:\n" + text)
            # The reason on the unit's own status line, kept after the last try: not only in the
            # journal's lines that systemctl status shows below it.
            status = g().run("systemctl status --no-pager --full lamp-play", bound(30), check=False)
            if not re.search(r'^\s*Status: "' + reason + '"$', status, re.M):
                raise Failure("a pattern in /root: systemctl status does not say why:\n" + status)
            # The switch-off after each try is all the lamp gets: no frame.
            if contains_any(FRAMES_A + FRAMES_B, lamp0().since(mark)):
                raise Failure("frames on ttyS1 from a pattern the service cannot read")

        self.step("a pattern the service cannot read, and given up", unreadable_pattern)

        def options_line():
            # LAMP_OPTIONS, added to the older settings, reaches the player: half the levels.
            g().run("systemctl reset-failed lamp-play && sed -i "
                    "'s|^LAMP_PATTERN=.*|LAMP_PATTERN=/srv/lamp/pattern.txt|' %s && "
                    "echo 'LAMP_OPTIONS=--brightness 50' >> %s" % (SETTINGS, SETTINGS), bound(30))
            mark = lamp0().mark()
            g().run("systemctl start lamp-play", bound(30))
            lamp0().wait(lambda d: all(f in d[mark:] for f in HALVED_B), bound(10),
                         "the pattern at half its levels on ttyS1")
            if contains_any(FRAMES_B, lamp0().since(mark)):
                raise Failure("full levels on ttyS1 with --brightness 50")
            g().run("systemctl stop lamp-play && sed -i '/^LAMP_OPTIONS=/d' " + SETTINGS,
                    bound(30))

        self.step("LAMP_OPTIONS of lamp-play.service", options_line)

        def adapter_after_boot():
            # systemctl start returns once the player is ready, its socket listening: lamp-ctl
            # run right after it answers, here with the adapter waited for.
            answer = g().run("sed -i 's|^LAMP_PORT=.*|LAMP_PORT=%s|' /etc/default/lamp-play && "
                             "systemctl start lamp-play && setpriv --reuid=nobody "
                             "--regid=dialout --clear-groups lamp-ctl status" % BY_ID, bound(30))
            if "playing pattern.txt," not in answer or BY_ID + " waiting" not in answer:
                raise Failure("lamp-ctl status right after the start: %r" % answer)
            self.wait_journal(r"^lamp-play: waiting for " + re.escape(BY_ID), bound(10),
                              "wait for adapter")
            pid = self.service()["MainPID"]
            # Long enough after the start that only a retry can find it.
            time.sleep(3)
            plugged = time.monotonic()
            mark0 = lamp0().mark()
            g().plug_adapter()
            lamp1().wait(lambda d: contains_any(FRAMES_B, d), bound(30),
                         "pattern on the adapter plugged in after boot")
            self.figures.append("adapter plugged in after boot, to its first frame: %.1f s"
                                % (time.monotonic() - plugged))
            self.wait_journal(re.escape(BY_ID) + " appeared: playing on it", bound(10),
                              "adapter appeared")
            if lamp0().mark() != mark0:
                raise Failure("bytes on ttyS1 while the service plays on the adapter")
            state = self.service()
            if state.get("MainPID") != pid or state.get("NRestarts") != "0":
                raise Failure("the player was restarted while waiting for the adapter: %s" % state)

        self.step("adapter plugged in after boot", adapter_after_boot)

        def unplug_and_replug():
            g().unplug_adapter(bound(30))
            self.wait_journal(re.escape(BY_ID) + r" lost \(", bound(15), "adapter lost")
            mark = lamp1().mark()
            plugged = time.monotonic()
            g().plug_adapter()
            lamp1().wait(lambda d: contains_any(FRAMES_B, d, mark), bound(30),
                         "pattern on the adapter plugged in again")
            self.figures.append("adapter plugged in again, to its first frame: %.1f s"
                                % (time.monotonic() - plugged))
            self.wait_journal(re.escape(BY_ID) + " is back: playing on", bound(10), "adapter back")

        self.step("adapter unplugged and plugged in again", unplug_and_replug)
        g().stop(bound(60))

        # Boot 2: the adapter is there at boot and named in the settings.
        self.boot(adapter=True, number=2)

        def adapter_at_boot():
            lamp1().wait(lambda d: contains_any(FRAMES_B, d), bound(30),
                         "pattern on the adapter at boot")
            state = self.service()
            text = self.journal()
            if state.get("ActiveState") != "active" or state.get("NRestarts") != "0":
                raise Failure("service with the adapter at boot: %s\n%s" % (state, text))
            if "cannot open" in text:
                raise Failure("a failed open with the adapter at boot:\n" + text)
            if lamp0().mark() != 0:
                raise Failure("bytes on ttyS1 while the adapter is named")

        self.step("adapter present at boot", adapter_at_boot)

        def stop_on_adapter():
            mark = lamp1().mark()
            g().run("systemctl stop lamp-play", bound(30))
            state = self.service()
            if state.get("ActiveState") != "inactive" or state.get("Result") != "success":
                raise Failure("service after stop: %s" % state)
            self.quiet_after_stop(lamp1(), mark, "stop on the adapter")

        self.step("stop on the adapter", stop_on_adapter)
        g().stop(bound(60))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--disk", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    args.web_port = free_port()
    # A stop from outside still ends QEMU (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    test = BootTest(args)
    started = time.monotonic()
    broken = False
    try:
        test.run()
    except Failure as failure:
        broken = True
        if not test.results or test.results[-1][1]:
            print("FAIL: %s" % failure, flush=True)
    finally:
        if test.guest is not None:
            test.guest.kill()
    for figure in test.figures:
        print("figure: " + figure)
    passed = sum(1 for _, ok in test.results if ok)
    failed = len(test.results) - passed
    if broken and failed == 0:
        failed = 1  # a boot that failed between steps
    print("boot test: %.0f s in all; consoles and the unit's security report in %s"
          % (time.monotonic() - started, args.out))
    print("boot: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
