"""pySInfo end to end on the stand-in library: records stored, read, purged and
walked, within transactions, in databases that sinfo_remove deletes."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_sinfo
from sinfo_fixture import SinfoTest


class Records(SinfoTest):
    def test_records_round_trip(self):
        s = self.sinfo()
        table = [(1, (2, 3, 4, 5)), (-7, (2 ** 63 - 1, -2 ** 31, 2 ** 31 - 1, -2 ** 63)),
                 (2 ** 40, (0, 0, 0, 0))]
        for sino, values in table:
            self.assertIsNone(s.sinfo_set(self.txn, sino, *values))
        for sino, values in table:
            self.assertEqual(s.sinfo_get(self.txn, sino), values)
        s.sinfo_set(stime=9, sgen=8, method=7, ino=6, sino=1, txn=self.txn)
        self.assertEqual(s.sinfo_get(sino=1, txn=self.txn), (6, 7, 8, 9))
        self.assertIsNone(s.sinfo_purge(self.txn, 1))
        self.library_error(vorx.VORX_ENOENT, s.sinfo_get, self.txn, 1)
        self.library_error(vorx.VORX_ENOENT, s.sinfo_purge, self.txn, 1)

    def test_a_walk_goes_from_its_start_to_the_last_record(self):
        s = self.sinfo()
        for sino in (40, 10, 30, 20):
            s.sinfo_set(self.txn, sino, sino + 1, 1, 2, 3)
        cursor, sino, ino = s.sinfo_list(self.txn, 15)[:3]
        self.assertIsInstance(cursor, vorx_bdb.vorx_cursor)
        self.assertNotEqual(cursor.cursorp, 0)
        self.assertEqual((sino, ino), (20, 21))  # the sino the library left
        self.assertEqual(ctl.journal()[-1].args, 'sino=15')
        seen = []
        while True:
            try:
                seen.append(s.sinfo_next(cursor))
            except vorx.vorx_error as e:
                self.assertEqual(e.errno, vorx.VORX_ENOENT)
                break
        self.assertEqual(seen, [(30, 31, 1, 2, 3), (40, 41, 1, 2, 3)])
        cursors = ctl.live_cursors()
        self.assertIsNone(s.sinfo_end(cursor))
        self.assertEqual(ctl.live_cursors(), cursors - 1)
        self.library_error(vorx.VORX_EBADCURSOR, s.sinfo_end, cursor)  # ended once only
        self.assertNotEqual(cursor.cursorp, 0)  # end leaves the object as it was

    def test_a_walk_belongs_to_its_object_and_transaction(self):
        s, other = self.sinfo(), self.sinfo()
        s.sinfo_set(self.txn, 1, 1, 1, 1, 1)
        s.sinfo_set(self.txn, 2, 1, 1, 1, 1)
        cursor = s.sinfo_list(self.txn, 0)[0]
        self.library_error(vorx.VORX_EBADCURSOR, other.sinfo_next, cursor)
        self.txn.commit()
        self.library_error(vorx.VORX_EBADTXN, s.sinfo_next, cursor)
        s.sinfo_end(cursor)

    def test_transactions_decide_what_stays(self):
        s = self.sinfo()
        s.sinfo_set(self.txn, 1, 1, 1, 1, 1)
        self.txn.commit()
        txn = vorx_bdb.vorx_txn(self.env)
        s.sinfo_purge(txn, 1)
        s.sinfo_set(txn, 2, 2, 2, 2, 2)
        other = vorx_bdb.vorx_txn(self.env)
        self.library_error(vorx.VORX_EBUSY, s.sinfo_set, other, 2, 0, 0, 0, 0)
        txn.abort()
        self.assertEqual(s.sinfo_get(other, 1), (1, 1, 1, 1))
        self.library_error(vorx.VORX_ENOENT, s.sinfo_get, other, 2)
        other.abort()

    def test_databases_are_shared_by_name_and_removed_by_name(self):
        first, second = self.sinfo('shared.db'), self.sinfo('shared.db')
        first.sinfo_set(self.txn, 3, 4, 5, 6, 7)
        self.assertEqual(second.sinfo_get(self.txn, 3), (4, 5, 6, 7))
        self.library_error(vorx.VORX_ENOENT, self.sinfo('other.db').sinfo_get, self.txn, 3)
        self.txn.commit()
        first.sinfo_close()
        second.sinfo_close()
        vorx_sinfo.sinfo_remove(self.env, 'shared.db')
        again = vorx_sinfo.pySInfo()
        self.library_error(vorx.VORX_ENOENT, again.sinfo_open, self.env, 'shared.db', False)
        again.sinfo_open(self.env, 'shared.db', True)
        self.library_error(vorx.VORX_ENOENT, again.sinfo_get, vorx_bdb.vorx_txn(self.env), 3)

    def test_a_closed_object_is_refused_by_the_library(self):
        s = self.sinfo()
        s.sinfo_close()
        self.library_error(vorx.VORX_EBADBLOCK, s.sinfo_get, self.txn, 1)


if __name__ == '__main__':
    unittest.main()
