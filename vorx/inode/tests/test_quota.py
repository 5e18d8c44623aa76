"""pyInode's inode and quota methods end to end on the stand-in library: open,
init, chk, quota_set, quota_get, quota_update and inode_setquota."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_inode
from inode_fixture import COUNTERS, InodeTest


class OpenAndClose(InodeTest):
    def test_close_calls_the_library_once_per_open(self):
        node = vorx_inode.pyInode()
        self.assertIsNone(node.inode_close())
        self.assertIsNone(node.inode_open(self.itab, None, 5))
        self.assertIsNone(node.inode_close())
        self.assertIsNone(node.inode_close())
        self.assertEqual(ctl.functions(), ['vorx_inode_open', 'vorx_inode_close'])
        self.assertRefused(vorx.vorx_error, None, node.inode_chk)  # the record is closed

    def test_open_takes_keywords_and_a_set_node(self):
        setnode = self.inode(1)
        node = vorx_inode.pyInode()
        node.inode_open(ino=2, setnode=setnode, itab=self.itab)
        self.assertEqual(ctl.journal()[-1].args, 'setnode=rec ino=2')

    def test_inode_zero_is_refused_and_leaves_nothing_to_close(self):
        node = vorx_inode.pyInode()
        self.library_error(vorx.VORX_EINVAL, node.inode_open, self.itab, None, 0)
        ctl.reset()
        node.inode_close()
        self.assertEqual(ctl.journal(), [])


class InitAndCheck(InodeTest):
    def test_misc_chooses_the_library_call(self):
        node = self.inode(5, init=False)
        table = [(None, 'vorx_inode_init'), (0, 'vorx_inode_init'), (False, 'vorx_inode_init'),
                 ('', 'vorx_inode_init'), (1, 'vorx_misc_inode_init'),
                 (True, 'vorx_misc_inode_init'), ('x', 'vorx_misc_inode_init'),
                 ([0], 'vorx_misc_inode_init')]
        for misc, function in table:
            ctl.reset()
            self.assertIsNone(node.inode_init(3, misc))
            self.assertEqual(ctl.journal(), [ctl.Call(function, ctl.LOCK_NOT_HELD, 'ver=3')])
        node.inode_init(misc=False, ver=4)

    def test_chk_judges_the_record(self):
        node = self.inode(5, init=False)
        self.library_error(vorx.VORX_ENOTINIT, node.inode_chk)
        node.inode_init(0, False)
        self.assertIsNone(node.inode_chk())
        node.quota_set(self.txn, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0)
        self.library_error(vorx.VORX_ECORRUPT, node.inode_chk)
        self.txn.abort()
        self.assertIsNone(node.inode_chk())


class Quotas(InodeTest):
    def test_counters_round_trip(self):
        node = self.inode(7)
        table = [
            tuple(range(10)),
            (2 ** 63 - 1, -2 ** 63, 0, -1, 1, 2 ** 32, -2 ** 32, 2 ** 31, -2 ** 31 - 1, 42),
            (0,) * 10,
        ]
        for values in table:
            self.assertIsNone(node.quota_set(self.txn, *values))
            result = node.quota_get(self.txn)
            self.assertEqual(result, values)
            self.assertEqual(set(map(type, result)), {long})
        node.quota_set(self.txn, **dict(zip(COUNTERS, range(100, 110))))
        self.assertEqual(node.quota_get(self.txn), tuple(range(100, 110)))

    def test_update_adds_to_the_usage_and_the_set_node(self):
        setnode = self.inode(1)
        node = self.inode(2, setnode=setnode)
        node.quota_set(self.txn, 0, 10, 0, 20, 0, 30, 0, 40, 5, 6)
        self.assertIsNone(node.quota_update(self.txn, 1, 2, 3, 4, 5, 6))
        self.assertEqual(node.quota_get(self.txn), (0, 11, 0, 22, 0, 33, 0, 44, 10, 12))
        node.quota_update(txn=self.txn, fscurrentd=-11, fstotald=0, stcurrentd=0, sttotald=0,
                          filescurrent=-10, filestotal=0)
        self.assertEqual(node.quota_get(self.txn), (0, 0, 0, 22, 0, 33, 0, 44, 0, 12))
        self.assertEqual(setnode.quota_get(self.txn), (0, -10, 0, 2, 0, 3, 0, 4, -5, 6))

    def test_setquota_limits_updates(self):
        node = self.inode(3)
        self.assertIsNone(node.inode_setquota(100, 200, 300, 400))
        self.assertEqual(node.quota_get(self.txn)[::2], (100, 200, 300, 400, 0))
        node.inode_setquota(stcurrentq=3, sttotalq=4, fscurrentq=1, fstotalq=2)
        self.assertEqual(node.quota_get(self.txn)[::2], (1, 2, 3, 4, 0))
        node.quota_update(self.txn, 1, 0, 0, 0, 0, 0)
        self.library_error(vorx.VORX_EDQUOT, node.quota_update, self.txn, 1, 0, 0, 0, 0, 0)
        self.assertEqual(node.quota_get(self.txn)[1], 1)

    def test_transactions_decide_what_stays(self):
        node = self.inode(4)
        start = (0, 1, 0, 3, 0, 5, 0, 7, 8, 9)  # no quotas
        node.quota_set(self.txn, *start)
        self.txn.commit()
        txn = vorx_bdb.vorx_txn(self.env)
        node.quota_update(txn, 5, 5, 5, 5, 5, 5)
        txn.abort()
        txn = vorx_bdb.vorx_txn(self.env)
        self.assertEqual(node.quota_get(txn), start)
        other = vorx_bdb.vorx_txn(self.env)
        node.quota_update(txn, 1, 0, 0, 0, 0, 0)
        self.library_error(vorx.VORX_EBUSY, node.quota_update, other, 1, 0, 0, 0, 0, 0)
        txn.commit()
        other.abort()
        self.assertRefused(vorx.vorx_error, None, node.quota_get, txn)  # ended

    def test_records_are_shared_and_kept(self):
        first = self.inode(8)
        first.quota_set(self.txn, *range(10, 20))
        self.txn.commit()
        del first
        env = vorx_bdb.vorx_env(self.home)
        import vorx_itabm
        itab = vorx_itabm.pyITable()
        itab.itab_open(env, 'main')
        again = vorx_inode.pyInode()
        again.inode_open(itab, None, 8)
        again.inode_chk()
        self.assertEqual(again.quota_get(vorx_bdb.vorx_txn(env)), tuple(range(10, 20)))


if __name__ == '__main__':
    unittest.main()
