"""pyDFile end to end on the stand-in library: entries of the data-file table
stored and read within transactions, bounded by the table size, in databases that
dfile_remove deletes."""
import unittest

import vorx
import vorx_bdb
import vorx_dfile
from dfile_fixture import DfileTest


class Entries(DfileTest):
    def test_entries_round_trip(self):
        d = self.dfile(nfiles=4)
        table = [(0, (1, 2, 3, 4, 5)), (3, (-2 ** 31, 2 ** 31 - 1, -2 ** 63, 2 ** 63 - 1, 0))]
        for dindex, values in table:
            self.assertIsNone(d.dfile_set(self.txn, dindex, *values))
        for dindex, values in table:
            self.assertEqual(d.dfile_get(self.txn, dindex), values)
        self.library_error(vorx.VORX_ENOENT, d.dfile_get, self.txn, 1)
        for dindex in (-1, 4):
            self.library_error(vorx.VORX_EINVAL, d.dfile_get, self.txn, dindex)
            self.library_error(vorx.VORX_EINVAL, d.dfile_set, self.txn, dindex, 1, 1, 1, 1, 1)

    def test_the_table_size_is_the_one_opened_with(self):
        self.library_error(vorx.VORX_EINVAL, self.dfile, 'dfile.db', 0)
        small, large = self.dfile(nfiles=2), self.dfile(nfiles=100)
        large.dfile_set(self.txn, 50, 1, 1, 1, 1, 1)
        self.library_error(vorx.VORX_EINVAL, small.dfile_get, self.txn, 50)
        self.assertEqual(large.dfile_get(self.txn, 50), (1, 1, 1, 1, 1))

    def test_transactions_decide_what_stays(self):
        d = self.dfile()
        d.dfile_set(self.txn, 1, 1, 1, 1, 1, 1)
        self.txn.commit()
        txn = vorx_bdb.vorx_txn(self.env)
        d.dfile_set(txn, 1, 2, 2, 2, 2, 2)
        other = vorx_bdb.vorx_txn(self.env)
        self.library_error(vorx.VORX_EBUSY, d.dfile_set, other, 1, 3, 3, 3, 3, 3)
        txn.abort()
        self.assertEqual(d.dfile_get(other, 1), (1, 1, 1, 1, 1))
        other.commit()

    def test_remove_deletes_the_table(self):
        d = self.dfile('gone.db')
        d.dfile_set(self.txn, 1, 1, 1, 1, 1, 1)
        d.dfile_close()
        vorx_dfile.dfile_remove(env=self.env, dbfile='gone.db')
        again = self.dfile('gone.db')
        self.library_error(vorx.VORX_ENOENT, again.dfile_get, self.txn, 1)


if __name__ == '__main__':
    unittest.main()
