"""The call protocol as pyInode's directory, extended attribute and message map
methods follow it: argument errors that reach no library function (lengths outside
their byte string among them), what each method hands the library, the shape of
each result, check on every return code but those of the two clearing ends, and
the dir_walk_v2 cookie."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import test_map_protocol
from inode_fixture import InodeTest
from test_map_protocol import CURSOR_NONE, TXN_NONE, Cursor, Undecided, shape

BIG = 2 ** 40

# The ends that drop their code and clear the cursor, and so make no check.
CLEARING_ENDS = ('dir_done', 'mapimsg_done')


def outside(method, length, value, size, of):
    return "%s() argument '%s' is %d, outside 0..%d (the length of '%s')" % (
        method, length, value, size, of)


class ArgumentErrors(InodeTest):
    def test_refused_calls_reach_no_library_function(self):
        node = self.inode(5)
        t, c = self.txn, vorx_bdb.vorx_cursor()
        ctl.reset()
        table = [
            # counts, optional arguments and keywords
            (node.dir_add, (t, 'a', 1, 1, 1), {}, TypeError,
             'dir_add() takes exactly 6 positional arguments (5 given)'),
            (node.dir_lookup, (t, 'a', 1), {}, TypeError,
             'dir_lookup() takes at least 4 positional arguments (3 given)'),
            (node.dir_lookup, (t, 'a', 1, 1, 0, 0), {}, TypeError,
             'dir_lookup() takes at most 5 positional arguments (6 given)'),
            (node.dir_rename, (t, 'a', 1, 'b'), {}, TypeError,
             'dir_rename() takes at least 5 positional arguments (4 given)'),
            (node.dir_walk_v2, (t,), {}, TypeError,
             'dir_walk_v2() takes at least 2 positional arguments (1 given)'),
            (node.dir_walk_v2, (t, 1, None, 1), {}, TypeError,
             'dir_walk_v2() takes at most 3 positional arguments (4 given)'),
            (node.dir_walk_v2, (t, 1), {'cookie': None, 'ver': 1}, TypeError,
             "dir_walk_v2() got multiple values for keyword argument 'ver'"),
            (node.dir_next, (c,), {}, TypeError,
             'dir_next() takes exactly 2 positional arguments (1 given)'),
            (node.eatr_next, (), {'cursor': c}, TypeError,
             'eatr_next() takes exactly 2 positional arguments (1 given)'),
            (node.mapimsg_purge, (t, 'k', 1, 1), {'msgsz': 1, 'mkeylen': 1}, TypeError,
             "mapimsg_purge() got an unexpected keyword argument 'mkeylen'"),
            (node.mapimsg_findi, (t, 'k', 1, 1), {'mklen': 1}, TypeError,
             "mapimsg_findi() got an unexpected keyword argument 'mklen'"),
            (node.dir_done, (), {'cursor': c}, TypeError, 'dir_done() takes no keyword arguments'),
            (node.eatr_done, (), {'cursor': c}, TypeError,
             'eatr_done() takes no keyword arguments'),
            (node.mapimsg_next, (), {'cursor': c}, TypeError,
             'mapimsg_next() takes no keyword arguments'),
            (node.mapimid_next, (c, c), {}, TypeError,
             'mapimid_next() takes exactly one argument (2 given)'),
            (node.mapimsg_done, (), {}, TypeError,
             'mapimsg_done() takes exactly one argument (0 given)'),
            # lengths outside their byte string
            (node.dir_add, (t, 'ab', 3, 1, 1, 1), {}, ValueError,
             outside('dir_add', 'namelen', 3, 2, 'name')),
            (node.dir_lookup, (t, 'ab', -1, 1), {}, ValueError,
             outside('dir_lookup', 'namelen', -1, 2, 'name')),
            (node.dir_rename, (t, 'a', 1, 'b', 2), {}, ValueError,
             outside('dir_rename', 'newlen', 2, 1, 'new')),
            (node.dir_rename, (t, 'a', -1, 'b', 1), {}, ValueError,
             outside('dir_rename', 'oldlen', -1, 1, 'old')),
            (node.eatr_update, (t, 1, 1, 'a\0c', 4), {}, ValueError,
             outside('eatr_update', 'size', 4, 3, 'buf')),
            (node.eatr_update, (t, 1, 1, '', -1), {}, ValueError,
             outside('eatr_update', 'size', -1, 0, 'buf')),
            (node.mapimsg_update, (t, 'k', 1, 'i', 2, 1, 1), {}, ValueError,
             outside('mapimsg_update', 'ilen', 2, 1, 'info')),
            (node.mapimsg_walk, (t, 1, 'k', 2), {}, ValueError,
             outside('mapimsg_walk', 'lastkeylen', 2, 1, 'lastkey')),
            (node.mapimid_walk, (t, 1, '', -1), {}, ValueError,
             outside('mapimid_walk', 'lastkeylen', -1, 0, 'lastkey')),
            (node.mapimsg_holdblk, (t, 'h', -1, 1, 0), {}, ValueError,
             outside('mapimsg_holdblk', 'hlen', -1, 1, 'hash')),
            (node.mapimsg_getblob, (t, 's', 2, 1), {}, ValueError,
             outside('mapimsg_getblob', 'slen', 2, 1, 'sum')),
            (node.mapimsg_enterblob, (t, 1, 's', 2, 1, 1), {}, ValueError,
             outside('mapimsg_enterblob', 'slen', 2, 1, 'sum')),
            (node.mapimsg_delvent, (t, u'k\xe9', 3, 1), {}, UnicodeEncodeError, None),
            # conversions
            (node.dir_purge, (t, None, 0, 1), {}, TypeError, None),
            (node.mapimsg_walk, (t, 1, None, 0), {}, TypeError, None),
            (node.dir_add, (None, 'a', 'x', 1, 1, 1), {}, TypeError, 'an integer is required'),
            (node.mapimsg_delv, (t, 'k', 1, 1, 1, BIG), {}, OverflowError,
             'value too large to convert to int'),
            (node.mapimsg_purge, (t, 'k', 1, 1, 2 ** 63), {}, OverflowError, None),
            (node.mapimsg_holdblk, (t, 'h', 1, 1, Undecided()), {}, RuntimeError, 'undecided'),
            (node.dir_rename, (t, 'a', 1, 'b', 1, Undecided()), {}, RuntimeError, 'undecided'),
            # None and other objects for a handle
            (node.dir_walk, (None, 1), {}, TypeError, TXN_NONE),
            (node.dir_walk_v2, (None, 1, (1, u'a')), {}, TypeError, TXN_NONE),
            (node.mapimsg_getient, (c, 'k', 1, 1), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_cursor)"),
            (node.dir_next, (t, 1), {}, TypeError,
             "Argument 'cursor' has incorrect type (expected vorx_bdb.vorx_cursor, "
             "got vorx_bdb.vorx_txn)"),
            (node.dir_next, (None, 1), {}, TypeError, CURSOR_NONE),
            (node.eatr_next, (None, 1), {}, TypeError, CURSOR_NONE),
        ] + [(getattr(node, name), (None,), {}, TypeError, CURSOR_NONE)
             for name in ('dir_done', 'eatr_done', 'mapimsg_next', 'mapimid_next',
                          'mapimsg_done')]
        self.assertRefusedRows(table)


class LibraryCalls(test_map_protocol.LibraryCalls):
    """Each row: a method, its arguments, what the library's journal shows of them, and
    the result the method builds when the library succeeds without writing its
    outputs (which start zeroed: no name, key or data comes back). The arguments and
    shapes are tested as for the map methods; the checks differ by the two ends."""

    def rows(self):
        t, c = self.txn, vorx_bdb.vorx_cursor()
        return [
            ('dir_add', (t, 'a\0b', 3, 1, 2, 9), {}, 'name=610062 namelen=3 cver=1 type=2 cino=9',
             None),
            ('dir_add', (t, u'ab', 1, 1, 2, 9), {}, 'name=61 namelen=1 cver=1 type=2 cino=9',
             None),
            ('dir_lookup', (t, 'ab', 2, 3), {}, 'name=6162 namelen=2 ver=3 cino=0', (0, 0, 0, 0)),
            ('dir_lookup', (t, 'ab', 2, 3, 7), {}, 'name=6162 namelen=2 ver=3 cino=7',
             (0, 0, 0, 7)),
            ('dir_lookup', (t, 'ab', 2, 3), {'cino': -1}, 'name=6162 namelen=2 ver=3 cino=-1',
             (0, 0, 0, -1)),
            ('dir_purge', (t, 'ab', 2, 3), {}, 'name=6162 namelen=2 cver=3', None),
            ('dir_del', (t, 'ab', 0, 3, 4), {}, 'name= namelen=0 ver=3 cino=4', None),
            ('dir_rename', (t, 'a', 1, 'b', 1), {}, 'old=61 oldlen=1 new=62 newlen=1 overwrite=1',
             None),
            ('dir_rename', (t, 'a', 1, 'b', 1, 0), {},
             'old=61 oldlen=1 new=62 newlen=1 overwrite=0', None),
            ('dir_rename', (t, 'a', 1, 'b', 1, False), {},
             'old=61 oldlen=1 new=62 newlen=1 overwrite=0', None),
            ('dir_rename', (t, 'a', 1, 'b', 1), {'overwrite': 'yes'},
             'old=61 oldlen=1 new=62 newlen=1 overwrite=1', None),
            ('dir_walk', (t, 3), {}, 'ver=3', (Cursor, 0, 0, None, 0, 0)),
            ('dir_walk_v2', (t, 3), {}, 'ver=3 cookie=(null) cookielen=-1 cookieint=1',
             (Cursor, 0, 0, None, 0, 0)),
            ('dir_next', (c, 3), {}, 'ver=3', (0, 0, None, 0, 0)),
            ('dir_done', (c,), {}, '', None),
            ('eatr_lookup', (t, 7, 2), {}, 'aid=7 ver=2', (0, '')),
            ('eatr_lastver', (t, 7), {}, 'aid=7', (0, 0)),
            ('eatr_update', (t, 7, 2, 'x\0y', 3), {}, 'aid=7 ver=2 buf=780079 size=3', None),
            ('eatr_update', (t, 7, 2, 'xyz', 0), {}, 'aid=7 ver=2 buf= size=0', None),
            ('eatr_purge', (t, 7, 2), {}, 'aid=7 cver=2', None),
            ('eatr_clear', (t, 7, 2), {}, 'aid=7 ver=2', None),
            ('eatr_walk', (t, 7, 2), {}, 'aid=7 lastver=2', (Cursor, 0, 0, None)),
            ('eatr_next', (c, 7), {}, 'aid=7', (0, 0, None)),
            ('eatr_done', (c,), {}, '', None),
            ('mapimsg_findi', (t, 'k', 1, 2), {}, 'mkey=6b mkeylen=1 ver=2', (0, 0, '')),
            ('mapimsg_getvent', (t, 'k', 1, 2), {}, 'mkey=6b mkeylen=1 cver=2', 0),
            ('mapimsg_getient', (t, 'k', 1, 2), {}, 'mkey=6b mkeylen=1 cver=2', ''),
            ('mapimsg_delvent', (t, 'k', 1, 2), {}, 'mkey=6b mklen=1 cver=2', None),
            ('mapimsg_delient', (t,), {'mkey': 'k', 'mklen': 1, 'cver': 2},
             'mkey=6b mklen=1 cver=2', None),
            ('mapimsg_purge', (t, 'k', 1, 2, BIG), {}, 'mkey=6b mklen=1 cver=2 msgsz=%d' % BIG,
             None),
            ('mapimsg_delv', (t, 'k', 1, 2, 1, -5), {}, 'mkey=6b mkeylen=1 cver=2 ver=1 msgsz=-5',
             None),
            ('mapimsg_holdblk', (t, 'h', 1, 512, 'yes'), {}, 'hash=68 hlen=1 pbsz=512 cacheonly=1',
             0L),
            ('mapimsg_holdblk', (t, 'h', 1, 512, None), {}, 'hash=68 hlen=1 pbsz=512 cacheonly=0',
             0L),
            ('mapimsg_getblob', (t, 's', 1, 9), {}, 'sum=73 slen=1 bsize=9', (0L, False)),
            ('mapimsg_enterblk', (t, 'h', 1, 1, 2, BIG, 512, BIG + 1), {},
             'hash=68 hlen=1 dindex=1 dver=2 coff=%d size=512 handle=%d' % (BIG, BIG + 1), 0L),
            ('mapimsg_enterblob', (t, BIG, 's', 1, BIG, 512), {},
             'handle=%d sum=73 slen=1 blobsize=%d disksize=512' % (BIG, BIG), 0L),
            ('mapimsg_update', (t, 'k', 1, 'i\0', 2, 3, 4), {},
             'mkey=6b mkeylen=1 info=6900 ilen=2 ver=3 dver=4', None),
            ('mapimsg_walk', (t, 2, 'k', 1), {}, 'lastver=2 lastkey=6b lastkeylen=1',
             (Cursor, 0, 0, None)),
            ('mapimsg_next', (c,), {}, '', (0, 0, None)),
            ('mapimid_walk', (t, 2, '', 0), {}, 'lastver=2 lastkey= lastkeylen=0',
             (Cursor, 0, None)),
            ('mapimid_next', (c,), {}, '', (0, None)),
            ('mapimsg_done', (c,), {}, '', None),
        ]

    def test_every_return_code_goes_to_check(self):
        node = self.inode(5)
        seen = self.record_checks()
        expected = []
        for code, (name, args, kwargs, _, _) in enumerate(self.rows(), 40):
            ctl.force('vorx_' + name, code)
            getattr(node, name)(*args, **kwargs)
            if name not in CLEARING_ENDS:
                expected.append(code)
        self.assertEqual(seen, expected)

    def test_a_code_that_check_refuses_raises_and_builds_no_result(self):
        node = self.inode(5)
        for name, args, kwargs, _, _ in self.rows():
            ctl.reset()
            ctl.force('vorx_' + name, vorx.VORX_EBUSY)
            if name in CLEARING_ENDS:
                self.assertIsNone(getattr(node, name)(*args, **kwargs))
            else:
                error = self.assertRefused(vorx.vorx_error, None, getattr(node, name), *args,
                                           **kwargs)
                self.assertEqual(error.errno, vorx.VORX_EBUSY, name)
            self.assertEqual(ctl.functions(), ['vorx_' + name], name)


class Ends(InodeTest):
    def setUp(self):
        InodeTest.setUp(self)
        self.node = self.inode(5)
        self.cursors = ctl.live_cursors()

    def test_clearing_ends_drop_their_code_and_empty_the_cursor(self):
        n, t = self.node, self.txn
        seen = self.record_checks()
        for end, walk in [('dir_done', lambda: n.dir_walk(t, 1)),
                          ('dir_done', lambda: n.dir_walk_v2(t, 1)),
                          ('mapimsg_done', lambda: n.mapimsg_walk(t, 0, '', 0)),
                          ('mapimsg_done', lambda: n.mapimid_walk(t, 0, '', 0))]:
            cursor = walk()[0]
            self.assertNotEqual(cursor.cursorp, 0)
            ctl.reset()
            self.assertIsNone(getattr(n, end)(cursor))
            self.assertEqual(cursor.cursorp, 0)
            self.assertEqual(ctl.live_cursors(), self.cursors, end)
            # Again: the library is handed the null cursor and refuses it, quietly.
            self.assertIsNone(getattr(n, end)(cursor))
            self.assertEqual(ctl.journal(), [ctl.Call('vorx_' + end, ctl.LOCK_NOT_HELD, '')] * 2)
        self.assertEqual(seen, [0] * 4)  # the walks' codes only

    def test_the_attribute_end_checks_its_code_and_keeps_the_cursor(self):
        n = self.node
        cursor = n.eatr_walk(self.txn, 1, 0)[0]
        pointer = cursor.cursorp
        self.assertIsNone(n.eatr_done(cursor))
        self.assertEqual(cursor.cursorp, pointer)
        self.library_error(vorx.VORX_EBADCURSOR, n.eatr_done, cursor)
        self.assertEqual(cursor.cursorp, pointer)
        self.assertEqual(ctl.live_cursors(), self.cursors)


class Cookies(InodeTest):
    """dir_walk_v2's cookie: what each one hands the library, or what it raises."""

    def test_each_cookie_reaches_the_library_or_is_refused(self):
        node = self.inode(5)

        class Encodes(object):
            def __init__(self, result):
                self.result = result

            def encode(self, encoding):
                return self.result

        def failing():
            yield 1
            raise RuntimeError('iteration failed')

        none = 'cookie=(null) cookielen=-1 cookieint=1'
        table = [
            ((), none),
            ((None,), none),
            (((),), none),
            (([],), none),
            (('',), none),
            ((0,), none),
            (((0, u'abc'),), 'cookie=616263 cookielen=3 cookieint=0'),
            (([7, u'\xe9t\xe9'],), 'cookie=c3a974c3a9 cookielen=5 cookieint=7'),
            (((2, 'abc'),), 'cookie=616263 cookielen=3 cookieint=2'),
            (((2.9, u''),), 'cookie= cookielen=0 cookieint=2'),
            (((x for x in (4, u'ab')),), 'cookie=6162 cookielen=2 cookieint=4'),
            (((1, Encodes('a\0b')),), 'cookie=610062 cookielen=3 cookieint=1'),
            (((1, 2, 3),), ValueError('too many values to unpack (expected 2)')),
            (([1],), ValueError('need more than 1 value to unpack')),
            (((x for x in [1]),), ValueError('need more than 1 value to unpack')),
            (((x for x in []),), ValueError('need more than 0 values to unpack')),
            (((x for x in (1, u'a', 3)),), ValueError('too many values to unpack (expected 2)')),
            ((failing(),), RuntimeError('iteration failed')),
            ((5,), TypeError("'int' object is not iterable")),
            (((1, '\xff'),), UnicodeDecodeError),
            (((1, 5),), AttributeError("'int' object has no attribute 'encode'")),
            (((1, None),), AttributeError("'NoneType' object has no attribute 'encode'")),
            ((('x', u'a'),), TypeError('an integer is required')),
            (((2 ** 31, u'a'),), OverflowError('value too large to convert to int')),
            (((1, Encodes(u'a')),), TypeError('Expected bytes, got unicode')),
            (((1, Encodes(None)),), TypeError),
            (((1, Encodes(bytearray('a'))),), TypeError('Expected bytes, got bytearray')),
            ((Undecided(),), RuntimeError('undecided')),
        ]
        for cookie, expected in table:
            ctl.reset()
            ctl.force('vorx_dir_walk_v2', vorx.VORX_OK)
            if isinstance(expected, str):
                node.dir_walk_v2(self.txn, 3, *cookie)
                self.assertEqual(ctl.journal(), [ctl.Call('vorx_dir_walk_v2', ctl.LOCK_NOT_HELD,
                                                          'ver=3 ' + expected)], cookie)
                continue
            exception = expected if isinstance(expected, type) else type(expected)
            message = None if isinstance(expected, type) else str(expected)
            self.assertRefused(exception, message, node.dir_walk_v2, self.txn, 3, *cookie)
            self.assertEqual(ctl.journal(), [], cookie)

    def test_the_cookie_may_come_as_a_keyword(self):
        node = self.inode(5)
        ctl.reset()
        ctl.force('vorx_dir_walk_v2', vorx.VORX_OK)
        node.dir_walk_v2(cookie=(3, u'b'), ver=1, txn=self.txn)
        self.assertEqual(ctl.journal()[0].args, 'ver=1 cookie=62 cookielen=1 cookieint=3')


if __name__ == '__main__':
    unittest.main()
