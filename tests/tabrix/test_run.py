"""./run in a terminal: Ctrl-C ends tabrixd through the starter's released mutex.

./run builds, then runs scripts/serve; the script runs here on the build under test
(BUILD_DIR), in a pseudo-terminal of its own, so that ^C reaches it as the terminal's
interrupt does: a SIGINT to every process of the foreground group.
"""
import os
import pty
import select
import shutil
import signal
import tempfile
import time
import unittest

from tabrix_client import UNKNOWN_OP, Client
from tabrix_server import free_port, unique_name, wait_until

SERVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "serve")
READY = b"is ready; Ctrl-C ends it"


class Terminal:
    """A program running in a pseudo-terminal; its output is collected as it is read."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                # A terminal's shell hands on default dispositions; Python ignores SIGPIPE.
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.output = b""
        self.closed = False
        self.status = None

    def _read(self, timeout):
        """Reads what the terminal shows within timeout seconds; False once it is closed."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                data = os.read(self.fd, 4096)
            except OSError:  # EIO: every process holding the terminal has ended
                data = b""
            if not data:
                self.closed = True
                os.close(self.fd)
                return False
            self.output += data
        return True

    def read_until(self, text, timeout=60.0):
        deadline = time.monotonic() + timeout
        while text not in self.output:
            if not self._read(0.1):
                raise AssertionError("terminal closed before %r; it showed:\n%s" % (text, self.shown()))
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; the terminal showed:\n%s" % (text, self.shown()))

    def interrupt(self):
        os.write(self.fd, b"\x03")

    def wait_exit(self, timeout=60.0):
        """The program's exit code, once every process holding the terminal has ended."""
        deadline = time.monotonic() + timeout
        while self._read(0.1):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; the terminal showed:\n%s" % self.shown())
        wait_until(self._reaped, what="the program's exit")
        return self.status

    def _reaped(self):
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == self.pid:
            self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def kill(self):
        """Ends whatever still runs in the terminal: the program leads its process group."""
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        while self._read(1.0):
            pass
        if self.status is None:
            wait_until(self._reaped, what="the killed program's exit")

    def shown(self):
        return self.output.decode("latin-1")


class CtrlCTest(unittest.TestCase):
    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tabrix-run-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.log_path = os.path.join(self.dir, "tabrixd.log")
        self.port = free_port()
        env = dict(os.environ, VANDREL_LOCKFILE=unique_name("vandrel"),
                   TABRIX_LOCKFILE=unique_name("tabrix"))
        terminal = Terminal([SERVE, "-p", str(self.port), "-d", self.log_path], env)
        self.addCleanup(terminal.kill)
        return terminal

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def listening(self):
        return os.path.exists(self.log_path) and "Server listening on " in self.log()

    def test_ctrl_c_releases_the_starters_mutex_and_the_server_ends(self):
        def long_after_ready(terminal):
            terminal.read_until(READY)
            with Client(self.port) as client:
                self.assertIn("__rc", client.request(UNKNOWN_OP))

        def as_ready_is_said(terminal):
            terminal.read_until(READY)

        def as_the_server_listens(terminal):
            # Before its watch has opened the starter's mutex.
            wait_until(self.listening, what="the listening line")

        for when in (long_after_ready, as_ready_is_said, as_the_server_listens):
            with self.subTest(when=when.__name__):
                terminal = self.start()
                when(terminal)
                terminal.interrupt()
                self.assertEqual(terminal.wait_exit(), 0, terminal.shown())
                self.assertIn("Tabrix exiting", self.log())
                self.assertIn("starter's mutex released", terminal.shown())
                self.assertNotIn("Broken pipe", terminal.shown())


if __name__ == "__main__":
    unittest.main()
