"""Buffers that the library hands to pyInode's attribute and message map methods:
each is copied into a str (NUL bytes and all) and given back exactly once, by the
release call and the argument its family names (an attribute's release handle
without the interpreter lock, a message info's pointer with it), on every path:
after the copy, when check raises, when the copy can't be made. No buffer is left
live after any case."""
import unittest

import vorx
import vorx64_testctl as ctl
from inode_fixture import InodeTest

EATR_FREE = ('vorx_eatr_free', ctl.LOCK_NOT_HELD)
FREEBUF = ('vorx_mapimsg_freebuf', ctl.LOCK_HELD)
NEGATIVE = 'Negative size passed to PyString_FromStringAndSize'


class BufferTest(InodeTest):
    def setUp(self):
        InodeTest.setUp(self)
        self.node = n = self.inode(5)
        t = self.txn
        n.eatr_update(t, 7, 1, 'a\0b', 3)
        n.eatr_update(t, 7, 2, '', 0)
        n.eatr_update(t, 7, 3, '\0\0\0', 3)
        n.mapimsg_update(t, 'k', 1, 'i\0\xff', 3, 1, 9)
        n.mapimsg_update(t, 'e', 1, '', 0, 1, 2)
        self.walk = n.eatr_walk(t, 7, 0)[0]  # one step taken
        self.cursors = ctl.live_cursors()
        ctl.reset()

    def tearDown(self):
        self.assertEqual(ctl.live_buffers(), 0)

    def calls(self):
        """Name, call and the library function of every method that takes a buffer."""
        n, t = self.node, self.txn
        return [
            ('eatr_lookup', lambda: n.eatr_lookup(t, 7, 1), 'vorx_eatr_lookup', EATR_FREE),
            ('eatr_walk', lambda: n.eatr_walk(t, 7, 0), 'vorx_eatr_walk', EATR_FREE),
            ('eatr_next', lambda: n.eatr_next(self.walk, 7), 'vorx_eatr_next', EATR_FREE),
            ('mapimsg_findi', lambda: n.mapimsg_findi(t, 'k', 1, 1), 'vorx_mapimsg_findi',
             FREEBUF),
            ('mapimsg_getient', lambda: n.mapimsg_getient(t, 'k', 1, 1), 'vorx_mapimsg_getient',
             FREEBUF),
        ]

    def releases(self):
        return [(c.function, c.lock) for c in ctl.journal()
                if c.function in ('vorx_eatr_free', 'vorx_mapimsg_freebuf')]

    def test_each_buffer_is_copied_and_given_back_once(self):
        n, t = self.node, self.txn
        table = [
            (lambda: n.eatr_lookup(t, 7, 1), (1, 'a\0b'), [EATR_FREE]),
            (lambda: n.eatr_lookup(ver=9, aid=7, txn=t), (3, '\0\0\0'), [EATR_FREE]),
            (lambda: n.eatr_lookup(t, 7, 2), (2, ''), [EATR_FREE]),  # empty, but handed out
            (lambda: n.eatr_walk(t, 7, 1)[1:], (1, 2, ''), [EATR_FREE]),
            (lambda: n.eatr_next(self.walk, 7), (1, 2, ''), [EATR_FREE]),
            (lambda: n.eatr_next(self.walk, 7), (1, 3, '\0\0\0'), [EATR_FREE]),
            (lambda: n.eatr_next(self.walk, 7), (0, 0, None), []),  # the end hands out none
            (lambda: n.mapimsg_findi(t, 'k', 1, 5), (1, 9, 'i\0\xff'), [FREEBUF]),
            (lambda: n.mapimsg_findi(t, 'e', 1, 1), (1, 2, ''), []),  # no buffer for empty
            (lambda: n.mapimsg_getient(t, 'k', 1, 1), 'i\0\xff', [FREEBUF]),
            (lambda: n.mapimsg_getient(t, 'e', 1, 1), '', [FREEBUF]),  # a buffer even so
        ]
        for call, expected, releases in table:
            ctl.reset()
            self.assertEqual(call(), expected)
            self.assertEqual(self.releases(), releases, expected)
            self.assertEqual(ctl.live_buffers(), 0, expected)

    def test_only_the_message_release_holds_the_interpreter_lock(self):
        for _, call, _, _ in self.calls():
            call()
        calls = ctl.journal()
        self.assertEqual(set(c.function for c in calls if c.lock == ctl.LOCK_HELD),
                         {'vorx_mapimsg_freebuf'})
        self.assertEqual(len(calls), len(self.calls()) * 2 + 1)  # and the walk's dropped cursor

    def test_a_refused_code_still_gives_back_what_the_library_handed_out(self):
        for name, call, function, release in self.calls():
            # The library did its work, buffer included, then reported a failure.
            ctl.reset()
            ctl.force(function, vorx.VORX_EBUSY, ctl.FORCE_AFTER)
            self.library_error(vorx.VORX_EBUSY, call)
            self.assertEqual(self.releases(), [release], name)
            self.assertEqual(ctl.live_buffers(), 0, name)
            # A failure that handed out nothing gives nothing back.
            ctl.reset()
            ctl.force(function, vorx.VORX_EBUSY)
            self.assertRefused(vorx.vorx_error, None, call)
            self.assertEqual(self.releases(), [], name)
        self.assertEqual(ctl.live_cursors(), self.cursors)

    def test_a_copy_that_fails_still_gives_the_buffer_back(self):
        for name, call, function, release in self.calls():
            ctl.reset()
            ctl.force_length(function, -1)
            self.assertRefused(SystemError, NEGATIVE, call)
            self.assertEqual(self.releases(), [release], name)
            self.assertEqual(ctl.live_buffers(), 0, name)
        self.assertEqual(ctl.live_cursors(), self.cursors)  # the failed walk was ended

    def test_a_walk_end_whose_length_is_nonsense_reads_nothing(self):
        n, t = self.node, self.txn
        ctl.force_length('vorx_eatr_walk', -1)
        cursor, more, ver, data = n.eatr_walk(t, 7, 3)
        self.assertEqual((more, ver, data), (0, 0, None))
        ctl.force_length('vorx_eatr_next', -1)
        self.assertEqual(n.eatr_next(cursor, 7), (0, 0, None))
        self.assertEqual(self.releases(), [])

    def test_a_longer_length_than_the_data_copies_what_the_library_says(self):
        ctl.force_length('vorx_eatr_lookup', 5)
        ctl.force_length('vorx_mapimsg_getient', 4)
        self.assertEqual(self.node.eatr_lookup(self.txn, 7, 1), (1, 'a\0b\0\0'))
        self.assertEqual(self.node.mapimsg_getient(self.txn, 'k', 1, 1), 'i\0\xff\0')
        self.assertEqual(self.releases(), [EATR_FREE, FREEBUF])


if __name__ == '__main__':
    unittest.main()
