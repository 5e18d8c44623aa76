"""Importing vorx_inode: the module it makes, and the checks it makes of the
companion modules, each failure tried in a fresh interpreter with a fake companion."""
import unittest

from binding_fixture import ModuleCases, import_with


def import_inode(**changes):
    return import_with('vorx_inode', **changes)


class ImportChecks(unittest.TestCase):
    def test_the_fakes_themselves_import(self):
        self.assertEqual(import_inode(), ['imported|vorx'] * 2)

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
            self.assertEqual(import_inode(**{module: change}), [expected] * 2, change)

    def test_the_types_are_checked_in_order(self):
        change = "vorx_txn = handle('vorx_txn', 40)\nvorx_env = handle('vorx_env', 40)"
        self.assertEqual(import_inode(vorx_bdb=change)[0],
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
            self.assertEqual(import_inode(**changes), [expected] * 2, changes)


class ModuleAndType(ModuleCases, unittest.TestCase):
    module_name = 'vorx_inode'
    type_name = 'pyInode'

    def test_size_and_methods(self):
        from vorx_inode import pyInode
        self.assertEqual(pyInode.__basicsize__, 136)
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
