"""The call protocol as pyInode's block map, stat record and blob map methods follow
it: argument errors that reach no library function, what each method hands the
library, the shape of each result, and check on every return code."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
from inode_fixture import InodeTest

CURSOR_NONE = ("Argument 'cursor' has incorrect type (expected vorx_bdb.vorx_cursor, "
               "got NoneType)")
TXN_NONE = "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"


class Undecided(object):
    def __nonzero__(self):
        raise RuntimeError('undecided')


class Cursor(object):
    """Stands for the cursor a walk returns, in a table of expected results."""


def shape(value):
    """value with its types made visible: 0 and 0L differ, a cursor is Cursor."""
    if isinstance(value, tuple):
        return tuple(shape(item) for item in value)
    if value is Cursor or isinstance(value, vorx_bdb.vorx_cursor):
        return 'cursor'
    return (type(value), value)


class ArgumentErrors(InodeTest):
    def test_refused_calls_reach_no_library_function(self):
        node = self.inode(5)
        t, c = self.txn, vorx_bdb.vorx_cursor()
        ctl.reset()
        table = [
            # counts, the one optional argument and keywords
            (node.bmap_purge, (t, 0), {}, TypeError,
             'bmap_purge() takes at least 3 positional arguments (2 given)'),
            (node.bmap_purge, (t, 0, 1, 0, 0), {}, TypeError,
             'bmap_purge() takes at most 4 positional arguments (5 given)'),
            (node.bmap_purge, (), {'txn': t, 'ver': 1, 'fsck': 1}, TypeError,
             'bmap_purge() takes at least 3 positional arguments (1 given)'),
            (node.blobmap_purge, (t,), {}, TypeError,
             'blobmap_purge() takes at least 2 positional arguments (1 given)'),
            (node.blobmap_purge, (t, 1, 0, 0), {}, TypeError,
             'blobmap_purge() takes at most 3 positional arguments (4 given)'),
            (node.bmap_enter, (t, 0, 1, 1, 0, 'h', 1, 0, 0, 0), {}, TypeError,
             'bmap_enter() takes exactly 11 positional arguments (10 given)'),
            (node.bmap_walk, (t, 0, 0, 0), {}, TypeError,
             'bmap_walk() takes exactly 3 positional arguments (4 given)'),
            (node.stat_update, (t, 1, 0, 0, 0, 0, 0), {}, TypeError,
             'stat_update() takes exactly 8 positional arguments (7 given)'),
            (node.stat_lookup, (t, 1), {'ver': 1}, TypeError,
             "stat_lookup() got multiple values for keyword argument 'ver'"),
            (node.blobmap_lookup, (t, 1), {'cver': 1}, TypeError,
             "blobmap_lookup() got an unexpected keyword argument 'cver'"),
            (node.bmap_lookup, (t, 0, 1), {u'\xe9t\xe9': 1}, TypeError,
             "bmap_lookup() got an unexpected keyword argument '?t?'"),
            (node.bmap_next, (), {}, TypeError, 'bmap_next() takes exactly one argument (0 given)'),
            (node.bmap_done, (), {'cursor': c}, TypeError,
             'bmap_done() takes no keyword arguments'),
            (node.stat_getlatest, (t, t), {}, TypeError,
             'stat_getlatest() takes exactly one argument (2 given)'),
            # conversions
            (node.stat_update, (t, 1, 0, 2 ** 40, 0, 2 ** 40, 0, 0), {}, OverflowError,
             'value too large to convert to int'),
            (node.bmap_lookup, (t, 2 ** 63, 1), {}, OverflowError, None),
            (node.bmap_walk, (t, 0, '7'), {}, TypeError, 'an integer is required'),
            (node.bmap_enter, (t, 0, 1, 1, 0, u'\u20ac', 1, 0, 0, 0, 0), {}, UnicodeEncodeError,
             None),
            (node.bmap_enter, (t, 0, 1, 1, 0, 'h', 2, 0, 0, 0, 0), {}, ValueError, None),
            (node.blobmap_commit, (t, 'abc', -1, 5, 1), {}, ValueError, None),
            (node.blobmap_reconcile, (t, 5, None, 0, 1), {}, TypeError, None),
            (node.bmap_purge, (t, 0, 1, Undecided()), {}, RuntimeError, 'undecided'),
            (node.blobmap_purge, (t, 1), {'fsck': Undecided()}, RuntimeError, 'undecided'),
            # None and other objects for a handle
            (node.bmap_walk, (None, 0, 0), {}, TypeError, TXN_NONE),
            (node.stat_walk, (None, 0), {}, TypeError, TXN_NONE),
            (node.blobmap_walk, (None, 0), {}, TypeError, TXN_NONE),
            (node.stat_getlatest, (None,), {}, TypeError, TXN_NONE),
            (node.stat_getlatest, (c,), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_cursor)"),
            (node.bmap_woff, (c, 0, 0), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_cursor)"),
            (node.bmap_next, (t,), {}, TypeError,
             "Argument 'cursor' has incorrect type (expected vorx_bdb.vorx_cursor, "
             "got vorx_bdb.vorx_txn)"),
        ] + [(getattr(node, name), (None,), {}, TypeError, CURSOR_NONE)
             for name in ('bmap_next', 'bmap_noff', 'bmap_done', 'stat_next', 'stat_done',
                          'blobmap_next', 'blobmap_done')]
        self.assertRefusedRows(table)


class LibraryCalls(InodeTest):
    """Each row: a method, its arguments, what the library's journal shows of them, and
    the result the method builds when the library succeeds without writing its
    outputs (which start zeroed)."""

    def rows(self):
        t, c = self.txn, vorx_bdb.vorx_cursor()
        big = 2 ** 40
        return [
            ('bmap_add_vent', (t, 1, big, 2), {}, 'cver=1 off=%d dver=2' % big, None),
            ('bmap_get_oent', (t,), {'off': 8, 'cver': 3}, 'off=8 cver=3', (0, 0, 0L)),
            ('bmap_get_vent', (t, 3, 8), {}, 'cver=3 off=8', 0),
            ('bmap_lookup', (t, -1, 4), {}, 'offset=-1 ver=4', (0, 0, 0, 0L)),
            ('bmap_del_oent', (t, 8, 3), {}, 'offset=8 cver=3', None),
            ('bmap_del_vent', (t, 3, 8), {}, 'cver=3 offset=8', None),
            ('bmap_purge', (t, 8, 2), {}, 'offset=8 ver=2 fsck=0', None),
            ('bmap_purge', (t, 8, 2, None), {}, 'offset=8 ver=2 fsck=0', None),
            ('bmap_purge', (t, 8, 2, 'yes'), {}, 'offset=8 ver=2 fsck=1', None),
            ('bmap_purge', (t, 8, 2), {'fsck': 7}, 'offset=8 ver=2 fsck=1', None),
            ('bmap_clear', (t, 8, 512, 2), {}, 'offset=8 size=512 ver=2', None),
            ('bmap_enter', (t, 8, 512, 2, big, 'a\0b', 3, 4, 5, 6, 7), {},
             'offset=8 size=512 ver=2 handle=%d hash=610062 hashlen=3 dfid=4 dver=5 coff=6 '
             'csize=7' % big, None),
            ('bmap_enter', (t, 8, 512, 2, 0, u'xyz', 2, 4, 5, 6, 7), {},
             'offset=8 size=512 ver=2 handle=0 hash=7879 hashlen=2 dfid=4 dver=5 coff=6 '
             'csize=7', None),
            ('bmap_reconcile', (t, 8, 512, 2, 'h', 1, 1), {},
             'offset=8 size=512 ver=2 hash=68 hashlen=1 nwopt=1', 0L),
            ('bmap_walk', (t, 1, 4096), {}, 'lastver=1 offset=4096', (Cursor, 0, 0, 4096L)),
            ('bmap_next', (c,), {}, '', (0, 0, 0L)),
            ('bmap_done', (c,), {}, '', None),
            ('bmap_woff', (t,), {'lastver': 1, 'offset': 0}, 'lastver=1 offset=0',
             (Cursor, 0, 0, 0L, 0, 0L)),
            ('bmap_noff', (c,), {}, '', (0, 0, 0L, 0, 0L)),
            ('stat_lookup', (t, 3), {}, 'ver=3', (0, 0, 0L, 0L, 0, 0, 0)),
            ('stat_getlatest', (t,), {}, '', 0),
            ('stat_update', (t, 3, 1, big, -1, 5, 6, 7), {},
             'ver=3 flags=1 size=%d acl=-1 mtime=5 method=6 links=7' % big, None),
            ('stat_purge', (t,), {'cver': 3}, 'cver=3', None),
            ('stat_clear', (t, 3), {}, 'ver=3', None),
            ('stat_walk', (t, 3), {}, 'lastver=3', (Cursor, 0, 0, 0, 0L, 0L, 0, 0, 0)),
            ('stat_next', (c,), {}, '', (0, 0, 0, 0L, 0L, 0, 0, 0)),
            ('stat_done', (c,), {}, '', None),
            ('blobmap_lookup', (t, 3), {}, 'ver=3', (0, 0L)),
            ('blobmap_purge', (t, 3), {}, 'cver=3 fsck=0', None),
            ('blobmap_purge', (t, 3, True), {}, 'cver=3 fsck=1', None),
            ('blobmap_purge', (t, 3), {'fsck': ''}, 'cver=3 fsck=0', None),
            ('blobmap_clear', (t, 3), {}, 'ver=3', None),
            ('blobmap_reconcile', (t, big, 'h\0', 2, 3), {},
             'size=%d hash=6800 hashlen=2 ver=3' % big, (0, 0, 0, 0L)),
            ('blobmap_commit', (t, '\0\0\0', 3, big, 3), {},
             'hash=000000 hashlen=3 blobsize=%d ver=3' % big, (0, 0L)),
            ('blobmap_walk', (t, 3), {}, 'lastver=3', (Cursor, 0, 0, 0L, 0L)),
            ('blobmap_next', (c,), {}, '', (0, 0, 0L, 0L)),
            ('blobmap_done', (c,), {}, '', None),
        ]

    def test_arguments_reach_the_library_and_results_keep_their_shape(self):
        node = self.inode(5)
        for name, args, kwargs, journal, expected in self.rows():
            ctl.reset()
            ctl.force('vorx_' + name, vorx.VORX_OK)
            result = getattr(node, name)(*args, **kwargs)
            self.assertEqual(ctl.journal(), [ctl.Call('vorx_' + name, ctl.LOCK_NOT_HELD, journal)],
                             name)
            self.assertEqual(shape(result), shape(expected), name)

    def test_every_return_code_goes_to_check(self):
        node = self.inode(5)
        seen = self.record_checks()
        rows = self.rows()
        for code, (name, args, kwargs, _, _) in enumerate(rows, 40):
            ctl.force('vorx_' + name, code)
            getattr(node, name)(*args, **kwargs)
        self.assertEqual(seen, range(40, 40 + len(rows)))

    def test_a_code_that_check_refuses_raises_and_builds_no_result(self):
        node = self.inode(5)
        for name, args, kwargs, _, _ in self.rows():
            ctl.reset()
            ctl.force('vorx_' + name, vorx.VORX_EBUSY)
            error = self.assertRefused(vorx.vorx_error, None, getattr(node, name), *args,
                                       **kwargs)
            self.assertEqual(error.errno, vorx.VORX_EBUSY, name)
            self.assertEqual(ctl.functions(), ['vorx_' + name], name)


if __name__ == '__main__':
    unittest.main()
