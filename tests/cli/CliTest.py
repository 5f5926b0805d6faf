#!/usr/bin/env python3
"""End-to-end tests of the command-line host `velkaro`, run as a process on the
simulated device. ctest runs one test class a test:

    VELKARO_CLI=path/to/velkaro python3 CliTest.py ListingTest

VELKARO_CLI_EMULATOR (for example wine) runs a cross-built executable; the
WineTest class then gives it Windows paths. Device faults and read delays come
from the simulated device's VELKARO_SIM_* variables.
"""

import fcntl
import filecmp
import json
import os
import pty
import random
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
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
    def test_entries_the_device_does_not_describe_are_shown_as_unknown(self):
        write(self.device("vague", "f.txt"), b"f")
        os.makedirs(self.device("vague", "sub"))
        # The directory's own look succeeds; every look after it fails.
        vague = {"VELKARO_SIM_FAIL": "AFCFileInfoOpen:2+"}
        result = self.run_cli("ls", "/vague", env=vague)
        self.assertSucceeded(result)
        self.assertEqual(sorted(self.lines(result)), ["f.txt", "sub"])  # no "/": not known to be a folder
        result = self.run_cli("ls", "-l", "/vague", env=vague)
        self.assertSucceeded(result)
        for line in self.lines(result):
            self.assertTrue(line.startswith("? ? time unknown "), line)
        self.assertEqual(sorted(line.split()[-1] for line in self.lines(result)), ["f.txt", "sub"])
        result = self.run_cli("pull", "-r", "/vague", self.local, env=vague)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode().count("skipped: the device does not say what it is"), 2,
                         result.stderr)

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
            # A file argument prints its own entry.
            (["ls", "/a.txt"], ["/a.txt"]),
            (["ls", "/empty", "/b dir/inner"], ["/empty:", "", "/b dir/inner:", "d.bin"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertSucceeded(result)
                self.assertEqual(self.lines(result), expected)

    def test_long_and_recursive_listings(self):
        def when(*parts):
            return time.strftime("%Y-%m-%d %H:%M", time.gmtime(os.stat(self.device(*parts)).st_mtime))

        b_dir = listing_of(self.device("b dir"))
        inner_size = 34 * (1 + 2)  # as the simulated device reports a directory's size
        long_lines = {"c.bin": "- 3000 %s c.bin" % when("b dir", "c.bin"),
                      "inner/": "d %4d %s inner/" % (inner_size, when("b dir", "inner"))}
        cases = [
            (["ls", "-l", "/b dir"], [long_lines[n] for n in b_dir]),
            (["ls", "-R", "/b dir"], ["/b dir:", *b_dir, "", "/b dir/inner:", "d.bin"]),
            (["ls", "-R", "-d", "/b dir"], ["/b dir:", "inner/", "", "/b dir/inner:"]),
            (["ls", "-l", "/a.txt"], ["- 6 %s /a.txt" % when("a.txt")]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertSucceeded(result)
                self.assertEqual(self.lines(result), expected)

    def test_kinds_come_from_the_device_not_from_a_star_in_the_name(self):
        # A file "photo*" beside a directory "photo": each is listed and copied once, as what it is.
        write(self.device("roll", "photo", "inside.jpg"), b"inside\n")
        write(self.device("roll", "photo*"), b"starred\n")
        result = self.run_cli("ls", "/roll")
        self.assertSucceeded(result)
        self.assertEqual(sorted(self.lines(result)), ["photo*", "photo/"])
        self.assertSucceeded(self.run_cli("pull", "-r", "/roll", self.local))
        same_tree(self, os.path.join(self.local, "roll"), self.device("roll"))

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
            ("/a.txt/deeper", "no such file or directory"),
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

    def test_every_field_with_times(self):
        status = os.stat(self.device("b dir", "c.bin"))
        seconds, nanoseconds = divmod(status.st_mtime_ns, 10**9)
        modified = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds)) + ".%09d UTC" % nanoseconds
        result = self.run_cli("stat", "/b dir/c.bin")
        self.assertSucceeded(result)
        self.assertEqual(self.lines(result), ["type: file", "size: 3000 bytes (2.9 KiB)", "modified: " + modified,
                                              "created: " + modified, "links: 1", "blocks: 6"])

    def test_several_paths_each_with_its_heading(self):
        result = self.run_cli("stat", "/a.txt", "/missing", "/empty")
        self.assertFailedWithOneLine(result, "/missing", "no such file or directory")
        shown = self.lines(result)
        self.assertEqual([line for line in shown if line.startswith(("path:", "type:"))],
                         ["path: /a.txt", "type: file", "path: /missing", "type: missing", "path: /empty",
                          "type: directory"])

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
            (["pull", "/a.txt", os.path.join(self.local, "absent", "deeper")], "no such local folder"),
            (["push", self.local, "/"], "is a folder (use -r)"),
            (["push", os.path.join(self.local, "absent"), "/"], "no such local file"),
            (["push", self.device("a.txt"), "/missing/deeper"], "/missing: no such directory"),
            (["push", self.device("a.txt"), "/a.txt/deeper"], "/a.txt is not a directory"),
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
        # The hostile name is skipped with its reason; the rest is copied.
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("../escaped.txt", lines[0])
        self.assertIn("skipped", lines[0])
        self.assertEqual(lines[1], "velkaro: pull: 1 file, 1 skipped")
        self.assertEqual(os.listdir(self.local), ["inside"])
        self.assertEqual(os.listdir(inside), ["fine.txt"])
        os.remove(os.path.join(inside, "fine.txt"))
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

    def test_each_failed_file_of_a_tree_says_its_own_reason(self):
        for name in ("x.bin", "y.bin", "z.bin"):
            write(self.device("three", name), name.encode())
        # The first file's open is refused; the second comes; the third's read
        # finds it gone.
        result = self.run_cli("pull", "-r", "/three", self.local,
                              env={"VELKARO_SIM_FAIL": "AFCFileRefOpen:1:10,AFCFileRefRead:2:8"})
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[-1], "velkaro: pull: 1 file, 2 skipped", lines)
        failed = lines[:-1]
        self.assertEqual(len(failed), 2, lines)
        self.assertTrue(failed[0].endswith(": permission denied"), failed)
        self.assertTrue(failed[1].endswith(": no such file or directory"), failed)
        self.assertEqual(len({line.split(" -> ")[0] for line in failed}), 2, failed)

    def test_a_failed_file_of_a_tree_stops_the_pull_with_fail_fast(self):
        result = self.run_cli("pull", "-r", "--fail-fast", "/b dir", self.local,
                              env={"VELKARO_SIM_FAIL": "AFCFileRefRead:1"})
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
        self.assertFailedWithOneLine(result, "no device connected within 1 s", "see velkaro doctor")
        self.assertEqual(result.stdout, b"")

    def test_failure_lines_say_why(self):
        write(os.path.join(self.local, "up.bin"), pattern(100))
        cases = [
            (["rm", "/b dir"], None, "directory not empty"),
            (["rm", "/a.txt"], "AFCRemovePath:1:10", "permission denied"),
            (["mkdir", "/a.txt"], None, "already exists"),
            (["push", os.path.join(self.local, "up.bin"), "/b dir"], "AFCFileRefWrite:1:18", "disk full"),
            (["pull", "/a.txt", self.local], "AFCFileRefOpen:1:42", "device status 42"),
            (["ls"], "AMDeviceIsPaired:1:2", "not paired: unlock the device and tap Trust"),
            (["ls"], "AMDeviceStartSession:1", "session did not start"),
        ]
        for args, fault, why in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args, env={"VELKARO_SIM_FAIL": fault} if fault else None)
                self.assertFailedWithOneLine(result, why)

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
            ["stat"],
            ["pull"],
            ["push", "only-one"],
            ["mkdir"],
            ["rm"],
            ["ls", "-f", "-d"],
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


class NamingTest(CliCase):
    """pull and push name their targets the way cp does."""

    def test_pull_names_like_cp(self):
        local = self.local
        os.makedirs(os.path.join(local, "folder"))
        write(os.path.join(local, "older.txt"), b"older, longer text\n")
        cases = [
            # arguments, then each local file that must hold each device file
            (["/a.txt", os.path.join(local, "new.txt")], {"new.txt": "a.txt"}),
            (["/a.txt", os.path.join(local, "older.txt")], {"older.txt": "a.txt"}),
            (["/a.txt", os.path.join(local, "folder")], {"folder/a.txt": "a.txt"}),
            (["/a.txt", os.path.join(local, "folder") + "/"], {"folder/a.txt": "a.txt"}),
            (["/a.txt", "/b dir/c.bin", os.path.join(local, "folder")],
             {"folder/a.txt": "a.txt", "folder/c.bin": "b dir/c.bin"}),
            (["-r", "/b dir", os.path.join(local, "made")],
             {"made/c.bin": "b dir/c.bin", "made/inner/d.bin": "b dir/inner/d.bin"}),
            (["-r", "/b dir", os.path.join(local, "folder")],
             {"folder/b dir/c.bin": "b dir/c.bin", "folder/b dir/inner/d.bin": "b dir/inner/d.bin"}),
            (["-r", "/b dir/inner", "/a.txt", os.path.join(local, "folder")],
             {"folder/inner/d.bin": "b dir/inner/d.bin", "folder/a.txt": "a.txt"}),
        ]
        for args, landed in cases:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli("pull", *args))
                for at, original in landed.items():
                    self.assertEqual(read(os.path.join(local, at)), read(self.device(original)), at)

    def test_pull_targets_that_are_refused(self):
        local = self.local
        write(os.path.join(local, "file.txt"), b"x")
        cases = [
            (["/a.txt", "/empty.txt", os.path.join(local, "absent")], "no such local folder"),
            (["/a.txt", "/empty.txt", os.path.join(local, "file.txt")], "not a folder"),
            (["/a.txt", os.path.join(local, "absent", "new.txt")], "no such local folder"),
            (["/a.txt", os.path.join(local, "absent") + "/"], "no such local folder"),
            (["-r", "/b dir", os.path.join(local, "absent", "new")], "no such local folder"),
            (["-r", "/b dir", os.path.join(local, "file.txt")], "exists and is not a folder"),
            (["/b\\dir/c.bin", local], 'device paths use "/"'),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                self.assertFailedWithOneLine(self.run_cli("pull", *args), "pull", why)
        self.assertEqual(os.listdir(local), ["file.txt"])
        self.assertEqual(read(os.path.join(local, "file.txt")), b"x")

    def test_push_names_like_cp(self):
        write(os.path.join(self.local, "one.txt"), b"one\n")
        write(os.path.join(self.local, "two.txt"), b"two\n")
        album = os.path.join(self.local, "album")
        write(os.path.join(album, "x.bin"), pattern(100))
        write(os.path.join(album, "deep", "y.bin"), pattern(10, seed=1))
        one, two = os.path.join(self.local, "one.txt"), os.path.join(self.local, "two.txt")
        cases = [
            ([one, "/renamed.txt"], {"renamed.txt": one}),
            ([one, "/a.txt"], {"a.txt": one}),  # replaces the device file
            ([one, "/b dir"], {"b dir/one.txt": one}),
            ([one, "/b dir/"], {"b dir/one.txt": one}),
            ([one, two, "/empty"], {"empty/one.txt": one, "empty/two.txt": two}),
            (["-r", album, "/made"], {"made/x.bin": os.path.join(album, "x.bin"),
                                       "made/deep/y.bin": os.path.join(album, "deep", "y.bin")}),
            (["-r", album, "/b dir"], {"b dir/album/x.bin": os.path.join(album, "x.bin")}),
        ]
        for args, landed in cases:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli("push", *args))
                for at, original in landed.items():
                    self.assertEqual(read(self.device(at)), read(original), at)

    def test_push_targets_that_are_refused(self):
        one = os.path.join(self.local, "one.txt")
        write(one, b"one\n")
        cases = [
            ([one, one, "/absent"], "no such directory"),
            ([one, one, "/a.txt"], "not a directory"),
            ([one, "/absent/new.txt"], "/absent: no such directory"),
            ([one, "/absent/"], "no such directory"),
            (["-r", self.local, "/a.txt"], "not a directory"),
            ([one, "\\b dir\\x"], 'device paths use "/"'),
        ]
        before = sorted(os.walk(self.root))
        for args, why in cases:
            with self.subTest(args=args):
                self.assertFailedWithOneLine(self.run_cli("push", *args), "push", why)
        self.assertEqual(sorted(os.walk(self.root)), before)


class MoreEditTest(CliCase):
    def test_mkdir_p_and_rm_r_f(self):
        steps = [
            (["mkdir", "-p", "/p/q/r"], lambda: os.path.isdir(self.device("p", "q", "r"))),
            (["mkdir", "-p", "/p/q"], lambda: os.path.isdir(self.device("p", "q"))),  # there already: fine
            (["mkdir", "/m1", "/m2"], lambda: os.path.isdir(self.device("m1")) and os.path.isdir(self.device("m2"))),
            (["rm", "-r", "/b dir"], lambda: not os.path.exists(self.device("b dir"))),
            (["rm", "-f", "/nothing", "/a.txt"], lambda: not os.path.exists(self.device("a.txt"))),
            (["rm", "-r", "/p", "/m1", "/m2"], lambda: not any(os.path.exists(self.device(d)) for d in ("p", "m1"))),
        ]
        for args, holds in steps:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli(*args))
                self.assertTrue(holds())

    def test_mv_renames_and_moves_into_directories(self):
        steps = [
            (["mv", "/a.txt", "/renamed.txt"], "renamed.txt", b"alpha\n"),
            (["mv", "/renamed.txt", "/b dir"], "b dir/renamed.txt", b"alpha\n"),
            (["mv", "/b dir/inner", "/moved"], "moved/d.bin", pattern(10, seed=3)),
        ]
        for args, landed, content in steps:
            with self.subTest(args=args):
                self.assertSucceeded(self.run_cli(*args))
                self.assertFalse(os.path.exists(self.device(args[1].lstrip("/"))))
                self.assertEqual(read(self.device(*landed.split("/"))), content)

    def test_mv_that_is_refused(self):
        cases = [
            (["mv", "/missing", "/x"], "no such file or directory"),
            (["mv", "/a.txt", "/missing/x"], "/missing: no such directory"),
            (["mv", "/b dir", "/b dir/inner"], "cannot be moved into itself"),
            (["mv", "/", "/x"], "the root cannot be moved"),
            (["mv", "\\a.txt", "/x"], 'device paths use "/"'),
        ]
        before = sorted(os.walk(self.root))
        for args, why in cases:
            with self.subTest(args=args):
                self.assertFailedWithOneLine(self.run_cli(*args), "mv", why)
        self.assertEqual(sorted(os.walk(self.root)), before)

    def test_each_failed_path_has_its_line_and_the_others_are_done(self):
        cases = [
            (["mkdir", "/x1", "/missing/x", "/x2"], ["/missing/x"], lambda: os.path.isdir(self.device("x2"))),
            (["mkdir", "-p", "/a.txt/x"], ["/a.txt: not a directory"], lambda: True),
            (["rm", "/nothing", "/empty.txt", "/b dir"], ["/nothing", "/b dir: directory not empty"],
             lambda: not os.path.exists(self.device("empty.txt"))),
            (["rm", "-r", "/"], ["the root is not removed"], lambda: os.path.exists(self.device("a.txt"))),
        ]
        for args, mentions, holds in cases:
            with self.subTest(args=args):
                result = self.run_cli(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), len(mentions), lines)
                for line, mention in zip(lines, mentions):
                    self.assertIn(mention, line)
                self.assertTrue(holds())


class TreeTest(CliCase):
    """A tree goes on past what it cannot copy, says why for each, and ends with a summary."""

    def setUp(self):
        super().setUp()
        tree = self.device("tree")
        write(os.path.join(tree, "good.txt"), b"good\n")
        write(os.path.join(tree, "tab\there.txt"), b"tab\n")
        write(os.path.join(tree, "ro.txt"), b"new\n")
        write(os.path.join(tree, "sub", "inside.txt"), b"inside\n")
        write(os.path.join(tree, "keep", "ok.txt"), b"ok\n")
        self.target = os.path.join(self.local, "tree")
        os.makedirs(self.target)
        # A read-only local file where the tree puts a file of that name.
        self.read_only = os.path.join(self.target, "ro.txt")
        write(self.read_only, b"old\n")
        os.chmod(self.read_only, 0o444)
        # A link inside the target where the tree puts a folder.
        self.outside = os.path.join(self.scratch, "outside")
        os.makedirs(self.outside)
        os.symlink(self.outside, os.path.join(self.target, "sub"))

    def test_every_problem_has_a_line_and_the_rest_is_copied(self):
        result = self.run_cli("pull", "-r", "/tree", self.local)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        problems = sorted(lines[:3])
        self.assertIn("tab\\x09here.txt: skipped: the name holds a control character", "\n".join(problems))
        self.assertTrue(any("ro.txt: the local file is read-only" in line for line in problems), problems)
        self.assertTrue(any("sub: a link is in the way of the folder" in line for line in problems), problems)
        self.assertEqual(lines[3], "velkaro: pull: 2 files, 3 skipped")
        self.assertEqual(read(os.path.join(self.target, "good.txt")), b"good\n")
        self.assertEqual(read(os.path.join(self.target, "keep", "ok.txt")), b"ok\n")
        self.assertEqual(read(self.read_only), b"old\n")
        self.assertEqual(os.listdir(self.outside), [])  # nothing written through the link
        self.assertEqual(sorted(os.listdir(self.target)), ["good.txt", "keep", "ro.txt", "sub"])

    def test_fail_fast_stops_at_the_first(self):
        result = self.run_cli("pull", "-r", "--fail-fast", "/tree", self.local)
        self.assertFailedWithOneLine(result, "pull")
        self.assertEqual(os.listdir(self.outside), [])
        self.assertEqual(read(self.read_only), b"old\n")

    def test_a_replaced_file_allows_no_more_than_before(self):
        private = os.path.join(self.local, "good.txt")
        write(private, b"private\n")
        os.chmod(private, 0o600)
        self.assertSucceeded(self.run_cli("pull", "/tree/good.txt", self.local))
        self.assertEqual(read(private), b"good\n")
        self.assertEqual(stat.S_IMODE(os.stat(private).st_mode) & ~0o600, 0)

    def test_a_link_where_a_file_goes_is_not_followed(self):
        victim = os.path.join(self.outside, "victim.txt")
        write(victim, b"victim\n")
        os.symlink(victim, os.path.join(self.local, "good.txt"))
        result = self.run_cli("pull", "/tree/good.txt", self.local)
        self.assertFailedWithOneLine(result, "good.txt", "a link is in the way")
        self.assertEqual(read(victim), b"victim\n")
        self.assertTrue(os.path.islink(os.path.join(self.local, "good.txt")))

    def test_push_tree_goes_on_past_a_failed_file(self):
        album = os.path.join(self.local, "album")
        for name in ("a.bin", "b.bin", "c.bin"):
            write(os.path.join(album, name), pattern(100, seed=len(name)))
        # The second upload's first write fails.
        result = self.run_cli("push", "-r", album, "/", env={"VELKARO_SIM_FAIL": "AFCFileRefWrite:2"})
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("b.bin", lines[0])
        self.assertEqual(lines[1], "velkaro: push: 2 files, 1 skipped")
        self.assertEqual(sorted(os.listdir(self.device("album"))), ["a.bin", "c.bin"])

    def test_a_file_over_the_size_limit_is_a_failure_with_its_reason(self):
        write(self.device("big.bin"), pattern(3 * CHUNK))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (CHUNK, CHUNK))

        command = [VELKARO, "--simulate", self.root, "--wait", "30", "pull", "/big.bin", self.local]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                                preexec_fn=limit)
        self.assertFailedWithOneLine(result, "/big.bin", "file-size limit")
        self.assertEqual(sorted(os.listdir(self.local)), ["tree"])



def check_pull_tree_calls(test, run, local_path):
    """pull -r of a tree of 3 folders of 4 files: a look at each entry and three
    calls a file, counted by the simulated device. `run(args, env)` runs the
    host; `local_path` turns a local path into the host's form."""
    folders, per_folder = 3, 4
    for f in range(folders):
        for n in range(per_folder):
            write(test.device("album", "d%d" % f, "f%d.bin" % n), pattern(100 * n + 1, seed=f + n))
    counts = os.path.join(test.scratch, "counts.txt")
    result = run(["-q", "pull", "-r", "/album", local_path(test.local)],
                 {"VELKARO_SIM_COUNTS": local_path(counts)})
    test.assertEqual(result.returncode, 0, result.stderr)
    same_tree(test, os.path.join(test.local, "album"), test.device("album"))
    with open(counts) as f:
        calls = dict((entry, int(n)) for entry, n in (line.split() for line in f))
    files = folders * per_folder
    # The source's own look, then each folder opened and each entry looked at once.
    test.assertEqual(calls["AFCFileInfoOpen"], 1 + folders + files)
    test.assertEqual(calls["AFCDirectoryOpen"], 1 + folders)
    # Per file: open, its bytes in one read that also finds the end, close; nothing else.
    test.assertEqual(calls["AFCFileRefOpen"], files)
    test.assertEqual(calls["AFCFileRefRead"], files)
    test.assertEqual(calls["AFCFileRefClose"], files)
    test.assertEqual(calls["device"], (1 + folders + files) + (1 + folders) + 3 * files)


class DeviceCallsTest(CliCase):
    """What a tree costs the device, from the simulated device's own counts."""

    def test_pull_tree_asks_nothing_twice(self):
        check_pull_tree_calls(self, lambda args, env: self.run_cli(*args, env=env), lambda path: path)

class OutputSafetyTest(CliCase):
    # C1 controls and bidirectional overrides, as they are escaped.
    NAMES = [
        ("c1\u0085next", "c1\\u0085next"),
        ("csi\u009b2J", "csi\\u009b2J"),
        ("evil\u202etxt.exe", "evil\\u202etxt.exe"),
        ("iso\u2066late\u2069", "iso\\u2066late\\u2069"),
        ("del\u007f", "del\\x7f"),
        (os.fsdecode(b"latin\xe9"), "latin\\xe9"),  # not UTF-8: the byte is escaped
    ]

    def setUp(self):
        super().setUp()
        for name, _ in self.NAMES:
            write(self.device("odd", name), b"x")

    def test_names_are_escaped_in_listings_and_messages(self):
        result = self.run_cli("ls", "/odd")
        self.assertSucceeded(result)
        self.assertEqual(sorted(self.lines(result)), sorted(shown for _, shown in self.NAMES))
        for name, shown in self.NAMES:
            with self.subTest(name=shown):
                result = self.run_cli("stat", os.fsencode("/missing/" + name))
                self.assertFailedWithOneLine(result, "/missing/" + shown)
                self.assertNotIn(os.fsencode(name), result.stderr)

    def test_json_keeps_the_names_and_escapes_them(self):
        result = self.run_cli("ls", "--json", "/odd")
        self.assertSucceeded(result)
        document = json.loads(result.stdout)
        # Names that are UTF-8 come back as they are; a byte that is not is replaced.
        utf8 = [n for n, _ in self.NAMES if "\udce9" not in n] + ["latin\ufffd"]
        self.assertEqual(sorted(e["name"] for e in document[0]["entries"]), sorted(utf8))
        for byte in (b"\xc2\x85", b"\xc2\x9b", b"\xe2\x80\xae", b"\xe2\x81\xa6", b"\x7f"):
            self.assertNotIn(byte, result.stdout)


class JsonTest(CliCase):
    def test_documents_parse_back(self):
        info = json.loads(self.run_cli("info", "--json").stdout)
        self.assertEqual(sorted(info), ["capacity", "free", "model"])
        self.assertIsInstance(info["capacity"], int)
        self.assertLessEqual(info["free"], info["capacity"])

        listing = json.loads(self.run_cli("ls", "--json", "/", "/a.txt").stdout)
        self.assertEqual([(d["path"], d["type"]) for d in listing], [("/", "directory"), ("/a.txt", "file")])
        self.assertEqual([e["name"] + ("/" if e["type"] == "directory" else "") for e in listing[0]["entries"]],
                         listing_of(self.root))

        stats = json.loads(self.run_cli("stat", "--json", "/a.txt", "/b dir", "/empty.txt").stdout)
        self.assertEqual([(d["path"], d["type"]) for d in stats],
                         [("/a.txt", "file"), ("/b dir", "directory"), ("/empty.txt", "file")])
        self.assertEqual([stats[0]["size"], stats[2]["size"]], [6, 0])
        self.assertEqual(stats[0]["mtime_ns"], os.stat(self.device("a.txt")).st_mtime_ns)
        self.assertEqual(sorted(stats[0]), ["birthtime_ns", "blocks", "links", "mtime_ns", "path", "size", "type"])

        everything = json.loads(self.run_cli("info", "--json", "--all").stdout)
        self.assertIn(["FSBlockSize", "4096"], everything["all"])
        self.assertIn(["Model", "iPhone1,2"], everything["all"])

        tree = json.loads(self.run_cli("ls", "--json", "-R", "/b dir").stdout)
        inner = [e for e in tree[0]["entries"] if e["name"] == "inner"][0]
        self.assertEqual([e["name"] for e in inner["entries"]], ["d.bin"])
        self.assertEqual(inner["entries"][0]["size"], 10)

    def test_a_missing_path_is_in_the_document_and_exits_1(self):
        result = self.run_cli("stat", "--json", "/a.txt", "/missing")
        self.assertFailedWithOneLine(result, "/missing", "no such file or directory")
        self.assertEqual([d["type"] for d in json.loads(result.stdout)], ["file", "missing"])


class UsageTest(CliCase):
    def run_plain(self, *args):
        return subprocess.run([VELKARO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)

    def test_unknown_commands_and_options_are_named_in_one_line(self):
        cases = [
            (["frobnicate"], 'unknown command "frobnicate"', "commands: info, ls"),
            (["mkdr", "/x"], 'unknown command "mkdr"', 'did you mean "mkdir"'),
            (["--wait", "3", "pul", "/a"], 'unknown command "pul"', 'did you mean "pull"'),
            (["ls", "--jsn"], "unknown option --jsn for ls", "did you mean --json"),
            (["pull", "--fail-fats", "/a"], "unknown option --fail-fats for pull", "did you mean --fail-fast"),
            (["--quite", "ls"], "unknown option --quite", "did you mean --quiet"),
        ]
        for args, named, suggestion in cases:
            with self.subTest(args=args):
                result = self.run_plain(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(named, lines[0])
                self.assertIn(suggestion, lines[0])
                self.assertIn("--help", lines[0])
                self.assertEqual(result.stdout, b"")

    def test_version(self):
        result = self.run_plain("--version")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertRegex(result.stdout.decode(), r"^velkaro \d+\.\d+\.\d+\n$")

    def test_help_has_examples_exit_codes_and_environment_but_no_validator_names(self):
        text = self.run_plain("--help").stdout.decode()
        for section in ("Examples:", "Exit status:", "Environment:", "130", "VELKARO_SIM_FAIL"):
            self.assertIn(section, text)
        self.assertIn("--wait SECONDS=10", text)
        self.assertNotIn("SECONDS:SECONDS", text)
        cat = self.run_plain("cat", "--help").stdout.decode()
        self.assertIn("--offset N", cat)
        self.assertNotIn(":BYTES", cat)

    def test_verbose_reports_the_steps(self):
        result = self.run_cli("-v", "ls", "/empty")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stderr.decode()
        for step in ("loaded the device library", "waiting up to 30 s", "device connected"):
            self.assertIn(step, text)
        # The device calls, in order, each with its status.
        calls = [line for line in text.splitlines() if line.startswith("velkaro: call ")]
        self.assertIn("velkaro: call AMDeviceNotificationSubscribe: status 0", calls)
        self.assertIn("velkaro: call AFCConnectionOpen: status 0", calls)
        self.assertIn("velkaro: call AFCDirectoryOpen: status 0", calls)
        self.assertLess(calls.index("velkaro: call AFCConnectionOpen: status 0"),
                        calls.index("velkaro: call AFCDirectoryOpen: status 0"))

    def test_verbose_shows_a_failed_call_with_its_status(self):
        result = self.run_cli("-v", "ls", "/no such folder")
        self.assertEqual(result.returncode, 1)
        self.assertIn("velkaro: call AFCFileInfoOpen: status 8", result.stderr.decode())


class InstallTest(CliCase):
    """The installed program, its completion scripts and its man page."""

    def test_installed_tree(self):
        prefix = os.path.join(self.scratch, "prefix")
        result = subprocess.run(["cmake", "--install", os.environ["VELKARO_BUILD_DIR"], "--prefix", prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout)
        expected = ["bin/velkaro", "share/bash-completion/completions/velkaro", "share/zsh/site-functions/_velkaro"]
        if os.environ.get("VELKARO_EXPECT_MAN") == "1":
            expected.append("share/man/man1/velkaro.1")
        for path in expected:
            self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
        if os.environ.get("VELKARO_EXPECT_MAN") == "1":
            page = read(os.path.join(prefix, "share/man/man1/velkaro.1")).decode()
            for part in (".TH VELKARO", "pull", "EXAMPLES", "130"):
                self.assertIn(part, page)
        # Installed, --simulate finds the simulated library in the library folder.
        installed = os.path.join(prefix, "bin", "velkaro")
        result = subprocess.run([installed, "--simulate", self.root, "--wait", "30", "ls", "/b dir"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.lines(result), listing_of(self.device("b dir")))


class CompletionTest(unittest.TestCase):
    def complete(self, *words):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "completion",
                              "velkaro.bash")
        line = " ".join(words)
        program = (f'source "{script}"; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; '
                   f'COMP_LINE="{line}"; _velkaro; printf "%s\\n" "${{COMPREPLY[@]}}"')
        result = subprocess.run(["bash", "-c", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT, env={**os.environ, "PATH": os.path.dirname(VELKARO) + ":" +
                                                      os.environ.get("PATH", "")})
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(filter(None, result.stdout.decode().splitlines()))

    def test_bash_completes_commands_and_options(self):
        cases = [
            (["velkaro", "p"], ["pull", "push"]),
            (["velkaro", "-q", "m"], ["mkdir", "mv"]),
            (["velkaro", "pull", "--f"], ["--fail-fast"]),
            (["velkaro", "ls", "--j"], ["--json"]),
            (["velkaro", "--wa"], ["--wait"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)


def run_on_terminal(command, env, timeout=TIMEOUT, columns=None, until=None, then=None):
    """Runs `command` with standard error on a pseudo-terminal (of `columns` when given); returns
    (exit code, stdout, terminal output). Once the terminal shows `until`, `then(process)` runs once."""
    master, slave = pty.openpty()
    if columns:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if until is not None and until in seen:
            then(process)
            until = None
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
                # A tree ends with its summary, after the last progress line.
                summaries = [u for u in updates if u.startswith("velkaro: ")]
                self.assertEqual(summaries, ["velkaro: pull: 2 files, 3.4 MiB"] if "-r" in args else [])
                updates = [u for u in updates if not u.startswith("velkaro: ")]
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

    def test_a_narrow_terminal_gets_lines_that_fit_with_the_name(self):
        long_name = "a rather long photo name from a camera roll " * 2 + ".bin"
        write(self.device("slow", long_name), pattern(2 * CHUNK, seed=4))
        for columns in (40, 80):
            with self.subTest(columns=columns):
                code, _, terminal = run_on_terminal(self.command("pull", "-r", "/slow", self.local), self.env,
                                                    columns=columns)
                self.assertEqual(code, 0, terminal)
                updates = [u for u in terminal.decode().replace("\n", "\r").split("\r") if u.strip()]
                self.assertGreaterEqual(len(updates), 3, updates)
                for update in updates:
                    self.assertLess(len(update.rstrip()), columns, update)
                self.assertTrue(any(u.startswith("a rather") for u in updates), updates)
                self.assertTrue(any("one.bin" in u for u in updates), updates)
                self.assertIn("velkaro: pull: 3 files", updates[-1])
                shutil.rmtree(self.local)
                os.makedirs(self.local)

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


    def start(self, *args, env=None):
        return subprocess.Popen([VELKARO, "--simulate", self.root, "--wait", "60", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env={**os.environ, **(env or {})})

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(condition(), what + " never happened")

    def leftovers(self, folder):
        return [n for n in os.listdir(folder) if n.endswith(".part")]

    def test_each_stop_signal_while_waiting_for_the_device(self):
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=stop.name):
                process = self.start("-v", "ls", env={"VELKARO_SIM_DETACHED": "1"})
                seen = b""
                while b"waiting up to" not in seen:  # -v tells when the wait has begun
                    line = process.stderr.readline()
                    self.assertTrue(line, "the wait never began")
                    seen += line
                process.send_signal(stop)
                out, err = process.communicate(timeout=TIMEOUT)
                self.assertEqual(process.returncode, 130, err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(out, b"")

    def make_many(self):
        for d in range(20):
            folder = self.device("many", "d%02d" % d)
            os.makedirs(folder)
            for f in range(1000):
                open(os.path.join(folder, "f%04d" % f), "wb").close()

    def test_ctrl_c_while_listing(self):
        self.make_many()
        process = self.start("-v", "ls", "-R", "-l", "/many")
        seen = b""
        while b"device connected" not in seen:  # the listing begins right after
            line = process.stderr.readline()
            self.assertTrue(line, "the device never came")
            seen += line
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"interrupted", err)
        self.assertLess(out.count(b"\n"), 20000)

    def test_ctrl_c_while_scanning_a_tree_copies_nothing(self):
        self.make_many()
        command = [VELKARO, "--simulate", self.root, "--wait", "60", "pull", "-r", "/many", self.local]
        code, _, terminal = run_on_terminal(command, os.environ, until=b"scanning",
                                            then=lambda process: process.send_signal(signal.SIGINT))
        self.assertEqual(code, 130, terminal)
        self.assertIn(b"interrupted while scanning", terminal)
        self.assertEqual(os.listdir(self.local), [])

    def test_stop_signals_mid_tree_say_how_far_it_got(self):
        for name in ("one.bin", "two.bin"):
            write(self.device("slow", name), pattern(8 * CHUNK, seed=len(name)))
        env = {"VELKARO_SIM_READ_DELAY_US": "200000"}
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop.name):
                process = self.start("pull", "-r", "/slow", self.local, env=env)
                target = os.path.join(self.local, "slow")
                self.wait_for(lambda: os.path.isdir(target) and self.leftovers(target), "the first download")
                process.send_signal(stop)
                _, err = process.communicate(timeout=TIMEOUT)
                self.assertEqual(process.returncode, 130, err)
                self.assertRegex(err.decode(), r"interrupted after 0 of 2 files \(.* of 15\.6 MiB\)")
                self.assertEqual(os.listdir(target), [])
                shutil.rmtree(target)

    def test_ctrl_c_mid_push_stops_before_the_next_chunk(self):
        # 1 GiB, sparse here: without the cancel the upload would go on for long.
        big = os.path.join(self.local, "big.bin")
        with open(big, "wb") as f:
            f.truncate(1 << 30)
        process = self.start("push", big, "/")
        self.wait_for(lambda: self.leftovers(self.root), "the upload")
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 130, err)
        self.assertRegex(err.decode(), r"interrupted after 0 of 1 file \(.* of 1\.0 GiB\)")
        self.assertEqual(self.leftovers(self.root), [])
        self.assertFalse(os.path.exists(self.device("big.bin")))

    def test_a_second_ctrl_c_mid_push_removes_the_device_temporary_file(self):
        # Each chunk takes 2 s on the device: the first Ctrl-C would wait for it.
        big = os.path.join(self.local, "big.bin")
        with open(big, "wb") as f:
            f.truncate(8 * CHUNK)
        process = self.start("push", big, "/", env={"VELKARO_SIM_WRITE_DELAY_US": "2000000"})
        self.wait_for(lambda: self.leftovers(self.root), "the upload")
        process.send_signal(signal.SIGINT)
        time.sleep(0.3)  # two signals at once would arrive as one
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"stopped at once", err)
        self.assertEqual(self.leftovers(self.root), [])
        self.assertFalse(os.path.exists(self.device("big.bin")))

    def test_a_second_ctrl_c_stops_at_once_and_removes_the_temporary_file(self):
        write(self.device("large.bin"), pattern(40 * CHUNK))
        # Reads of 1,000 bytes a tenth of a second each: the first Ctrl-C would
        # wait minutes for the chunk under way to end.
        slow = {"VELKARO_SIM_READ_DELAY_US": "100000", "VELKARO_SIM_READ_CAP": "1000"}
        process = self.start("pull", "/large.bin", self.local, env=slow)
        self.wait_for(lambda: self.leftovers(self.local), "the download")
        process.send_signal(signal.SIGINT)
        time.sleep(0.3)  # two signals at once would arrive as one
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"stopped at once", err)
        self.assertEqual(os.listdir(self.local), [])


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

    def test_pull_tree_asks_nothing_twice(self):
        def run(args, env):
            command = [*([EMULATOR] if EMULATOR else []), VELKARO, "--simulate", windows_path(self.root), "--wait",
                       "60", *args]
            return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT * 3,
                                  env={**os.environ, **env})

        check_pull_tree_calls(self, run, windows_path)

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


    def test_names_that_clash_or_cannot_be_windows_names_are_skipped_with_reasons(self):
        clash = self.device("clash")
        # Listed in readdir order: whichever comes first is copied, the other skipped.
        write(os.path.join(clash, "Photo.JPG"), b"upper\n")
        write(os.path.join(clash, "photo.jpg"), b"lower\n")
        write(os.path.join(clash, "Album", "one.txt"), b"one\n")
        write(os.path.join(clash, "album", "two.txt"), b"two\n")
        write(os.path.join(clash, "tab\there.txt"), b"tab\n")
        write(os.path.join(clash, "CON.txt"), b"console\n")
        write(os.path.join(clash, "10:30.m4a"), b"time\n")
        write(os.path.join(clash, "fine.txt"), b"fine\n")
        result = self.run_windows("pull", "-r", "/clash", windows_path(self.local))
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().replace("\r\n", "\n").splitlines()
        self.assertEqual(len(lines), 6, lines)
        self.assertEqual(lines[-1], "velkaro: pull: 3 files, 5 skipped")
        problems = "\n".join(lines[:-1])
        self.assertEqual(problems.count("lands on the same local"), 1, problems)
        self.assertEqual(problems.count("the same local folder"), 1, problems)
        self.assertIn("tab\\x09here.txt: skipped: the name holds a control character", problems)
        self.assertIn("CON.txt: skipped: not a valid file name on this system", problems)
        self.assertIn("10:30.m4a: skipped: not a valid file name on this system", problems)
        landed = os.path.join(self.local, "clash")
        names = sorted(os.listdir(landed))
        self.assertEqual(len(names), 3, names)  # one photo, one album, fine.txt
        self.assertIn("fine.txt", names)
        photo = [n for n in names if n.lower() == "photo.jpg"][0]
        self.assertEqual(read(os.path.join(landed, photo)), read(os.path.join(clash, photo)))
        album = [n for n in names if n.lower() == "album"][0]
        self.assertEqual(os.listdir(os.path.join(landed, album)), os.listdir(os.path.join(clash, album)))

    def test_cp_like_names_and_a_read_only_file(self):
        result = self.run_windows("pull", "/a.txt", windows_path(os.path.join(self.local, "new.txt")))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(self.local, "new.txt")), b"alpha\n")
        result = self.run_windows("push", windows_path(os.path.join(self.local, "new.txt")), "/renamed.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.device("renamed.txt")), b"alpha\n")
        read_only = os.path.join(self.local, "a.txt")
        write(read_only, b"old\n")
        os.chmod(read_only, 0o444)
        result = self.run_windows("pull", "/a.txt", windows_path(self.local))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"read-only", result.stderr)
        self.assertEqual(read(read_only), b"old\n")

    def test_json_and_escaping(self):
        write(self.device("odd", "evil\u202etxt.exe"), b"x")
        result = self.run_windows("ls", "--json", "/odd")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\u202e".encode(), result.stdout)
        self.assertEqual(json.loads(result.stdout)[0]["entries"][0]["name"], "evil\u202etxt.exe")

if __name__ == "__main__":
    if not VELKARO:
        sys.exit("set VELKARO_CLI to the velkaro executable")
    unittest.main(verbosity=2)
