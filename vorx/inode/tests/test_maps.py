"""pyInode's block maps, stat records and blob maps end to end on the stand-in
library: results read back from real records, and every walk from its start
through next until its end to done."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
from inode_fixture import InodeTest

BIG = 2L ** 40 + 1


def typed(value):
    """A result with the type of each item, so that 3 and 3L differ."""
    if isinstance(value, tuple):
        return tuple((type(item), item) for item in value)
    return (type(value), value)


class Results(InodeTest):
    def setUp(self):
        InodeTest.setUp(self)
        self.node = self.inode(5)

    def assertResults(self, table):
        for call, expected in table:
            self.assertEqual(typed(call()), typed(expected))

    def test_block_maps(self):
        n, t = self.node, self.txn
        self.assertIsNone(n.bmap_enter(t, 8192, 512, 3, BIG, 'h\0', 2, 7, 4, 2 ** 33, 100))
        n.bmap_enter(offset=0, size=8192, ver=1, handle=9, hash='', hashlen=0, dfid=1, dver=1,
                     coff=0, csize=0, txn=t)
        self.assertIsNone(n.bmap_add_vent(t, 3, 8192, 4))
        self.assertResults([
            (lambda: n.bmap_lookup(t, 8200, 5), (3, 512, 7, BIG)),
            (lambda: n.bmap_lookup(offset=100, ver=2, txn=t), (1, 8192, 1, 9L)),
            (lambda: n.bmap_get_oent(t, 8192, 3), (512, 7, BIG)),
            (lambda: n.bmap_get_vent(t, 3, 8192), 4),
            (lambda: n.bmap_reconcile(t, 8192, 512, 5, 'h\0', 2, 0), BIG),
            (lambda: n.bmap_reconcile(t, 8192, 512, 5, 'h\0x', 2, 0), BIG),
            (lambda: n.bmap_reconcile(t, 8192, 512, 5, 'h\1', 2, 0), 0L),
        ])
        self.assertIsNone(n.bmap_del_vent(t, 3, 8192))
        self.assertIsNone(n.bmap_del_oent(t, 8192, 3))
        for call in (lambda: n.bmap_get_vent(t, 3, 8192), lambda: n.bmap_lookup(t, 8200, 5),
                     lambda: n.bmap_del_oent(t, 8192, 3)):
            self.library_error(vorx.VORX_ENOENT, call)

    def test_purge_counts_nothing_purged_as_an_error_unless_checking(self):
        n, t = self.node, self.txn
        n.bmap_enter(t, 0, 10, 1, 1, 'a', 1, 0, 0, 0, 0)
        n.bmap_enter(t, 0, 10, 2, 2, 'b', 1, 0, 0, 0, 0)
        n.blobmap_commit(t, 'a', 1, 10, 1)
        n.blobmap_commit(t, 'b', 1, 10, 2)
        self.assertIsNone(n.bmap_purge(t, 0, 2))
        self.assertIsNone(n.blobmap_purge(t, 2))
        for purge in (lambda: n.bmap_purge(t, 0, 2), lambda: n.bmap_purge(t, 0, 2, False),
                      lambda: n.blobmap_purge(t, 2)):
            self.library_error(vorx.VORX_ENOENT, purge)
        self.assertIsNone(n.bmap_purge(t, 0, 2, True))
        self.assertIsNone(n.blobmap_purge(t, 2, fsck='yes'))
        self.assertEqual(n.bmap_lookup(t, 0, 9)[0], 2)

    def test_stat_records(self):
        n, t = self.node, self.txn
        self.assertEqual(typed(n.stat_getlatest(t)), typed(0))
        self.assertIsNone(n.stat_update(t, 2, 5, BIG, -7, 99, 3, 2))
        n.stat_update(txn=t, ver=4, flags=1, size=0, acl=0, mtime=-1, method=0, links=1)
        self.assertResults([
            (lambda: n.stat_lookup(t, 3), (2, 5, BIG, -7L, 99, 3, 2)),
            (lambda: n.stat_lookup(t, 9), (4, 1, 0L, 0L, -1, 0, 1)),
            (lambda: n.stat_getlatest(t), 4),
        ])
        self.assertIsNone(n.stat_clear(t, 4))
        self.assertIsNone(n.stat_purge(t, 3))
        self.assertEqual(n.stat_getlatest(t), 0)
        self.library_error(vorx.VORX_ENOENT, n.stat_lookup, t, 9)

    def test_blob_maps(self):
        n, t = self.node, self.txn
        self.assertResults([
            (lambda: n.blobmap_commit(t, 'abc', 3, 1000, 4), (1, 1L)),
            (lambda: n.blobmap_commit(t, 'abcdef', 3, 1000, 6), (2, 1L)),
            (lambda: n.blobmap_commit(t, 'x\0y', 3, 1000, 7), (1, 2L)),
            (lambda: n.blobmap_lookup(t, 5), (4, 1000L)),
            (lambda: n.blobmap_lookup(ver=9, txn=t), (7, 1000L)),
            (lambda: n.blobmap_reconcile(t, 1000, 'abc', 3, 9), (1, 6, 2, 1L)),
            (lambda: n.blobmap_reconcile(t, 1000, 'x\0z', 3, 9), (0, 0, 0, 0L)),
        ])
        self.assertIsNone(n.blobmap_clear(t, 7))
        self.assertEqual(n.blobmap_lookup(t, 9), (6, 1000))

    def test_an_abort_puts_every_map_back(self):
        n = self.node
        n.bmap_enter(self.txn, 0, 10, 1, 1, 'a', 1, 0, 0, 0, 0)
        self.txn.commit()
        txn = vorx_bdb.vorx_txn(self.env)
        n.bmap_clear(txn, 0, 10, 1)
        n.stat_update(txn, 1, 0, 0, 0, 0, 0, 0)
        n.blobmap_commit(txn, 'a', 1, 1, 1)
        other = vorx_bdb.vorx_txn(self.env)
        self.library_error(vorx.VORX_EBUSY, n.stat_clear, other, 1)
        txn.abort()
        self.assertEqual(n.bmap_lookup(other, 0, 1), (1, 10, 0, 1))
        self.assertEqual(n.stat_getlatest(other), 0)
        self.assertRefused(vorx.vorx_error, None, n.blobmap_lookup, other, 1)


class Walks(InodeTest):
    """Each walk over real records: its start and its next calls until an answer whose
    first item is 0, then its end."""

    def setUp(self):
        InodeTest.setUp(self)
        self.node = n = self.inode(5)
        t = self.txn
        for ver, offset in [(1, 0), (2, 4096), (3, 0), (3, 8192)]:
            n.bmap_enter(t, offset, 4096, ver, 100 * ver + offset // 4096, 'h', 1, 0, 0, 0, 0)
        for ver in (1, 2, 3):
            n.stat_update(t, ver, ver, 10 * ver, 0, 1000 + ver, 0, 1)
            n.blobmap_commit(t, 'blob%d' % (ver % 2), 5, 10 + 10 * (ver % 2), ver)
        self.cursors = ctl.live_cursors()

    # Each walk: its start, its next and end methods, the start's arguments, and the
    # answers from the start on until the first item is 0.
    def walks(self):
        t = self.txn
        return [
            ('bmap_walk', 'bmap_next', 'bmap_done', (t, 1, 0),
             [(1, 3, 0L), (1, 2, 4096L), (1, 3, 8192L)],
             (0, 0, 0L)),
            ('bmap_walk', 'bmap_next', 'bmap_done', (t, 0, 4096),
             [(1, 2, 4096L), (1, 3, 8192L)], (0, 0, 0L)),
            ('bmap_woff', 'bmap_noff', 'bmap_done', (t, 2, 0),
             [(1, 3, 0L, 4096, 300L), (1, 3, 8192L, 4096, 302L)], (0, 0, 0L, 0, 0L)),
            ('stat_walk', 'stat_next', 'stat_done', (t, 1),
             [(1, 2, 2, 20L, 0L, 1002, 0, 1), (1, 3, 3, 30L, 0L, 1003, 0, 1)],
             (0, 0, 0, 0L, 0L, 0, 0, 0)),
            ('blobmap_walk', 'blobmap_next', 'blobmap_done', (t, 0),
             [(1, 1, 20L, 1L), (1, 2, 10L, 2L), (1, 3, 20L, 1L)], (0, 0, 0L, 0L)),
        ]

    def test_every_walk_steps_to_its_end_and_then_ends(self):
        n = self.node
        for start, step, end, args, answers, last in self.walks():
            first = getattr(n, start)(*args)
            cursor = first[0]
            self.assertIsInstance(cursor, vorx_bdb.vorx_cursor)
            self.assertEqual(ctl.live_cursors(), self.cursors + 1, start)
            seen = [first[1:]]
            while seen[-1][0]:
                seen.append(getattr(n, step)(cursor))
            # The walk start answers like its steps, with offset last where it has one.
            self.assertEqual([typed(a) for a in seen], [typed(a) for a in answers + [last]], args)
            self.assertEqual(getattr(n, step)(cursor), last)  # the end stays the end
            pointer = cursor.cursorp
            self.assertIsNone(getattr(n, end)(cursor))
            self.assertEqual(cursor.cursorp, pointer)  # the end leaves the object as it was
            self.assertEqual(ctl.live_cursors(), self.cursors, start)
            for after in (step, end):
                self.library_error(vorx.VORX_EBADCURSOR, getattr(n, after), cursor)

    def test_a_walk_on_an_empty_map_answers_its_end_at_once(self):
        node = self.inode(6)
        self.assertEqual(node.stat_walk(self.txn, 0)[1:], (0,) * 8)
        self.assertEqual(ctl.live_cursors(), self.cursors)  # released with its object
        offset = 4096
        cursor, more, ver, left = node.bmap_walk(self.txn, 0, offset)
        self.assertEqual((more, ver, left, type(left)), (0, 0, offset, long))
        self.assertEqual(ctl.live_cursors(), self.cursors + 1)
        del cursor  # a walk nobody ended goes with its cursor object
        self.assertEqual(ctl.live_cursors(), self.cursors)

    def test_a_failed_walk_leaves_no_live_cursor(self):
        n = self.node
        for start, step, end, args, _, _ in self.walks():
            # The library made a cursor, then reported a failure: it is ended.
            ctl.reset()
            ctl.force('vorx_' + start, vorx.VORX_EBUSY, ctl.FORCE_AFTER)
            self.assertRefused(vorx.vorx_error, None, getattr(n, start), *args)
            self.assertEqual(ctl.live_cursors(), self.cursors, start)
            self.assertEqual(ctl.functions(), ['vorx_' + start, 'vorx_' + end])
            self.assertTrue(all(c.lock == ctl.LOCK_NOT_HELD for c in ctl.journal()))
            # A failure with no cursor made ends nothing.
            ctl.reset()
            ctl.force('vorx_' + start, vorx.VORX_EBUSY)
            self.assertRefused(vorx.vorx_error, None, getattr(n, start), *args)
            self.assertEqual(ctl.functions(), ['vorx_' + start])

    def test_a_cursor_answers_only_its_own_walk(self):
        n, t = self.node, self.txn
        stat = n.stat_walk(t, 0)[0]
        blob = n.blobmap_walk(t, 0)[0]
        other = self.inode(5, init=False)  # another record open on the same inode
        for call, cursor in [(n.blobmap_next, stat), (n.bmap_next, blob), (n.bmap_noff, stat),
                             (n.stat_done, blob), (other.stat_next, stat),
                             (other.stat_done, stat), (n.stat_next, vorx_bdb.vorx_cursor())]:
            self.library_error(vorx.VORX_EBADCURSOR, call, cursor)
        self.assertEqual(n.stat_next(stat)[:2], (1, 2))
        n.stat_done(stat)
        n.blobmap_done(blob)
        self.assertEqual(ctl.live_cursors(), self.cursors)


if __name__ == '__main__':
    unittest.main()
