"""pyInode's directory entries, extended attributes and message maps end to end on
the stand-in library: results read back from real records, every walk from its
start through next to its end and done, and the lengths a walk step may report for
its name or key."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
from inode_fixture import InodeTest

LONGEST = 'n' * 1023 + '\0'  # a name or key that fills the 1024-byte buffer


class EntryTest(InodeTest):
    def setUp(self):
        InodeTest.setUp(self)
        self.node = self.inode(5)

    def tearDown(self):
        self.assertEqual(ctl.live_buffers(), 0)


class Directory(EntryTest):
    def test_entries_by_name_and_version(self):
        n, t = self.node, self.txn
        self.assertIsNone(n.dir_add(t, 'a\0b', 3, 1, 4, 10))
        n.dir_add(txn=t, name=u'c', namelen=1, cver=2, type=8, cino=11)
        self.assertEqual(n.dir_lookup(t, 'a\0b', 3, 1), (4, 1, 1, 10))
        self.assertEqual(n.dir_lookup(t, 'a\0bxyz', 3, 5, 10), (4, 1, 1, 10))
        self.library_error(vorx.VORX_ENOENT, n.dir_lookup, t, 'a\0b', 3, 1, 99)
        self.library_error(vorx.VORX_ENOENT, n.dir_lookup, t, 'c', 1, 1)
        self.library_error(vorx.VORX_EEXIST, n.dir_add, t, 'c', 1, 3, 8, 12)
        self.assertIsNone(n.dir_del(t, 'c', 1, 3, 11))
        self.assertIsNone(n.dir_add(t, 'c', 1, 4, 8, 12))
        self.assertEqual(n.dir_lookup(t, 'c', 1, 2, 0)[3], 11)
        self.assertEqual(n.dir_lookup(t, 'c', 1, 9), (8, 4, 4, 12))
        self.assertIsNone(n.dir_purge(t, 'c', 1, 4))
        self.library_error(vorx.VORX_ENOENT, n.dir_lookup, t, 'c', 1, 3)

    def test_rename_overwrites_only_when_asked(self):
        n, t = self.node, self.txn
        n.dir_add(t, 'a', 1, 1, 1, 10)
        n.dir_add(t, 'b', 1, 1, 1, 20)
        self.library_error(vorx.VORX_EEXIST, n.dir_rename, t, 'a', 1, 'b', 1, False)
        self.assertIsNone(n.dir_rename(t, 'a', 1, 'b', 1))
        self.assertEqual(n.dir_lookup(t, 'b', 1, 1)[3], 10)
        self.assertIsNone(n.dir_rename(t, 'bx', 1, 'c', 1, 0))
        self.assertEqual(n.dir_lookup(t, 'c', 1, 1)[3], 10)


class Attributes(EntryTest):
    def test_data_by_aid_and_version(self):
        n, t = self.node, self.txn
        self.assertEqual(n.eatr_lastver(t, 7), (0, 0))
        self.assertIsNone(n.eatr_update(t, 7, 2, 'x\0y', 3))
        n.eatr_update(txn=t, aid=7, ver=5, buf=u'five', size=4)
        n.eatr_update(t, 7, 6, 'ignored', 0)
        self.assertEqual(n.eatr_lookup(t, 7, 4), (2, 'x\0y'))
        self.assertEqual(n.eatr_lookup(t, 7, 5), (5, 'five'))
        self.assertEqual(n.eatr_lookup(t, 7, 9), (6, ''))
        self.assertEqual(n.eatr_lastver(t, 7), (6, 3))
        self.assertIsNone(n.eatr_clear(t, 7, 6))
        self.assertIsNone(n.eatr_purge(t, 7, 5))
        self.library_error(vorx.VORX_ENOENT, n.eatr_purge, t, 7, 5)
        self.library_error(vorx.VORX_ENOENT, n.eatr_lookup, t, 7, 4)
        self.assertEqual(n.eatr_lastver(t, 7), (5, 1))


class MessageMaps(EntryTest):
    def test_versions_of_a_key(self):
        n, t = self.node, self.txn
        self.assertIsNone(n.mapimsg_update(t, 'k\0', 2, 'one', 3, 1, 10))
        n.mapimsg_update(txn=t, mkey='k\0', mkeylen=2, info='', ilen=0, ver=3, dver=30)
        self.assertEqual(n.mapimsg_findi(t, 'k\0', 2, 2), (1, 10, 'one'))
        self.assertEqual(n.mapimsg_findi(t, 'k\0', 2, 9), (3, 30, ''))
        self.assertEqual(n.mapimsg_getvent(t, 'k\0', 2, 3), 30)
        self.assertEqual(n.mapimsg_getient(t, 'k\0', 2, 1), 'one')
        self.assertIsNone(n.mapimsg_delient(t, 'k\0', 2, 3))
        self.assertEqual(n.mapimsg_findi(t, 'k\0', 2, 9), (1, 10, 'one'))
        self.assertIsNone(n.mapimsg_delvent(t, 'k\0', 2, 3))
        self.library_error(vorx.VORX_ENOENT, n.mapimsg_getvent, t, 'k\0', 2, 3)
        self.library_error(vorx.VORX_EINVAL, n.mapimsg_delv, t, 'k\0', 2, 0, 1, 0)
        self.assertIsNone(n.mapimsg_delv(t, 'k\0', 2, 1, 1, 100))
        self.library_error(vorx.VORX_ENOENT, n.mapimsg_findi, t, 'k\0', 2, 9)
        n.mapimsg_update(t, 'j', 1, 'i', 1, 1, 0)
        self.assertIsNone(n.mapimsg_purge(t, 'j', 1, 2, 2 ** 40))
        self.library_error(vorx.VORX_ENOENT, n.mapimsg_purge, t, 'j', 1, 2, 0)

    def test_blocks_and_blobs_are_kept_once(self):
        n, t = self.node, self.txn
        self.assertEqual(n.mapimsg_holdblk(t, 'h', 1, 512, False), 0L)
        self.assertEqual(n.mapimsg_enterblk(t, 'h', 1, 1, 2, 4096, 512, 77), 77L)
        self.assertEqual(n.mapimsg_enterblk(t, 'h', 1, 1, 2, 8192, 512, 78), 77L)
        self.assertEqual(n.mapimsg_holdblk(t, 'h', 1, 512, True), 77L)
        self.assertEqual(n.mapimsg_getblob(t, 's', 1, 9), (0L, False))
        self.assertEqual(n.mapimsg_enterblob(t, 90, 's', 1, 9, 512), 90L)
        result = n.mapimsg_getblob(t, 's', 1, 9)
        self.assertEqual(result, (90L, True))
        self.assertEqual([type(v) for v in result], [long, bool])


class Walks(EntryTest):
    def setUp(self):
        EntryTest.setUp(self)
        n, t = self.node, self.txn
        for name, cver, cino in [('b', 1, 2), ('a\0', 1, 1), ('d', 3, 4), ('c', 1, 3)]:
            n.dir_add(t, name, len(name), cver, 8, cino)
        n.dir_del(t, 'c', 1, 2, 0)
        for ver, data in [(1, 'one'), (2, ''), (4, 'four')]:
            n.eatr_update(t, 7, ver, data, len(data))
        for key, ver in [('a', 1), ('a', 4), ('b', 2), ('c', 5)]:
            n.mapimsg_update(t, key, 1, 'i', 1, ver, 0)
        self.cursors = ctl.live_cursors()

    # Each walk: its start with its arguments, its next method and what it takes
    # besides the cursor, its end, and the answers from the start on until the first
    # item is 0.
    def walks(self):
        t = self.txn
        return [
            ('dir_walk', (t, 1), 'dir_next', (1,), 'dir_done',
             [(1, 8, 'a\0', 1, 1), (1, 8, 'b', 2, 1), (1, 8, 'c', 3, 1)], (0, 0, None, 0, 0)),
            ('dir_walk', (t, 3), 'dir_next', (3,), 'dir_done',
             [(1, 8, 'a\0', 1, 1), (1, 8, 'b', 2, 1), (1, 8, 'd', 4, 3)], (0, 0, None, 0, 0)),
            ('dir_walk', (t, 1), 'dir_next', (3,), 'dir_done',  # the steps see version 3
             [(1, 8, 'a\0', 1, 1), (1, 8, 'b', 2, 1), (1, 8, 'd', 4, 3)], (0, 0, None, 0, 0)),
            ('dir_walk_v2', (t, 3), 'dir_next', (3,), 'dir_done',
             [(1, 8, 'a\0', 1, 1), (1, 8, 'b', 2, 1), (1, 8, 'd', 4, 3)], (0, 0, None, 0, 0)),
            ('dir_walk_v2', (t, 3, (1, u'a\0')), 'dir_next', (3,), 'dir_done',
             [(1, 8, 'b', 2, 1), (1, 8, 'd', 4, 3)], (0, 0, None, 0, 0)),
            ('dir_walk_v2', (t, 3, [0, u'b']), 'dir_next', (3,), 'dir_done',
             [(1, 8, 'b', 2, 1), (1, 8, 'd', 4, 3)], (0, 0, None, 0, 0)),
            ('dir_walk_v2', (t, 3, (1, u'z')), 'dir_next', (3,), 'dir_done', [],
             (0, 0, None, 0, 0)),
            ('eatr_walk', (t, 7, 0), 'eatr_next', (7,), 'eatr_done',
             [(1, 1, 'one'), (1, 2, ''), (1, 4, 'four')], (0, 0, None)),
            ('eatr_walk', (t, 7, 2), 'eatr_next', (7,), 'eatr_done', [(1, 4, 'four')],
             (0, 0, None)),
            ('eatr_walk', (t, 8, 0), 'eatr_next', (8,), 'eatr_done', [], (0, 0, None)),
            ('mapimsg_walk', (t, 0, '', 0), 'mapimsg_next', (), 'mapimsg_done',
             [(1, 1, 'a'), (1, 4, 'a'), (1, 2, 'b'), (1, 5, 'c')], (0, 0, None)),
            ('mapimsg_walk', (t, 1, 'a', 1), 'mapimsg_next', (), 'mapimsg_done',
             [(1, 4, 'a'), (1, 2, 'b'), (1, 5, 'c')], (0, 0, None)),
            ('mapimid_walk', (t, 0, '', 0), 'mapimid_next', (), 'mapimsg_done',
             [(1, 'a'), (1, 'b'), (1, 'c')], (0, None)),
            ('mapimid_walk', (t, 3, 'axyz', 1), 'mapimid_next', (), 'mapimsg_done',
             [(1, 'c')], (0, None)),
        ]

    def test_every_walk_steps_to_its_end_and_then_ends(self):
        n = self.node
        for start, args, step, step_args, end, answers, last in self.walks():
            first = getattr(n, start)(*args)
            cursor = first[0]
            self.assertIsInstance(cursor, vorx_bdb.vorx_cursor)
            self.assertEqual(ctl.live_cursors(), self.cursors + 1, args)
            seen = [first[1:]]
            while seen[-1][0]:
                seen.append(getattr(n, step)(cursor, *step_args))
            self.assertEqual(seen, answers + [last], args)
            self.assertEqual(getattr(n, step)(cursor, *step_args), last)  # the end stays
            self.assertIsNone(getattr(n, end)(cursor))
            self.assertEqual(ctl.live_cursors(), self.cursors, args)

    def test_a_step_reports_names_of_0_to_1024_bytes_and_refuses_others(self):
        node, t = self.inode(6), self.txn
        first, second = 'n' * 1023 + '\0', 'o' * 1024  # each fills the 1024-byte buffer
        for name in (first, second):
            node.dir_add(t, name, 1024, 1, 8, 9)
            node.mapimsg_update(t, name, 1024, 'i', 1, 1, 0)
        # Each walk: its start, its next method with its arguments, and where each of
        # them puts the name or key.
        kinds = [('dir_walk', lambda: node.dir_walk(t, 1), 'dir_next', (1,), 3, 2),
                 ('dir_walk_v2', lambda: node.dir_walk_v2(t, 1, (1, u'')), 'dir_next', (1,), 3, 2),
                 ('mapimsg_walk', lambda: node.mapimsg_walk(t, 0, '', 0), 'mapimsg_next', (), 3,
                  2),
                 ('mapimid_walk', lambda: node.mapimid_walk(t, 0, '', 0), 'mapimid_next', (), 2, 1)]
        # The length the library reports (None: the true one) and what comes back.
        lengths = [(None, True), (0, ''), (1024, True),
                   (1025, 'library reported 1025 bytes in a buffer of 1024'),
                   (-1, 'library reported -1 bytes in a buffer of 1024')]
        for start, walk, step, step_args, start_at, step_at in kinds:
            for length, expected in lengths:
                steps = [(start, lambda: walk()[start_at], first),
                         (step, lambda: getattr(node, step)(cursor, *step_args)[step_at], second)]
                for function, call, name in steps:
                    cursor = walk()[0]  # one step taken
                    if length is not None:
                        ctl.force_length('vorx_' + function, length)
                    case = (function, length)
                    if expected is True or expected == '':
                        self.assertEqual(call(), name if expected is True else '', case)
                    else:
                        self.assertRefused(ValueError, expected, call)
                    cursor = None  # released with its walk
                    self.assertEqual(ctl.live_cursors(), self.cursors, case)

    def test_an_answer_without_a_name_reads_no_length(self):
        n, t = self.node, self.txn
        for function, call in [
                ('vorx_dir_walk', lambda: n.dir_walk(t, 0)[1:]),
                ('vorx_dir_walk_v2', lambda: n.dir_walk_v2(t, 1, (1, u'z'))[1:]),
                ('vorx_dir_next', lambda: n.dir_next(n.dir_walk(t, 0)[0], 0)),
                ('vorx_mapimsg_walk', lambda: n.mapimsg_walk(t, 0, 'z', 1)[1:]),
                ('vorx_mapimid_walk', lambda: n.mapimid_walk(t, 9, '', 0)[1:])]:
            ctl.force_length(function, -1)
            answer = call()
            self.assertEqual((answer[0], answer[2] if len(answer) > 2 else answer[1]), (0, None),
                             function)
            self.assertEqual(ctl.live_cursors(), self.cursors, function)


if __name__ == '__main__':
    unittest.main()
