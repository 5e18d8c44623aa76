"""Importing vorx_inode: the module it makes, and the checks it makes of the
companion modules, each failure tried in a fresh interpreter with a fake companion."""
import gc
import imp
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import weakref

MODULE_DIR = os.path.dirname(imp.find_module('vorx_inode')[1])

# Companions made of plain classes whose slots give them the sizes the module wants.
GOOD_FAKES = {
    'vorx_bdb': textwrap.dedent('''\
        def handle(name, size):
            return type(name, (object,), {'__slots__': tuple('f%d' % i for i in range((size - 16) // 8))})
        vorx_env = handle('vorx_env', 128)
        vorx_txn = handle('vorx_txn', 32)
        vorx_lock = handle('vorx_lock', 64)
        vorx_cursor = handle('vorx_cursor', 24)
        vorx_db = handle('vorx_db', 24)
        '''),
    'vorx_itabm': textwrap.dedent('''\
        class pyITable(object):
            __slots__ = tuple('f%d' % i for i in range(14))
        '''),
    'vorx': textwrap.dedent('''\
        class vorx_error(Exception):
            @staticmethod
            def check(rc):
                pass
        '''),
}

IMPORT_TWICE = textwrap.dedent('''\
    import sys, traceback
    for attempt in (1, 2):
        try:
            import vorx_inode
        except Exception as e:
            entries = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
            print('%s|%s|%s' % (type(e).__name__, e, '/'.join(entries[1:])))
        else:
            print('imported|%s|%s' % (vorx_inode.pyInode.__basicsize__, vorx_inode.vorx_error.__module__))
    ''')


def import_with(**changes):
    """The two lines IMPORT_TWICE prints with the fakes, changed as given."""
    folder = tempfile.mkdtemp()
    try:
        for name, source in GOOD_FAKES.items():
            with open(os.path.join(folder, name + '.py'), 'w') as f:
                f.write(source + changes.get(name, ''))
        env = dict(os.environ, PYTHONPATH=folder + os.pathsep + MODULE_DIR)
        child = subprocess.Popen([sys.executable, '-c', IMPORT_TWICE], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        assert child.returncode == 0, err
        return out.splitlines()
    finally:
        shutil.rmtree(folder)


class ImportChecks(unittest.TestCase):
    def test_the_fakes_themselves_import(self):
        self.assertEqual(import_with(), ['imported|136|vorx'] * 2)

    def test_each_handle_type_must_have_its_exact_size(self):
        table = [
            ('vorx_bdb', 'vorx_env', "vorx_env = handle('vorx_env', 120)"),
            ('vorx_bdb', 'vorx_env', "vorx_env = handle('vorx_env', 136)"),
            ('vorx_bdb', 'vorx_txn', "vorx_txn = handle('vorx_txn', 40)"),
            ('vorx_bdb', 'vorx_txn', "vorx_txn = handle('vorx_txn', 24)"),
            ('vorx_bdb', 'vorx_lock', "vorx_lock = handle('vorx_lock', 72)"),
            ('vorx_bdb', 'vorx_cursor', "vorx_cursor = handle('vorx_cursor', 32)"),
            ('vorx_bdb', 'vorx_db', "vorx_db = handle('vorx_db', 16)"),
            ('vorx_itabm', 'pyITable', "pyITable = type('pyITable', (object,), {'__slots__': ('a',)})"),
        ]
        for module, name, change in table:
            expected = 'ValueError|%s.%s has the wrong size, try recompiling|init vorx_inode' % (
                module, name)
            self.assertEqual(import_with(**{module: change}), [expected] * 2, change)

    def test_the_types_are_checked_in_order(self):
        change = "vorx_txn = handle('vorx_txn', 40)\nvorx_env = handle('vorx_env', 40)"
        self.assertEqual(import_with(vorx_bdb=change)[0],
                         'ValueError|vorx_bdb.vorx_env has the wrong size, try recompiling|'
                         'init vorx_inode')

    def test_other_import_failures(self):
        table = [
            ({'vorx_bdb': 'vorx_txn = 5'},
             'TypeError|vorx_bdb.vorx_txn is not a type object|init vorx_inode'),
            ({'vorx_itabm': 'pyITable = len'},
             'TypeError|vorx_itabm.pyITable is not a type object|init vorx_inode'),
            ({'vorx_bdb': 'del vorx_db'},
             "AttributeError|'module' object has no attribute 'vorx_db'|init vorx_inode"),
            ({'vorx': 'del vorx_error'},
             'ImportError|cannot import name vorx_error|init vorx_inode'),
            ({'vorx_itabm': 'raise ImportError("no inode tables here")'},
             'ImportError|no inode tables here|init vorx_inode/<module>'),
        ]
        for changes, expected in table:
            self.assertEqual(import_with(**changes), [expected] * 2, changes)


class ModuleAndType(unittest.TestCase):
    def test_namespace(self):
        import vorx
        import vorx_inode
        names = set(vorx_inode.__dict__) - {'__name__', '__doc__', '__package__', '__file__'}
        self.assertEqual(names, {'pyInode', 'vorx_error', '__test__', '__builtins__'})
        self.assertIs(vorx_inode.vorx_error, vorx.vorx_error)
        self.assertEqual(vorx_inode.__test__, {})
        self.assertIs(vorx_inode.__builtins__, sys.modules['__builtin__'])
        self.assertIsNone(vorx_inode.__doc__)

    def test_pyinode_type(self):
        from vorx_inode import pyInode
        self.assertEqual(pyInode.__basicsize__, 136)
        self.assertEqual(pyInode.__module__ + '.' + pyInode.__name__, 'vorx_inode.pyInode')
        self.assertIsNone(pyInode.__doc__)
        methods = ['inode_close', 'inode_open', 'inode_init', 'inode_chk', 'quota_set',
                   'quota_get', 'quota_update', 'inode_setquota',
                   'bmap_add_vent', 'bmap_get_oent', 'bmap_get_vent', 'bmap_lookup',
                   'bmap_del_oent', 'bmap_del_vent', 'bmap_purge', 'bmap_clear', 'bmap_enter',
                   'bmap_reconcile', 'bmap_walk', 'bmap_next', 'bmap_done', 'bmap_woff',
                   'bmap_noff',
                   'stat_lookup', 'stat_getlatest', 'stat_update', 'stat_purge', 'stat_clear',
                   'stat_walk', 'stat_next', 'stat_done',
                   'blobmap_lookup', 'blobmap_purge', 'blobmap_clear', 'blobmap_reconcile',
                   'blobmap_commit', 'blobmap_walk', 'blobmap_next', 'blobmap_done',
                   'dir_add', 'dir_lookup', 'dir_purge', 'dir_del', 'dir_rename', 'dir_walk',
                   'dir_walk_v2', 'dir_next', 'dir_done',
                   'eatr_lookup', 'eatr_lastver', 'eatr_update', 'eatr_purge', 'eatr_clear',
                   'eatr_walk', 'eatr_next', 'eatr_done',
                   'mapimsg_findi', 'mapimsg_getvent', 'mapimsg_getient', 'mapimsg_delvent',
                   'mapimsg_delient', 'mapimsg_purge', 'mapimsg_delv', 'mapimsg_holdblk',
                   'mapimsg_getblob', 'mapimsg_enterblk', 'mapimsg_enterblob', 'mapimsg_update',
                   'mapimsg_walk', 'mapimsg_next', 'mapimid_walk', 'mapimid_next',
                   'mapimsg_done']
        self.assertEqual(len(methods), 73)
        self.assertEqual(sorted(name for name in vars(pyInode) if not name.startswith('__')),
                         sorted(methods))
        for name in methods:
            self.assertIsNone(getattr(pyInode, name).__doc__, name)
        node = pyInode()
        self.assertFalse(hasattr(node, '__dict__'))
        self.assertRaises(TypeError, weakref.ref, node)
        self.assertFalse(gc.is_tracked(node))
        self.assertRaises(AttributeError, setattr, node, 'ino', 1)

    def test_construction_ignores_its_arguments(self):
        from vorx_inode import pyInode
        for args, kwargs in [((), {}), ((1, 2), {}), ((), {'x': 1}), (('a',), {'b': None})]:
            node = pyInode(*args, **kwargs)
            self.assertIsNone(node.inode_close())

        class Sub(pyInode):
            pass
        sub = Sub(1, y=2)
        sub.note = 'subclasses get a dictionary'
        self.assertEqual(sub.note, 'subclasses get a dictionary')


if __name__ == '__main__':
    unittest.main()
