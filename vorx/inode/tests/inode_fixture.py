"""A fresh home folder with an environment, an inode table and a transaction, and a
clean library journal, for the tests of vorx_inode."""
import shutil
import tempfile
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_inode
import vorx_itabm

# Counter names in the order quota_set takes and quota_get returns them.
COUNTERS = ('fscurrentq', 'fscurrentu', 'fstotalq', 'fstotalu', 'stcurrentq', 'stcurrentu',
            'sttotalq', 'sttotalu', 'filescurrent', 'filestotal')


class InodeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home)
        self.env = vorx_bdb.vorx_env(self.home)
        self.itab = vorx_itabm.pyITable()
        self.itab.itab_open(self.env, 'main')
        self.txn = vorx_bdb.vorx_txn(self.env)
        self.addCleanup(self.restore_vorx_error)
        ctl.reset()
        self.addCleanup(ctl.reset)

    def restore_vorx_error(self):
        vorx_inode.vorx_error = vorx.vorx_error

    def record_checks(self):
        """Puts a vorx_error in the module whose check passes every code, and answers
        the list of codes it is handed."""
        seen = []

        class Recorder(object):
            @staticmethod
            def check(rc):
                seen.append(rc)
        vorx_inode.vorx_error = Recorder
        return seen

    def inode(self, ino, init=True, setnode=None):
        """An open (and by default initialised) pyInode on ino."""
        node = vorx_inode.pyInode()
        node.inode_open(self.itab, setnode, ino)
        if init:
            node.inode_init(1, False)
        return node

    def assertRefused(self, exception, message, function, *args, **kwargs):
        with self.assertRaises(exception) as caught:
            function(*args, **kwargs)
        if message is not None:
            self.assertEqual(str(caught.exception), message)
        return caught.exception
