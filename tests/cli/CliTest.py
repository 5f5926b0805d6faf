#!/usr/bin/env python3
"""End-to-end tests of the command-line host `velkaro`, run as a process on the
simulated device. ctest runs one test class a test:

    VELKARO_CLI=path/to/velkaro python3 CliTest.py ListingTest

VELKARO_CLI_EMULATOR (for example wine) runs a cross-built executable; the
WineTest class then gives it Windows paths. Device faults and read delays come
from the simulated device's VELKARO_SIM_* variables.
"""

import filecmp
import os
import pty
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

VELKARO = os.environ.get("VELKARO_CLI", "")
EMULATOR = os.environ.get("VELKARO_CLI_EMULATOR", "")
# Generous: a loaded machine or wine can be slow to start a process.
TIMEOUT = 120
CHUNK = 1000 * 1024  # a download's chunk


def pattern(size, seed=0):
    """Pseudo-random bytes, so that a shifted, repeated or dropped chunk shows."""
    return random.Random(seed).randbytes(size)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def same_tree(test, left, right):
    """Fails unless both folders hold the same names and the same bytes."""
    comparison = filecmp.dircmp(left, right)
    pending = [comparison]
    while pending:
        c = pending.pop()
        test.assertEqual((c.left_only, c.right_only, c.funny_files), ([], [], []), c.left)
        _, mismatch, errors = filecmp.cmpfiles(c.left, c.right, c.common_files, shallow=False)
        test.assertEqual((mismatch, errors), ([], []), c.left)
        pending.extend(c.subdirs.values())


def listing_of(folder):
    """What `ls` must print for a host folder: readdir order, folders marked."""
    names = os.listdir(folder)  # the simulated device lists in this same order
    return [n + "/" if os.path.isdir(os.path.join(folder, n)) else n for n in names]


class CliCase(unittest.TestCase):
    """A device root and a local folder, fresh for every test."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velkaro-cli-")
        self.root = os.path.join(self.scratch, "device")
        self.local = os.path.join(self.scratch, "local")
        os.makedirs(self.root)
        os.makedirs(self.local)
        write(self.device("a.txt"), b"alpha\n")
        write(self.device("b dir", "c.bin"), pattern(3000))
        write(self.device("b dir", "inner", "d.bin"), pattern(10, seed=3))
        write(self.device("with space.txt"), b"spaced out\n")
        write(self.device("na\u00efve caf\u00e9.txt"), "cr\u00e8me\n".encode())
        write(self.device("empty.txt"), b"")
        os.makedirs(self.device("empty"))

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def device(self, *parts):
        return os.path.join(self.root, *parts)

    def run_cli(self, *args, env=None, cwd=None, root=None, stderr=subprocess.PIPE):
        command = [VELKARO, "--simulate", root or self.root, "--wait", "30", *args]
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=stderr, timeout=TIMEOUT,
                              env={**os.environ, **(env or {})}, cwd=cwd)

    def assertSucceeded(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")

    def assertFailedWithOneLine(self, result, *mentions):
        """Exit 1 and one line on standard error naming what and where."""
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode(errors="replace").splitlines()
        self.assertEqual(len(lines), 1, lines)
        for mention in mentions:
            self.assertIn(mention, lines[0])

    def lines(self, result):
        return result.stdout.decode().splitlines()


class ListingTest(CliCase):
    def test_lists_in_device_order_with_filters(self):
        root_all = listing_of(self.root)
        b_dir = listing_of(self.device("b dir"))
        cases = [
            (["ls"], root_all),
            (["ls", "/"], root_all),
            (["ls", "-f"], [n for n in root_all if not n.endswith("/")]),
            (["ls", "-d"], [n for n in root_all if n.endswith("/")]),
            (["ls", "/b dir"], b_dir),
            (["ls", "/b dir/"], b_dir),
            (["ls", "-d", "/b dir"], ["inner/"]),
            (["ls", "-f", "/b dir"], ["c.bin"]),
            (["ls", "/empty"], []),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertSucceeded(result)
                self.assertEqual(self.lines(result), expected)

    def test_names_with_spaces_and_non_ascii_letters_arrive_unchanged(self):
        result = self.run_cli("ls", "-f")
        self.assertSucceeded(result)
        self.assertIn("na\u00efve caf\u00e9.txt".encode(), result.stdout.split(b"\n"))
        self.assertIn(b"with space.txt", result.stdout.split(b"\n"))

    def test_names_from_the_device_cannot_break_lines(self):
        # A name with a line end would otherwise read as two entries.
        write(self.device("two\nlines"), b"x")
        result = self.run_cli("ls", "-f")
        self.assertSucceeded(result)
        self.assertIn("two\\x0alines", self.lines(result))
        self.assertNotIn("lines", self.lines(result))

    def test_what_cannot_be_listed(self):
        cases = [
            ("/missing", "no such file or directory"),
            ("/a.txt", "not a directory"),
        ]
        for path, why in cases:
            with self.subTest(path=path):
                result = self.run_cli("ls", path)
                self.assertFailedWithOneLine(result, "ls " + path, why)
                self.assertEqual(result.stdout, b"")


class StatTest(CliCase):
    def test_type_and_size(self):
        cases = [
            ("/a.txt", ["type: file", "size: 6 bytes"]),
            ("/b dir/c.bin", ["type: file", "size: 3000 bytes"]),
            ("/empty.txt", ["type: file", "size: 0 bytes"]),
            ("/b dir", ["type: directory"]),
            ("/b dir/", ["type: directory"]),
            ("/", ["type: directory"]),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                result = self.run_cli("stat", path)
                self.assertSucceeded(result)
                shown = self.lines(result)
                self.assertEqual(shown[0], expected[0])
                if len(expected) > 1:
                    self.assertTrue(shown[1].startswith(expected[1]), shown)

    def test_missing_path_exits_1(self):
        result = self.run_cli("stat", "/b dir/nothing")
        self.assertFailedWithOneLine(result, "/b dir/nothing", "no such file or directory")
        self.assertEqual(self.lines(result), ["type: missing"])


class EditTest(CliCase):
    def test_mkdir_and_rm_change_the_device(self):
        steps = [
            (["mkdir", "/new"], lambda: os.path.isdir(self.device("new"))),
            (["mkdir", "/new/deeper"], lambda: os.path.isdir(self.device("new", "deeper"))),
            (["rm", "/new/deeper"], lambda: not os.path.exists(self.device("new", "deeper"))),
            (["rm", "/a.txt"], lambda: not os.path.exists(self.device("a.txt"))),
            (["rm", "/empty"], lambda: not os.path.exists(self.device("empty"))),
        ]
        for args, holds in steps:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli(*args))
                self.assertTrue(holds())

    def test_refused_edits_say_why_and_change_nothing(self):
        cases = [
            (["mkdir", "/b dir"], "already exists"),
            (["mkdir", "/a.txt"], "already exists"),
            (["mkdir", "/missing/new"], "no such parent directory /missing"),
            (["rm", "/missing"], "no such file or directory"),
            (["rm", "/b dir"], "directory not empty"),
        ]
        before = sorted(os.walk(self.root))
        for args, why in cases:
            with self.subTest(args=args):
                self.assertFailedWithOneLine(self.run_cli(*args), " ".join(args), why)
        self.assertEqual(sorted(os.walk(self.root)), before)


class TransferTest(CliCase):
    def test_pull_single_files_byte_for_byte(self):
        # Sizes around the chunk: one short chunk, exactly one, chunks plus a remainder.
        cases = [("one.bin", 0), ("two.bin", 1), ("three.bin", CHUNK), ("four.bin", 2 * CHUNK + 12345)]
        for name, size in cases:
            write(self.device("sizes", name), pattern(size, seed=size))
        for name, size in cases:
            with self.subTest(size=size):
                self.assertSucceeded(self.run_cli("pull", "/sizes/" + name, self.local))
                self.assertEqual(read(os.path.join(self.local, name)), pattern(size, seed=size))

    def test_pull_defaults_to_the_current_folder_and_keeps_the_name(self):
        name = "na\u00efve caf\u00e9.txt"
        self.assertSucceeded(self.run_cli("pull", "/" + name, cwd=self.local))
        self.assertEqual(read(os.path.join(self.local, name)), read(self.device(name)))

    def test_pull_replaces_an_older_local_copy(self):
        write(os.path.join(self.local, "a.txt"), b"an older and longer text\n")
        self.assertSucceeded(self.run_cli("pull", "/a.txt", self.local))
        self.assertEqual(read(os.path.join(self.local, "a.txt")), b"alpha\n")

    def test_pull_tree(self):
        cases = [
            ("/b dir", os.path.join(self.local, "b dir"), self.device("b dir")),
            ("/b dir/", os.path.join(self.local, "b dir"), self.device("b dir")),
            ("/", self.local, self.root),  # the root's entries land in the folder itself
        ]
        for source, landed, original in cases:
            with self.subTest(source=source):
                self.assertSucceeded(self.run_cli("pull", "-r", source, self.local))
                same_tree(self, landed, original)
                shutil.rmtree(self.local)
                os.makedirs(self.local)

    def test_push_single_files_byte_for_byte(self):
        cases = [("p0.bin", 0), ("p1.bin", 1), ("p2.bin", 2 * CHUNK + 777)]
        for name, size in cases:
            with self.subTest(size=size):
                write(os.path.join(self.local, name), pattern(size, seed=size + 1))
                self.assertSucceeded(self.run_cli("push", os.path.join(self.local, name), "/b dir"))
                self.assertEqual(read(self.device("b dir", name)), pattern(size, seed=size + 1))

    def test_push_a_bare_name_from_the_current_folder(self):
        write(os.path.join(self.local, "bare.txt"), b"bare\n")
        self.assertSucceeded(self.run_cli("push", "bare.txt", "/", cwd=self.local))
        self.assertEqual(read(self.device("bare.txt")), b"bare\n")

    def test_push_tree(self):
        tree = os.path.join(self.local, "album")
        write(os.path.join(tree, "top.bin"), pattern(CHUNK + 5))
        write(os.path.join(tree, "sub dir", "caf\u00e9.txt"), b"x\n")
        write(os.path.join(tree, "sub dir", "deeper", "z.bin"), pattern(77, seed=9))
        os.makedirs(os.path.join(tree, "hollow"))
        self.assertSucceeded(self.run_cli("push", "-r", tree, "/b dir"))
        same_tree(self, self.device("b dir", "album"), tree)
        # Again into the same place: the tree merges and the files are replaced.
        write(os.path.join(tree, "top.bin"), b"shorter")
        self.assertSucceeded(self.run_cli("push", "-r", tree, "/b dir"))
        same_tree(self, self.device("b dir", "album"), tree)

    def test_cat_whole_file_and_ranges(self):
        data = pattern(2 * CHUNK + 99, seed=5)
        write(self.device("data.bin"), data)
        cases = [
            ([], data),
            (["--offset", "0", "--length", "10"], data[:10]),
            (["--offset", "1000"], data[1000:]),
            (["--offset", str(CHUNK - 3), "--length", "6"], data[CHUNK - 3:CHUNK + 3]),
            (["--offset", str(len(data) - 4), "--length", "100"], data[-4:]),
            (["--offset", str(len(data))], b""),
            (["--length", "0"], b""),
        ]
        for extra, expected in cases:
            with self.subTest(args=extra):
                result = self.run_cli("cat", "/data.bin", *extra)
                self.assertSucceeded(result)
                self.assertEqual(result.stdout, expected)

    def test_transfers_that_are_refused(self):
        cases = [
            (["pull", "/b dir", self.local], "is a directory (use -r)"),
            (["pull", "/missing", self.local], "no such file or directory"),
            (["pull", "/a.txt", os.path.join(self.local, "absent")], "no such local folder"),
            (["push", self.local, "/"], "is a folder (use -r)"),
            (["push", os.path.join(self.local, "absent"), "/"], "no such local file"),
            (["push", self.device("a.txt"), "/missing"], "no such file or directory"),
            (["push", self.device("a.txt"), "/a.txt"], "not a directory"),
            (["cat", "/b dir"], "is a directory"),
            (["cat", "/missing"], "no such file or directory"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                self.assertFailedWithOneLine(self.run_cli(*args), args[0], why)
        self.assertEqual(os.listdir(self.local), [])

    def test_device_names_that_would_leave_the_local_folder_are_refused(self):
        # Every directory of the device lists these names; one climbs out.
        hostile = {"VELKARO_SIM_LISTING": "../escaped.txt,fine.txt"}
        write(self.device("fine.txt"), b"fine\n")
        inside = os.path.join(self.local, "inside")
        os.makedirs(inside)
        result = self.run_cli("pull", "-r", "/", inside, env=hostile)
        self.assertFailedWithOneLine(result, "../escaped.txt", "refused")
        self.assertEqual(os.listdir(self.local), ["inside"])
        self.assertEqual(os.listdir(inside), [])
        # A device path naming ".." leaves no name to write under.
        result = self.run_cli("pull", "/b dir/..", inside)
        self.assertFailedWithOneLine(result, "refused")
        self.assertEqual(os.listdir(inside), [])


class FailureTest(CliCase):
    def test_failed_transfers_exit_1_and_leave_no_partial_file(self):
        write(self.device("big.bin"), pattern(3 * CHUNK))
        upload = os.path.join(self.local, "up.bin")
        cases = [
            (["pull", "/big.bin", self.local], "AFCFileRefRead:2", "/big.bin",
             lambda: os.listdir(self.local) == ["up.bin"]),
            (["push", upload, "/b dir"], "AFCFileRefWrite:2", "up.bin",
             lambda: sorted(os.listdir(self.device("b dir"))) == ["c.bin", "inner"]),
            (["cat", "/big.bin"], "AFCFileRefRead:1", "/big.bin", lambda: True),
        ]
        write(upload, pattern(3 * CHUNK, seed=1))
        for args, fault, where, nothing_left in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args, env={"VELKARO_SIM_FAIL": fault})
                self.assertFailedWithOneLine(result, args[0], where)
                self.assertTrue(nothing_left())

    def test_a_failed_file_of_a_tree_stops_the_pull(self):
        result = self.run_cli("pull", "-r", "/b dir", self.local, env={"VELKARO_SIM_FAIL": "AFCFileRefRead:1"})
        self.assertFailedWithOneLine(result, "pull")
        copied = [f for _, _, files in os.walk(self.local) for f in files]
        self.assertEqual(copied, [])

    def test_device_that_does_not_come_up(self):
        cases = [
            ("AMDeviceNotificationSubscribe:1", "cannot subscribe"),
            ("AMDeviceStartService:1", "file service did not start"),
        ]
        for fault, why in cases:
            with self.subTest(fault=fault):
                result = self.run_cli("ls", env={"VELKARO_SIM_FAIL": fault})
                self.assertFailedWithOneLine(result, why)
                self.assertEqual(result.stdout, b"")

    def test_no_device_within_the_wait(self):
        command = [VELKARO, "--simulate", self.root, "--wait", "1", "ls"]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                env={**os.environ, "VELKARO_SIM_DETACHED": "1"})
        self.assertFailedWithOneLine(result, "no device connected within 1 s")
        self.assertEqual(result.stdout, b"")

    def test_library_that_cannot_be_loaded(self):
        missing = os.path.join(self.scratch, "no-such-library")
        result = subprocess.run([VELKARO, "--device-library", missing, "ls"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertFailedWithOneLine(result, missing)

    def test_simulate_needs_a_folder(self):
        result = self.run_cli("ls", root=os.path.join(self.scratch, "absent"))
        self.assertFailedWithOneLine(result, "no such folder")

    def test_bad_usage_exits_2_with_the_usage(self):
        cases = [
            [],
            ["frobnicate"],
            ["stat"],
            ["pull"],
            ["push", "only-one"],
            ["ls", "-f", "-d"],
            ["ls", "/", "/extra"],
            ["--wait", "-1", "ls"],
            ["--wait", "soon", "ls"],
            ["--simulate", self.root, "--device-library", "x", "ls"],
            ["cat", "/a.txt", "--offset", "-5"],
            ["cat", "/a.txt", "--length", "1.5"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = subprocess.run([VELKARO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=TIMEOUT)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"Usage: velkaro", result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_help(self):
        cases = [(["--help"], b"Usage: velkaro [OPTIONS] COMMAND"), (["pull", "--help"], b"Usage: velkaro pull")]
        for args, usage in cases:
            with self.subTest(args=args):
                result = subprocess.run([VELKARO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=TIMEOUT)
                self.assertEqual(result.returncode, 0)
                self.assertIn(usage, result.stdout)
                self.assertEqual(result.stderr, b"")


def run_on_terminal(command, env, timeout=TIMEOUT):
    """Runs `command` with standard error on a pseudo-terminal; returns (exit code, stdout, terminal output)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the child closed its end
                break
            if not chunk:
                break
            seen += chunk
        elif process.poll() is not None:
            break
    os.close(master)
    out = process.stdout.read()
    process.stdout.close()
    return process.wait(timeout=timeout), out, seen


class ProgressTest(CliCase):
    def setUp(self):
        super().setUp()
        write(self.device("slow", "one.bin"), pattern(3 * CHUNK))
        write(self.device("slow", "two.bin"), pattern(CHUNK // 2, seed=2))
        # Slow reads, so that the line is drawn more than once.
        self.env = {**os.environ, "VELKARO_SIM_READ_DELAY_US": "150000"}

    def command(self, *args):
        return [VELKARO, "--simulate", self.root, "--wait", "30", *args]

    def test_progress_line_on_a_terminal(self):
        cases = [
            (["pull", "/slow/one.bin", self.local], None),
            (["pull", "-r", "/slow", self.local], "2/2 files"),
            (["push", self.device("slow", "one.bin"), "/"], None),
        ]
        for args, files in cases:
            with self.subTest(args=args):
                code, out, terminal = run_on_terminal(self.command(*args), self.env)
                self.assertEqual(code, 0, terminal)
                self.assertEqual(out, b"")
                text = terminal.decode()
                updates = [u.strip() for u in text.replace("\n", "\r").split("\r") if u.strip()]
                self.assertGreaterEqual(len(updates), 2, text)
                self.assertIn(" 0% ", updates[0] + " ")
                self.assertIn("100%", updates[-1])
                self.assertRegex(updates[-1], r"/s")
                if files:
                    self.assertIn(files, updates[-1])
                if args[0] == "pull" and "-r" not in args:
                    # The line moves during the download, not only at its end.
                    middle = [u for u in updates if "%" in u and " 0% " not in u + " " and "100%" not in u]
                    self.assertTrue(middle, updates)
                    self.assertIn("left", middle[0])

    def test_no_progress_line_when_quiet_or_not_a_terminal(self):
        code, out, terminal = run_on_terminal(self.command("-q", "pull", "/slow/two.bin", self.local), self.env)
        self.assertEqual((code, out, terminal), (0, b"", b""))
        result = subprocess.run(self.command("pull", "/slow/two.bin", self.local), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env, timeout=TIMEOUT)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


class InterruptTest(CliCase):
    def test_ctrl_c_mid_pull_exits_130_and_leaves_no_file(self):
        write(self.device("large.bin"), pattern(40 * CHUNK))
        previous = pattern(100, seed=8)
        cases = [
            ("fresh", None),
            ("over an older copy", previous),  # the older copy must survive untouched
        ]
        env = {**os.environ, "VELKARO_SIM_READ_DELAY_US": "200000"}
        for label, older in cases:
            with self.subTest(label):
                target = os.path.join(self.local, "large.bin")
                if older is not None:
                    write(target, older)
                before = set(os.listdir(self.local))
                process = subprocess.Popen([VELKARO, "--simulate", self.root, "pull", "/large.bin", self.local],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                # The download has begun once its first bytes are on disk.
                deadline = time.monotonic() + TIMEOUT
                while set(os.listdir(self.local)) == before and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertNotEqual(set(os.listdir(self.local)), before, "the download never started")
                process.send_signal(signal.SIGINT)
                out, err = process.communicate(timeout=TIMEOUT)
                self.assertEqual(process.returncode, 130, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(set(os.listdir(self.local)), before)
                if older is not None:
                    self.assertEqual(read(target), older)
                    os.remove(target)


def small_pe(machine, pe32_plus):
    """The start of a PE file, enough for its machine: DOS header, "PE\\0\\0",
    file header, optional header magic."""
    head = bytearray(512)
    head[0:2] = b"MZ"
    head[0x3C] = 0x80
    head[0x80:0x84] = b"PE\0\0"
    head[0x84:0x86] = machine.to_bytes(2, "little")
    head[0x98:0x9A] = (0x20B if pe32_plus else 0x10B).to_bytes(2, "little")
    return bytes(head)


def simulated_libraries():
    """The simulated device libraries beside the executable: (full, partial)."""
    folder = os.path.dirname(os.path.abspath(VELKARO))
    names = [n for n in os.listdir(folder) if "velkaro-simdevice" in n]
    partial = [n for n in names if "partial" in n]
    full = [n for n in names if "partial" not in n]
    return os.path.join(folder, full[0]), os.path.join(folder, partial[0])


class DoctorTest(CliCase):
    """`doctor` walks the discovery through the stand-ins and exits 0 only
    when the library loads with all 26 entry points."""

    def run_doctor(self, *args, env=None):
        return subprocess.run([VELKARO, *args, "doctor"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT, env={**os.environ, **(env or {})})

    def stand_ins(self, registry_value=None):
        program_files = os.path.join(self.scratch, "ProgramFiles")
        os.makedirs(program_files, exist_ok=True)
        registry = os.path.join(self.scratch, "machine.reg")
        with open(registry, "w", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n")
            if registry_value is not None:
                escaped = registry_value.replace("\\", "\\\\").replace('"', '\\"')
                f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared]\r\n")
                f.write('"iTunesMobileDeviceDLL"="%s"\r\n' % escaped)
        return {"VELKARO_PROGRAM_FILES": program_files, "VELKARO_REGISTRY": registry}

    def test_reports_each_step_and_exits_0_only_when_ready(self):
        full, partial = simulated_libraries()
        other_machine = os.path.join(self.scratch, "x86.dll")
        write(other_machine, small_pe(0x14C, False))
        default = os.path.join(self.scratch, "ProgramFiles", "Common Files", "Apple", "Mobile Device Support", "bin",
                               "iTunesMobileDevice.dll")
        cases = [
            # (arguments, registry value, exit code, lines expected, start of the line on standard error)
            ([], None, 1, ["default path: %s: no file" % default, "chosen path: (none)", "entry points: 0 of 26"],
             "doctor: no device library file found"),
            ([], full, 0, ["registry: HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared "
                           'value "iTunesMobileDeviceDLL" (stand-in VELKARO_REGISTRY=%s): %s: found'
                           % (os.path.join(self.scratch, "machine.reg"), full),
                           "chosen path: " + full, "load: loaded", "entry points: 26 of 26",
                           'service name "com.apple.afc": made'], None),
            ([], partial, 1, ["load: loaded",
                              "entry points: 23 of 26, missing: AFCDeviceInfoOpen AFCRenamePath AFCFileRefSeek"],
             "doctor: the device library has 23 of the 26 entry points"),
            (["--device-library", other_machine], None, 1, ["search: skipped, the library was named"],
             "doctor: the device library does not fit this process: library PE x86 (32-bit, machine 0x14c), this "
             "process ELF "),
            (["--simulate", self.root], None, 0, ["chosen path: " + full, "entry points: 26 of 26"], None),
        ]
        for args, value, code, expected, mention in cases:
            with self.subTest(args=args, value=value):
                result = self.run_doctor(*args, env=self.stand_ins(value))
                lines = result.stdout.decode().splitlines()
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(len(lines), 10 if not args else 8, lines)
                for line in expected:
                    self.assertIn(line, lines)
                if mention is None:
                    self.assertEqual(result.stderr, b"")
                else:
                    errors = result.stderr.decode().splitlines()
                    self.assertEqual(len(errors), 1, errors)
                    self.assertTrue(errors[0].startswith("velkaro: " + mention), errors)

    def test_a_library_of_the_other_machine_is_named(self):
        other_machine = os.path.join(self.scratch, "x86.dll")
        write(other_machine, small_pe(0x14C, False))
        result = self.run_doctor("--device-library", other_machine, env=self.stand_ins())
        self.assertEqual(result.returncode, 1, result.stderr)
        machine = [l for l in result.stdout.decode().splitlines() if l.startswith("machine: ")]
        self.assertEqual(len(machine), 1)
        self.assertRegex(machine[0], r"^machine: library PE x86 \(32-bit, machine 0x14c\), this process ELF .*: MISMATCH$")


def windows_path(path):
    """How wine's programs see a host path: the Z: drive is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineTest(CliCase):
    """The Windows build: listings, pulls and pushes, with Windows paths and
    names in every language."""

    def run_windows(self, *args):
        command = [*([EMULATOR] if EMULATOR else []), VELKARO, "--simulate", windows_path(self.root), "--wait", "60", *args]
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT * 3)

    def test_ls_and_pull(self):
        result = self.run_windows("ls", "/b dir")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().replace("\r\n", "\n").splitlines(), listing_of(self.device("b dir")))

        write(self.device("photo.bin"), pattern(2 * CHUNK + 3))
        result = self.run_windows("pull", "/photo.bin", windows_path(self.local))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(self.local, "photo.bin")), pattern(2 * CHUNK + 3))

        result = self.run_windows("pull", "-r", "/b dir", windows_path(self.local))
        self.assertEqual(result.returncode, 0, result.stderr)
        same_tree(self, os.path.join(self.local, "b dir"), self.device("b dir"))

    def test_names_in_every_language_cross_both_ways(self):
        # Accents, CJK and an emoji: the manifest's UTF-8 code page lets the
        # arguments, the device's names and the local names all hold them.
        names = ["Caf\u00e9 menu.txt", "\u65e5\u672c.txt", "\U0001f600 smile.txt"]
        for i, name in enumerate(names):
            write(self.device("Notes", name), pattern(100 + i, seed=i))
        write(self.device("Notes", "\u00dcber dir", "na\u00efve file.txt"), b"inner\n")

        result = self.run_windows("stat", "/Notes/Caf\u00e9 menu.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"type: file", result.stdout)

        result = self.run_windows("ls", "/Notes")
        self.assertEqual(result.returncode, 0, result.stderr)
        # Wine lists a folder in an order of its own.
        listed = result.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertEqual(sorted(listed), sorted(listing_of(self.device("Notes"))))

        result = self.run_windows("pull", "-r", "/Notes", windows_path(self.local))
        self.assertEqual(result.returncode, 0, result.stderr)
        same_tree(self, os.path.join(self.local, "Notes"), self.device("Notes"))

        outbox = os.path.join(self.scratch, "Outbox")
        for i, name in enumerate(["na\u00efve file.txt", "\u65e5\u672c.txt", "\U0001f680.txt"]):
            write(os.path.join(outbox, name), pattern(50 + i, seed=10 + i))
        write(os.path.join(outbox, "\u00c5 folder", "\u00e9t\u00e9.txt"), b"summer\n")
        result = self.run_windows("push", "-r", windows_path(outbox), "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        same_tree(self, self.device("Outbox"), outbox)

    def test_doctor(self):
        result = self.run_windows("doctor")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertIn("entry points: 26 of 26", lines)
        self.assertTrue(any(l.startswith("machine: library PE x64 ") and l.endswith(": match") for l in lines), lines)

        other_machine = os.path.join(self.scratch, "x86.dll")
        write(other_machine, small_pe(0x14C, False))
        command = [*([EMULATOR] if EMULATOR else []), VELKARO, "--device-library", windows_path(other_machine), "doctor"]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT * 3)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertIn("machine: library PE x86 (32-bit, machine 0x14c), this process PE x64 (64-bit, machine 0x8664): "
                      "MISMATCH", lines)
        self.assertTrue(any(l.startswith("load: failed, error ") for l in lines), lines)


if __name__ == "__main__":
    if not VELKARO:
        sys.exit("set VELKARO_CLI to the velkaro executable")
    unittest.main(verbosity=2)
