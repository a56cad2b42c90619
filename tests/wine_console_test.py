#!/usr/bin/env python3
"""zantrix.exe at wine's console, driven through a pseudo-terminal: wine makes the
terminal the process's console, so keys typed on it reach the console input buffer
as a user's keystrokes do. Checks single unechoed keys, keys typed ahead, keys without
a character, a typed name outside ASCII, Ctrl+C at a prompt and during a copy, and
the platform's test of many waiting keys, which needs a console to put them in.
Esc during a copy cannot be checked here: wine reads the terminal only while a
program waits for a key, not while it merely polls.

Usage: wine_console_test.py EMULATOR_WORDS... ZANTRIX_EXE
"""
import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest

EMULATOR = sys.argv[1:-1]
PROGRAM = sys.argv[-1]
CONFIG = b"[ZANTRIX]\r\n[T]\r\n0 ~00 ~01\r\n0 a b\r\n[T]\r\n;\r\n"
INPUT = b"a line\r\nand another\r\n"
PROMPT = b"Overwrite? [y/n/r]"
WAIT_S = 20


def visible(output):
    """The text of terminal output without its cursor and colour sequences."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output)


class Session:
    """The program under wine on a fresh pseudo-terminal; killed if still running."""

    def __init__(self, words, cwd, type_ahead=b"", program=PROGRAM):
        env = dict(os.environ)
        for word in EMULATOR:
            if "=" in word and not word.startswith("/"):
                key, value = word.split("=", 1)
                env[key] = value
        command = [w for w in EMULATOR if w != "env" and "=" not in w] + [program] + words
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(command[0], command, env)
        self.before = termios.tcgetattr(self.fd)
        self.output = b""
        if type_ahead:
            os.write(self.fd, type_ahead)

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                self.output += data

    def wait_until(self, condition, step=0.1):
        """Reads the output until condition() holds or WAIT_S pass; whether it holds."""
        end = time.time() + WAIT_S
        while not condition() and time.time() < end:
            self.pump(step)
        return condition()

    def wait_for(self, text):
        return self.wait_until(lambda: text in self.output)

    def type(self, keys):
        os.write(self.fd, keys)
        self.pump(0.4)

    def settings_now(self):
        return termios.tcgetattr(self.fd)

    def wait_unechoed(self):
        """Until the terminal stops echoing: wine's console turns the echo off only
        once the program waits for a key, a moment after the prompt shows, and a key
        typed in between is echoed by the terminal itself."""
        return self.wait_until(lambda: not self.settings_now()[3] & termios.ECHO, 0.02)

    def wait(self):
        end = time.time() + WAIT_S
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
            self.pump(0.05)
        self.close()
        return None

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = 0
        os.close(self.fd)


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zantrix-console-")
        self.write("ZANTRIX.CFG", CONFIG)
        self.write("in.txt", INPUT)
        self.write("out.txt", b"old")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def session(self, words, type_ahead=b"", program=PROGRAM):
        run = Session(words, self.dir, type_ahead, program)
        self.addCleanup(lambda: run.pid and run.close())
        return run

    def long_input(self):
        """A sparse input of zero bytes, each one replaced: long to copy, quick to make."""
        with open(os.path.join(self.dir, "long.bin"), "wb") as f:
            f.truncate(2 << 30)
        return "long.bin"

    def test_prompt_takes_single_unechoed_keys(self):
        cursor_up, function_1 = b"\x1b[A", b"\x1bOP"
        cases = [
            # typed ahead, typed at the prompt, status, output file, answer shown
            (b"", [b"x", cursor_up, function_1, b"\x1b", b"5", b"n"], 7, b"old", b"N"),
            (b"", [b"Y"], 0, b"b line\r\nbnd bnother\r\n", b"Y"),
            (b"y", [], 0, b"b line\r\nbnd bnother\r\n", b"Y"),
        ]
        for type_ahead, keys, status, out, answer in cases:
            with self.subTest(type_ahead=type_ahead, keys=keys):
                self.write("out.txt", b"old")
                run = self.session(["t", "in.txt", "out.txt"], type_ahead)
                self.assertTrue(run.wait_for(PROMPT), run.output)
                if keys:
                    self.assertTrue(run.wait_unechoed(), run.output)
                for key in keys:
                    run.type(key)
                self.assertEqual(run.wait(), status, run.output)
                self.assertEqual(self.read("out.txt"), out)
                # Only the accepted letter shows, upper-cased; nothing typed is echoed.
                after = visible(run.output.split(PROMPT, 1)[1])
                self.assertTrue(after.startswith(answer + b"\r"), after)

    def test_many_waiting_keys_at_a_console(self):
        """The test of the suite that puts keys in the console's input buffer, run
        where there is a console: each one is seen by the next poll."""
        tests = os.path.join(os.path.dirname(PROGRAM), "zantrix_tests.exe")
        if not os.path.exists(tests):
            self.skipTest("no zantrix_tests.exe beside the program")
        name = "Win32PlatformTest.EveryWaitingKeyIsSeenByTheNextPoll"
        run = self.session(["--gtest_filter=" + name, "--gtest_color=no"], program=tests)
        status = run.wait()
        # wine's console moves the cursor over blanks rather than writing them.
        shown = visible(run.output).replace(b" ", b"")
        self.assertEqual(status, 0, shown[-2000:])
        self.assertIn(b"[OK]" + name.encode(), shown, shown[-2000:])

    def test_typed_name_outside_ascii(self):
        run = self.session(["t", "in.txt", "out.txt"])
        self.assertTrue(run.wait_for(PROMPT), run.output)
        run.type(b"r")
        self.assertTrue(run.wait_for(b"Enter new name:"), run.output)
        run.type("új.txt\r".encode())
        self.assertEqual(run.wait(), 0, run.output)
        self.assertEqual(self.read("új.txt"), b"b line\r\nbnd bnother\r\n")
        self.assertEqual(self.read("out.txt"), b"old")

    def test_ctrl_c_ends_with_130_and_gives_the_terminal_back(self):
        for where in ("prompt", "copy"):
            with self.subTest(where=where):
                if where == "prompt":
                    run = self.session(["t", "in.txt", "out.txt"])
                    self.assertTrue(run.wait_for(PROMPT), run.output)
                else:
                    run = self.session(["/b", "/o", "t", self.long_input(), "long.out"])
                    self.assertTrue(run.wait_for(b"* Processing: "), run.output)
                    # The progress line shows, and is to be taken off the screen.
                    self.assertTrue(run.wait_for(b"% read"), run.output)
                run.type(b"\x03")
                self.assertEqual(run.wait(), 130, run.output)
                self.assertEqual(run.settings_now(), run.before)
                # wine's console moves the cursor over blanks rather than writing them.
                shown = visible(run.output).replace(b" ", b"")
                if where == "prompt":
                    self.assertRegex(shown, rb"\]\r*\nzantrix:stoppedbyCtrl\+C\r*\n$")
                    self.assertEqual(self.read("out.txt"), b"old")
                else:
                    # The line takes the place of the progress line (blanked, so no
                    # line end comes between them; the terminal echoes the key) and
                    # says what the output holds, rounded down.
                    size = os.path.getsize(os.path.join(self.dir, "long.out"))
                    self.assertGreater(size, 10_000_000)
                    self.assertEqual(self.read("long.out")[-65536:], b"\x01" * 65536)
                    said = re.search(rb"%read,[0-9.]+[kM]B/s(\^C)?\r+"
                                     rb"zantrix:stoppedbyCtrl\+C;long\.outholdsthefirst(\d+)MB\r*\n$",
                                     shown)
                    self.assertIsNotNone(said, shown[-300:])
                    self.assertEqual(int(said.group(2)), size // 1_000_000)
                run.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
