"""UpdateTable's maintenance commands over the wire: log flush, hot backup, log shipping, stop;
and what the server does when an environment's files go away under it."""
import glob
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from table_model import bucket
from tabrix_client import INTERNAL_ERROR, OK as SERVED, ConnectionClosed, item_key, status
from tabrix_server import Server, wait_until

OK = {"__rc": 200, "__rcstr": "OK", "TableDescription": {"TableStatus": "ACTIVE"}}
REFUSED = dict(OK, __rc=400, __rcstr="Bad Request", __type="ConditionalCheckFailedException",
               message="The conditional request failed.")
NOT_DONE = dict(OK, __rc=400, __rcstr="Bad Request", __type="InternalServerError",
                message="The server encountered an internal error.")
MARKER = "BackupInProgress.tmp"
KEY_SCHEMA = {"HashKeyElement": {"AttributeName": "id", "AttributeType": "S"},
              "RangeKeyElement": {"AttributeName": "at", "AttributeType": "S"}}


def run_tool(*args):
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


class MaintenanceTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.work = tempfile.mkdtemp(prefix="tabrix-backup-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.env_dir = os.path.join(self.work, "env")
        os.mkdir(self.env_dir)
        self.table = self.env_dir + "|orders"
        self.server.wait_listening()
        self.client = self.server.client()
        self.addCleanup(self.client.close)

    def target(self, name, marker=True):
        path = os.path.join(self.work, name)
        os.mkdir(path)
        if marker:
            open(os.path.join(path, MARKER), "w").close()
        return path

    def create_with_items(self):
        """The table with the items "item-0" to "item-4"."""
        created = self.client.call("CreateTable", {"TableName": self.table, "KeySchema": KEY_SCHEMA})
        self.assertEqual(created["__rc"], 200, created)
        for n in range(5):
            self.put(n)

    def put(self, n):
        reply = self.client.call("PutItem", {"TableName": self.table, "Item": {
            "id": {"S": "item-%d" % n}, "at": {"S": "a"}, "v": {"N": str(n)}}})
        self.assertEqual(reply["__rc"], 200, reply)

    def get(self, table, hash_key):
        return self.client.call("GetItem", {"TableName": table, "Key": item_key(hash_key, "a")})

    def put_status(self, n):
        return status(self.client.call("PutItem", {"TableName": self.table, "Item": {
            "id": {"S": "item-%d" % n}, "at": {"S": "a"}}}))

    def fresh_key(self):
        """A hash key whose item file no request has opened (put uses "item-0" to "item-4")."""
        used = {bucket(b"item-%d" % n) for n in range(5)}
        return next(k for k in ("fresh-%d" % n for n in range(100)) if bucket(k.encode()) not in used)

    def other_env(self):
        """Another environment with one item, and whether it serves it (as it must throughout).

        Returns once both environments made their first checkpoint, which runs as they open:
        the checkpointer of a panicked environment would remove it too."""
        table = self.target("other", marker=False) + "|t"
        self.assertEqual(self.client.call("CreateTable", {"TableName": table, "KeySchema": KEY_SCHEMA})["__rc"], 200)
        self.assertEqual(self.client.call("PutItem", {"TableName": table, "Item": {
            "id": {"S": "b"}, "at": {"S": "a"}}})["__rc"], 200)
        wait_until(lambda: self.server.log().count("[INFO] Done txn_checkpoint") >= 2, what="the first checkpoints")
        return lambda: self.get(table, "b") == {"Item": {}, "__rc": 200, "__rcstr": "OK"}

    def test_a_panicked_environment_answers_errors_and_opens_again_with_recovery(self):
        self.create_with_items()
        other_serves = self.other_env()
        # Its log files gone, the backup makes Berkeley DB panic the environment.
        aside = os.path.join(self.work, "logs-aside")
        os.mkdir(aside)
        for path in glob.glob(os.path.join(self.env_dir, "log.*")):
            shutil.move(path, aside)
        self.assertEqual(self.client.update_table(self.table, {"DbBackup": self.target("target")}), OK)
        self.server.wait_for_log("Dbenv backup failed rc -30973")

        # A database it can no longer make: an error, and the environment is closed.
        self.assertEqual(status(self.get(self.table, self.fresh_key())), INTERNAL_ERROR)
        self.server.wait_for_log("[CRIT] bdb ")
        self.server.wait_for_log(" Environment %s panicked (DB_RUNRECOVERY): closed, its next request "
                                 "opens it with recovery" % os.path.realpath(self.env_dir))
        self.assertIsNone(self.server.proc.poll())
        self.assertTrue(other_serves())
        # Its log files back, the next request opens it again and recovery keeps every item.
        for path in glob.glob(os.path.join(aside, "log.*")):
            shutil.move(path, self.env_dir)
        for n in range(5):
            self.assertEqual(self.get(self.table, "item-%d" % n)["Item"], {"v": {"N": str(n)}})
        self.assertTrue(other_serves())
        self.server.stop()
        for name in ["orders"] + [n for n in os.listdir(self.env_dir) if n.startswith("orders_")]:
            rc, errors = run_tool("db5.3_verify", "-h", self.env_dir, name)
            self.assertEqual(rc, 0, name + errors)

    def test_a_panic_among_requests_waiting_on_a_lock_wedges_nothing(self):
        """Berkeley DB wakes no request waiting on one of its locks when the environment
        panics: the environment leaves without waiting for them, each costs only its own
        connection, and the rest of the pool and of the -m slots serves the other
        environments and the reopened one."""
        server = Server(extra_args=("-w", "4", "-m", "8"))
        self.addCleanup(server.stop)
        self.addCleanup(server.kill)  # first: requests stuck inside hold up an orderly end
        server.wait_listening()
        client = server.client(timeout=10)
        self.addCleanup(client.close)
        created = client.call("CreateTable", {"TableName": self.table, "KeySchema": KEY_SCHEMA})
        self.assertEqual(created["__rc"], 200, created)
        other = self.target("other", marker=False) + "|t"
        self.assertEqual(client.call("CreateTable", {"TableName": other, "KeySchema": KEY_SCHEMA})["__rc"], 200)
        self.assertEqual(client.call("PutItem", {"TableName": other, "Item": {
            "id": {"S": "b"}, "at": {"S": "a"}}})["__rc"], 200)
        server.wait_for_log("[INFO] Done txn_checkpoint")
        counter = {"TableName": self.table, "Key": item_key("counter", "a"),
                   "AttributeUpdates": {"n": {"Action": "ADD", "Value": {"N": "1"}}}}
        stop = threading.Event()
        added = []

        def add_on_and_on():
            # A request stuck inside the panicked environment never answers: its
            # connection gives up and ends.
            with server.client(timeout=5) as connection:
                try:
                    while not stop.is_set():
                        if connection.call("UpdateItem", counter)["__rc"] == 200:
                            added.append(1)
                except (OSError, ConnectionClosed):
                    pass
        adders = [threading.Thread(target=add_on_and_on, daemon=True) for _ in range(16)]
        for adder in adders:
            adder.start()
        self.addCleanup(stop.set)
        wait_until(lambda: len(added) > 200, what="the adders to wait on each other")

        away = self.env_dir + ".away"
        os.rename(self.env_dir, away)
        fresh = client.call("GetItem", {"TableName": self.table, "Key": item_key(self.fresh_key(), "a")})
        os.rename(away, self.env_dir)
        self.assertEqual(status(fresh), INTERNAL_ERROR)
        server.wait_for_log(" panicked (DB_RUNRECOVERY): closed")
        for _ in range(40):
            self.assertEqual(client.call("GetItem", {"TableName": other, "Key": item_key("b", "a")}),
                             {"Item": {}, "__rc": 200, "__rcstr": "OK"})
        # Opened again with recovery, the environment serves the adders still going.
        done = len(added)
        wait_until(lambda: len(added) > done + 100, what="the reopened environment to serve")
        counted = client.call("GetItem", {"TableName": self.table, "Key": item_key("counter", "a")})
        self.assertEqual(status(counted), SERVED)
        self.assertIsNone(server.proc.poll())

    def test_a_vanished_home_answers_errors_and_stays_gone(self):
        self.create_with_items()
        other_serves = self.other_env()
        away = self.env_dir + ".away"
        os.rename(self.env_dir, away)
        for _ in range(3):
            self.assertEqual(status(self.get(self.table, self.fresh_key())), INTERNAL_ERROR)
            self.assertFalse(os.path.exists(self.env_dir))
            self.assertTrue(other_serves())
        self.assertEqual(self.put_status(5), INTERNAL_ERROR)
        self.assertFalse(os.path.exists(self.env_dir))
        # Back in place, it is opened again with recovery, every item there.
        os.rename(away, self.env_dir)
        for n in range(5):
            self.assertEqual(self.get(self.table, "item-%d" % n)["Item"], {"v": {"N": str(n)}})

    def test_no_environment_opens_where_a_running_backup_writes(self):
        self.create_with_items()
        target = self.target("target")
        log_dir = os.path.join(target, "__log__")
        os.mkdir(log_dir)
        self.assertEqual(self.client.update_table(self.table, {"DbBackup": target}), OK)
        wait_until(lambda: not os.path.exists(os.path.join(target, MARKER)), what="the marker to go")
        # Logs are shipped from now on: neither the target nor its __log__ opens.
        for home in (target, log_dir):
            created = self.client.call("CreateTable", {"TableName": home + "|u", "KeySchema": KEY_SCHEMA})
            self.assertEqual(status(created), INTERNAL_ERROR, home)
            put = self.client.call("PutItem", {"TableName": home + "|u", "Item": {
                "id": {"S": "x"}, "at": {"S": "a"}}})
            self.assertEqual(status(put), INTERNAL_ERROR, home)
            self.server.wait_for_log("env path %s refused: a hot backup writes there" % os.path.realpath(home))
        self.assertFalse(os.path.exists(os.path.join(target, "u")))
        self.assertTrue(all(name.startswith("log.") for name in os.listdir(log_dir)), os.listdir(log_dir))
        # The copy is the environment's: recovery runs on it and its files verify.
        restore = os.path.join(self.work, "restore")
        shutil.copytree(target, restore, ignore=shutil.ignore_patterns("__log__"))
        rc, errors = run_tool("db5.3_recover", "-c", "-h", restore)
        self.assertEqual(rc, 0, errors)
        for name in ["orders"] + [n for n in os.listdir(restore) if n.startswith("orders_")]:
            rc, errors = run_tool("db5.3_verify", "-h", restore, name)
            self.assertEqual(rc, 0, name + errors)
        # Once the backup ended, the folder is a folder like any other.
        self.assertEqual(self.client.update_table(self.table, {"StopDbBackup": 1}), OK)

        def opened():
            reply = self.client.call("CreateTable", {"TableName": target + "|u", "KeySchema": KEY_SCHEMA})
            self.assertIn(status(reply), (SERVED, INTERNAL_ERROR))
            return reply["__rc"] == 200
        wait_until(opened, what="the target to open once the backup ended")

    def test_backup_commands_and_what_they_leave_in_the_target(self):
        created = self.client.call("CreateTable", {"TableName": self.table, "KeySchema": KEY_SCHEMA})
        self.assertEqual(created["__rc"], 200, created)
        for n in range(5):
            self.put(n)
        self.assertEqual(self.client.update_table(self.table, {"FlushDB": 1}), OK)
        self.assertEqual(self.client.update_table(self.table, {"ReadCapacityUnits": 5}), OK)

        target = self.target("target")
        self.assertEqual(self.client.update_table(self.table, {"DbBackup": target}), OK)
        # The marker goes once the backup is whole; shipping follows.
        wait_until(lambda: not os.path.exists(os.path.join(target, MARKER)), what="the marker to go")
        self.server.wait_for_log("Done BDBHotBackupThread.log_archive")
        ship_only = self.target("ship-only", marker=False)
        self.assertEqual(self.client.update_table(self.table, {"UpdateDbBackup": ship_only}), REFUSED)
        self.server.wait_for_log("[WARN] thread is already running for target " + ship_only)
        # Another open environment, ready as a target would be: its files would be replaced.
        other_env = self.target("other-env")
        other = self.client.call("CreateTable", {"TableName": other_env + "|t", "KeySchema": KEY_SCHEMA})
        self.assertEqual(other["__rc"], 200, other)
        for refused in ("", self.env_dir, other_env):
            with self.subTest(target=refused):
                self.assertEqual(self.client.update_table(self.table, {"DbBackup": refused}), NOT_DONE)
        self.assertEqual(self.client.update_table(self.table, {"StopDbBackup": 1}), OK)
        self.server.wait_for_log("[INFO] Disabling Database Backup")
        self.assertEqual(self.client.update_table(self.table, {"StopDbBackup": 1}), OK)

        # The copy restores: catastrophic recovery runs on it and the files verify.
        names = os.listdir(target)
        self.assertIn("orders", names)
        self.assertTrue(any(name.startswith("log.") for name in names), names)
        self.assertTrue(all(not os.path.isdir(os.path.join(target, n)) or n == "__log__" for n in names), names)
        restore = os.path.join(self.work, "restore")
        shutil.copytree(target, restore, ignore=shutil.ignore_patterns("__log__"))
        rc, errors = run_tool("db5.3_recover", "-c", "-h", restore)
        self.assertEqual(rc, 0, errors)
        for name in os.listdir(restore):
            if name == "orders" or name.startswith("orders_"):
                rc, errors = run_tool("db5.3_verify", "-h", restore, name)
                self.assertEqual(rc, 0, name + errors)
        errors = [line for line in self.server.log().splitlines() if "[ERROR]" in line]
        self.assertEqual(len(errors), 6, errors)  # the three refused targets and their replies
        self.assertTrue(all("backup target refused" in line or "composeReply Error 2" in line
                            for line in errors), errors)

    def test_a_backup_without_its_marker_is_disabled(self):
        target = self.target("target", marker=False)
        self.assertEqual(self.client.update_table(self.table, {"DbBackup": target}), OK)
        self.server.wait_for_log("Failed to del temp file from " + target)
        self.server.wait_for_log("[INFO] Disabling Database Backup")
        self.assertFalse(os.path.exists(os.path.join(target, "__log__")))
        # A new start is accepted once the ended run is gone (refused, and nothing changed,
        # while it is still on its way out).
        open(os.path.join(target, MARKER), "w").close()

        def started():
            reply = self.client.update_table(self.table, {"DbBackup": target})
            self.assertIn(reply, (OK, REFUSED))
            return reply == OK
        wait_until(started, what="a new backup to be accepted")
        wait_until(lambda: not os.path.exists(os.path.join(target, MARKER)), what="the marker to go")

    def test_the_server_ends_cleanly_with_backups_ended_and_running(self):
        target = self.target("ended", marker=False)
        self.assertEqual(self.client.update_table(self.table, {"DbBackup": target}), OK)
        self.server.wait_for_log("[INFO] Disabling Database Backup")
        shipping_env = self.target("shipping-env", marker=False)
        shipping = self.target("shipping", marker=False)
        self.assertEqual(self.client.update_table(shipping_env + "|t", {"UpdateDbBackup": shipping}), OK)
        self.server.wait_for_log("Done BDBHotBackupThread.log_archive")
        # Both backup threads are joined on the way out, and the ending is not held up.
        self.server.starter.release()
        self.assertEqual(self.server.wait_exit(), 0)
        self.assertIn("[WARN] Tabrix exiting", self.server.log())


if __name__ == "__main__":
    unittest.main()
