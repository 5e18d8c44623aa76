"""tabrixd as a process: options, log, single instance and shutdown."""
import os
import socket
import subprocess
import unittest

from tabrix_server import Server, Starter, free_port, unique_name, wait_until

LINE_HEAD = r"\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] "


def can_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class OptionsTest(unittest.TestCase):
    def test_port_options(self):
        """Each argument list listens where the server's own getopt says."""
        port = free_port()
        cases = [
            (["-np%d" % port], port),
            (["-x", "-p", str(port)], port),
            (["-:", "-p", str(port)], port),
            (["-p", "abc"], 0),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                with Server(args=args) as server:
                    server.wait_listening()
                    self.assertIn("[INFO] Server listening on %d\n" % expected, server.log())
                    if expected:
                        self.assertTrue(can_connect(expected))

    def test_default_port_when_parsing_stops_early(self):
        """'5000 -p 6000' and a trailing '-p' leave the port at 4567 (which may be taken)."""
        for args in (["%d" % free_port(), "-p", "6000"], ["-p"]):
            with self.subTest(args=args):
                with Server(args=args) as server:
                    wait_until(lambda: "4567" in server.log() or server.proc.poll() is not None)
                    self.assertRegex(server.log(),
                                     r"Server listening on 4567\n|listen failed at port 4567 ")


class LogTest(unittest.TestCase):
    def test_debug_lines_only_with_stat_level(self):
        for level, debug in (("1", True), ("0", False), ("-1", False)):
            with self.subTest(level=level):
                with Server(args=["-p", str(free_port()), "-s", level]) as server:
                    server.wait_listening()
                    if debug:
                        server.wait_for_log("waiting for ")
                    log = server.log()
                    self.assertEqual("[DEBUG] Configurations loaded" in log, debug, log)
                    self.assertRegex(log, "(?m)^" + LINE_HEAD + r"\[INFO\] Server listening on \d+$")

    def test_unwritable_log_file_falls_back_to_stderr(self):
        port = free_port()
        with Server(args=["-p", str(port), "-d", "/nonexistent/dir/x.log"], log_to_file=False) as server:
            server.wait_listening()
            self.assertIn("Server listening on %d" % port, server.stderr())

    def test_error_lines_carry_stem_and_line(self):
        with Server(starter=False) as server:
            server.wait_for_log("CreateMutex failed")
            self.assertRegex(server.log(),
                             "(?m)^" + LINE_HEAD + r"\[ERROR\] bdbserver \d+ CreateMutex failed with error \d+$")


class SingleInstanceTest(unittest.TestCase):
    def test_second_server_with_same_lock_gives_up(self):
        with Server() as first:
            first.wait_listening()
            second = Server(lock_name=first.lock_name)
            try:
                self.assertEqual(second.wait_exit(timeout=30), 255)
                self.assertIn("Tabrix WaitForSingleObject failed with error code: ", second.stderr())
                self.assertNotIn("Server listening", second.log())
            finally:
                second.stop()

    def test_killed_server_does_not_block_the_next(self):
        first = Server()
        self.addCleanup(first.stop)
        first.wait_listening()
        second = first.kill_and_restart()
        self.addCleanup(second.stop)
        self.assertEqual(second.lock_name, first.lock_name)
        self.assertIsNone(second.proc.poll())


class ProcessSetupTest(unittest.TestCase):
    def test_open_file_limit_raised_to_hard_limit(self):
        with Server() as server:
            server.wait_listening()
            with open("/proc/%d/limits" % server.proc.pid) as f:
                line = next(l for l in f if l.startswith("Max open files"))
            soft, hard = line.split()[3:5]
            self.assertEqual(soft, hard)

    def test_closed_standard_descriptors(self):
        """With 0-2 closed, the server's own files never land on them."""
        port = free_port()
        starter = Starter()
        env = dict(os.environ, VANDREL_LOCKFILE=starter.name, TABRIX_LOCKFILE=unique_name("tabrix"))
        proc = subprocess.Popen(["sh", "-c", 'exec "$0" -p %d <&- >&- 2>&-' % port,
                                 os.environ["TABRIXD"]], env=env)
        try:
            wait_until(lambda: can_connect(port), what="listening with closed descriptors")
            fds = {fd: os.readlink("/proc/%d/fd/%d" % (proc.pid, fd)) for fd in (0, 1, 2)}
            self.assertEqual(set(fds.values()), {"/dev/null"})
        finally:
            starter.release()
            self.assertEqual(proc.wait(timeout=10), 0)
            starter.close()


class ShutdownTest(unittest.TestCase):
    def test_starter_released_or_abandoned_ends_server(self):
        for how in ("release", "abandon"):
            with self.subTest(how=how):
                with Server() as server:
                    server.wait_listening()
                    getattr(server.starter, how)()
                    self.assertEqual(server.wait_exit(), 0)
                    self.assertRegex(server.log(), "(?m)^" + LINE_HEAD + r"\[WARN\] Tabrix exiting$")

    def test_starter_released_before_start_still_ends_server(self):
        starter = Starter()
        starter.release()
        server = Server(env={"VANDREL_LOCKFILE": starter.name})
        try:
            self.assertEqual(server.wait_exit(), 0)
            self.assertIn("Tabrix exiting", server.log())
        finally:
            server.stop()
            starter.close()

    def test_missing_starter_mutex_keeps_serving(self):
        for env in ({}, {"VANDREL_LOCKFILE": unique_name("nobody")}):
            with self.subTest(env=env):
                server = Server(starter=False, env=env)
                try:
                    server.wait_for_log("CreateMutex failed with error ")
                    server.wait_listening()
                    self.assertIsNone(server.proc.poll())
                    self.assertTrue(can_connect(server.port))
                finally:
                    server.stop()

    def test_port_in_use_fails_listen(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            server = Server(args=["-p", str(port)])
            try:
                self.assertEqual(server.wait_exit(), 255)
                self.assertRegex(server.log(), r"\[CRIT\] bdbserver \d+ listen failed at port %d rc -1" % port)
                self.assertRegex(server.log(), r"\[ERROR\] bdbsocket \d+ bind failed sock \d+ error \d+")
            finally:
                server.stop()


if __name__ == "__main__":
    unittest.main()
