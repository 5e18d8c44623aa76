"""Runs tabrixd as the product does, for end-to-end tests.

The binaries come from the environment CTest sets: TABRIXD and MUTEXHOLD.
"""
import atexit
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import uuid

TABRIXD = os.environ.get("TABRIXD", "tabrixd")
MUTEXHOLD = os.environ.get("MUTEXHOLD", "mutexhold")
MEMORY_DIR = "/dev/shm"


# Each server's folder (log, data) lives until the test process ends, so a test can still
# read a stopped server's log; TABRIX_KEEP_TEST_DIRS=1 keeps them for a post-mortem.
_scratch_dirs = []
# A server ends without closing its mutexes, so their shared-memory objects stay behind
# (harmlessly: the next create of a name starts it afresh). The unique names of tests are
# never used again, so their objects are removed when the test process ends.
_mutex_names = []


@atexit.register
def _remove_scratch():
    for name in _mutex_names:
        try:
            os.unlink("/dev/shm/tabrix-mutex." + name.replace("\\", "%5c"))
        except OSError:
            pass
    if os.environ.get("TABRIX_KEEP_TEST_DIRS"):
        return
    for path in _scratch_dirs:
        shutil.rmtree(path, ignore_errors=True)


def unique_name(kind):
    name = "Local\\%s-%s" % (kind, uuid.uuid4().hex)
    _mutex_names.append(name)
    return name


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout=60.0, what="condition"):
    """Polls condition() until it is true; raises after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Starter:
    """The starting process's mutex, held by a mutexhold process."""

    def __init__(self, name=None):
        self.name = name or unique_name("vandrel")
        self.proc = subprocess.Popen([MUTEXHOLD, self.name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "held":
            raise AssertionError("mutexhold did not take %s: %r" % (self.name, line))

    def release(self):
        """Releases the mutex; the handle stays open, so the name lives on."""
        self.proc.stdin.write("release\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "released"

    def abandon(self):
        self.proc.kill()
        self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        for pipe in (self.proc.stdin, self.proc.stdout):
            if not pipe.closed:
                pipe.close()


class Server:
    """One tabrixd process with its own mutex names, log file and port."""

    def __init__(self, args=None, port=None, starter=True, lock_name=None, env=None,
                 log_to_file=True, extra_args=()):
        self.port = port if port is not None else free_port()
        self.dir = tempfile.mkdtemp(prefix="tabrix-test-")
        _scratch_dirs.append(self.dir)
        self.log_path = os.path.join(self.dir, "tabrixd.log") if log_to_file else None
        self.lock_name = lock_name or unique_name("tabrix")
        self.starter = Starter() if starter else None
        full_env = dict(os.environ)
        full_env["TABRIX_LOCKFILE"] = self.lock_name
        full_env.pop("VANDREL_LOCKFILE", None)
        if self.starter:
            full_env["VANDREL_LOCKFILE"] = self.starter.name
        full_env.update(env or {})
        if args is None:
            args = ["-p", str(self.port)] + list(extra_args)
        if self.log_path:  # first, since parsing stops at the first word that is no option
            args = ["-d", self.log_path] + list(args)
        self.stderr_path = os.path.join(self.dir, "stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([TABRIXD] + list(args), env=full_env, cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr)

    def log(self):
        path = self.log_path or self.stderr_path
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_for_log(self, text, timeout=60.0):
        def seen():
            if text in self.log():
                return True
            if self.proc.poll() is not None and text not in self.log():
                raise AssertionError("tabrixd exited (%s) before logging %r; log:\n%s"
                                     % (self.proc.returncode, text, self.log()))
            return False
        wait_until(seen, timeout, repr(text))

    def watches_starter(self):
        """Whether the server has the starter's mutex open (mapped into its memory)."""
        unique = self.starter.name.rsplit("-", 1)[-1]
        try:
            with open("/proc/%d/maps" % self.proc.pid) as f:
                return unique in f.read()
        except OSError:
            return False

    def wait_listening(self):
        """Waits for the listening line and, with a starter, until the server watches it:
        a starter that dies before that takes its mutex's name with it."""
        self.wait_for_log("Server listening on ")
        if self.starter:
            wait_until(self.watches_starter, what="the server to open the starter's mutex")

    def client(self, timeout=60.0):
        """A new connection to the server (tabrix_client.Client)."""
        from tabrix_client import Client
        return Client(self.port, timeout)

    def thread_count(self):
        """The number of threads the server process runs now."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        raise AssertionError("no thread count for pid %d" % self.proc.pid)

    def kill(self):
        """Kills the server as a crash would and waits until its mutex handles are gone.

        Linux drops a killed process's file locks, which tell whether a mutex name is still
        held, a few milliseconds after the process is reaped; a server started on the same
        lock name within that window finds the name held and its mutex abandoned."""
        lock_object = "/dev/shm/tabrix-mutex." + self.lock_name.replace("\\", "%5c")
        try:
            inode = os.stat(lock_object).st_ino
        except OSError:
            inode = None
        self.proc.kill()
        self.proc.wait()

        def released():
            with open("/proc/locks") as f:
                return not any(":%d " % inode in line for line in f)
        if inode is not None:
            wait_until(released, what="the killed server's mutex handle to close")

    def kill_and_restart(self):
        """Kills the server as a crash would (kill) and starts another on the same lock name,
        as the product does after a crash; returns it listening. The caller stops both."""
        self.kill()
        self.stop()
        restarted = Server(lock_name=self.lock_name)
        try:
            restarted.wait_listening()
        except BaseException:
            restarted.stop()
            raise
        return restarted

    def wait_exit(self, timeout=30.0):
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            self._stderr.close()

    def stop(self):
        """Ends the server as the product does: the starter releases its mutex."""
        if self.proc.poll() is None and self.starter:
            self.starter.release()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self._stderr.close()
        if self.starter:
            self.starter.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ServedTablesTestCase(unittest.TestCase):
    """A server, a connection to it and an environment directory for the whole class.

    With DATA_IN_MEMORY the directory lies on a memory file system where there is one: a
    table's first Scan creates its 256 item files, each synced to disk, which costs seconds
    on a disk."""

    DATA_IN_MEMORY = False

    @classmethod
    def setUpClass(cls):
        memory = cls.DATA_IN_MEMORY and os.path.isdir(MEMORY_DIR)
        cls.data = tempfile.mkdtemp(prefix="tabrix-data-", dir=MEMORY_DIR if memory else None)
        cls.server = Server()
        cls.server.wait_listening()
        cls.client = cls.server.client()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.stop()
        shutil.rmtree(cls.data, ignore_errors=True)

    def table(self, stem="orders"):
        return self.data + "|" + stem

    def call(self, operation, body):
        """The reply to one table operation named without its prefix ("PutItem", ...)."""
        return self.client.call(operation, body)
