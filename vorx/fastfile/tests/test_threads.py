"""One pyFastFile shared by two threads: a read in flight while the other thread
closes the file or reads too answers a whole record of the file or a clean error,
never another record's bytes or freed memory. No call waits for a lock that its own
thread holds, or whose holder a forked child doesn't have."""
import textwrap
import threading
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_fastfile
from fastfile_fixture import FastFileTest
from lock_fixture import Caller, in_forked_child, run_interpreter

READ, WRITE = vorx_fastfile.OPEN_READ, vorx_fastfile.OPEN_WRITE
MiB = 1 << 20
# Records of a few MB, so a read spends a while in the library without the
# interpreter lock; record k holds SIZES[k] bytes of chr(k) and has the key k.
SIZES = [MiB, 3 * MiB, 2 * MiB, 3 * MiB, MiB, 2 * MiB]
DWSIZE = 3 * MiB + 512
# Rounds enough that each fault showed in every run before it was mended.
CLOSE_ROUNDS = 20
READER_ROUNDS = 6


class SharedReader(FastFileTest):
    def setUp(self):
        super(SharedReader, self).setUp()
        writer = self.fast_file(WRITE, 'records.ff', dwsize=DWSIZE)
        for key, size in enumerate(SIZES):
            writer.ffile_newblk(chr(key) * size, size, key)
        writer.close()

    def reader(self):
        return self.fast_file(READ, 'records.ff', dwsize=DWSIZE)

    def assertWholeRecords(self, records):
        for data, key, kind, at in records:
            self.assertTrue(0 <= key < len(SIZES), key)
            # Not assertEqual: a failure would print megabytes.
            self.assertTrue(data == chr(key) * SIZES[key],
                            'record %d: %d bytes, %d of them its own' %
                            (key, len(data), data.count(chr(key))))

    def read_until_stopped(self, reader, records, started, stop=None):
        """Reads records until the file is closed, its records end or stop is set;
        sets started once a read has come back."""
        while stop is None or not stop.is_set():
            try:
                records.append(reader.ffile_blobread())
            except ValueError as e:
                self.assertEqual(str(e), 'ffile_blobread() on a closed fast file')
                break
            except vorx.vorx_error as e:
                self.assertEqual(e.errno, vorx.VORX_ENOENT)
                break
            finally:
                started.set()

    def run_beside_a_reader(self, reader, action):
        """Runs action on this thread while another thread reads from reader: the
        records the reader got."""
        records, started, stop = [], threading.Event(), threading.Event()
        thread = threading.Thread(target=self.read_until_stopped,
                                  args=(reader, records, started, stop))
        thread.start()
        try:
            self.assertTrue(started.wait(60))
            action()
        finally:
            stop.set()
            thread.join()
        return records

    def test_a_close_waits_for_the_read_in_flight(self):
        for _ in range(CLOSE_ROUNDS):
            reader = self.reader()
            records = self.run_beside_a_reader(reader, reader.close)
            self.assertWholeRecords(records)
            self.assertRaises(ValueError, reader.ffile_blobread)

    def test_two_readers_each_get_whole_records(self):
        for _ in range(READER_ROUNDS):
            reader = self.reader()
            records = [[], []]
            started = threading.Event()
            threads = [threading.Thread(target=self.read_until_stopped,
                                        args=(reader, got, started)) for got in records]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertWholeRecords(records[0] + records[1])
            self.assertEqual(sorted(r[1] for r in records[0] + records[1]),
                             range(len(SIZES)))


class Locks(FastFileTest):
    def test_a_call_on_a_closed_file_lets_it_go_before_any_python_code_runs(self):
        # The closed-file error is found holding the file; the callback the collector
        # runs while it is made calls the same file.
        source = '''
            import vorx_fastfile
            from lock_fixture import callbacks_inside
            ffile = vorx_fastfile.pyFastFile(4096, vorx_fastfile.FF_NORMAL)
            ffile.close()
            print(callbacks_inside(ffile.ffile_flush, ffile.ffile_bpartsize))
            '''
        status, output = run_interpreter(textwrap.dedent(source))
        self.assertEqual((status, output),
                         (0, "['ValueError: ffile_bpartsize() on a closed fast file']\n"))

    def test_a_child_forked_during_a_call_uses_the_file(self):
        ffile = vorx_fastfile.pyFastFile(4096, vorx_fastfile.FF_NORMAL)
        sizes = ffile.ffile_bpartsize()
        ctl.pause_next('vorx_fastfile_bpartsize')
        caller = Caller(ffile.ffile_bpartsize)
        caller.start()
        try:
            self.assertTrue(ctl.wait_paused())
            child = in_forked_child(lambda: (ffile.ffile_bpartsize(), ffile.close(),
                                             ffile.close()))
        finally:
            ctl.resume()
        self.assertEqual(caller.outcome_within_bound(), sizes)
        self.assertEqual(child, repr((sizes, None, None)))


if __name__ == '__main__':
    unittest.main()
