"""The Python companions of vorx64: vorx_bdb, vorx_itabm and vorx, as the binding
modules rely on them, and the test-control helper."""
import ctypes
import gc
import shutil
import tempfile
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_itabm


def pointer_at(obj, offset):
    return ctypes.c_void_p.from_address(id(obj) + offset).value or 0


class CompanionTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home)
        self.env = vorx_bdb.vorx_env(self.home)
        ctl.reset()


class HandleTypes(CompanionTest):
    def test_sizes_names_and_pointer_offsets(self):
        table = [
            (vorx_bdb.vorx_env, 128, 'vorx_bdb.vorx_env'),
            (vorx_bdb.vorx_txn, 32, 'vorx_bdb.vorx_txn'),
            (vorx_bdb.vorx_lock, 64, 'vorx_bdb.vorx_lock'),
            (vorx_bdb.vorx_cursor, 24, 'vorx_bdb.vorx_cursor'),
            (vorx_bdb.vorx_db, 24, 'vorx_bdb.vorx_db'),
            (vorx_itabm.pyITable, 128, 'vorx_itabm.pyITable'),
        ]
        for type_, size, name in table:
            self.assertEqual(type_.__basicsize__, size, name)
            self.assertEqual('%s.%s' % (type_.__module__, type_.__name__), name)
        txn = vorx_bdb.vorx_txn(self.env)
        self.assertNotEqual(self.env.envp, 0)
        self.assertEqual(pointer_at(self.env, 16), self.env.envp)
        self.assertEqual(pointer_at(txn, 24), txn.txnp)
        cursor = vorx_bdb.vorx_cursor()
        self.assertEqual(cursor.cursorp, 0)
        self.assertEqual(pointer_at(cursor, 16), 0)
        txn.abort()

    def test_cursor_takes_no_arguments(self):
        self.assertRaises(TypeError, vorx_bdb.vorx_cursor, 1)
        self.assertRaises(TypeError, vorx_bdb.vorx_cursor, x=1)
        vorx_bdb.vorx_lock()
        vorx_bdb.vorx_db()

    def test_env_wants_an_existing_folder_named_without_nul(self):
        with self.assertRaises(vorx.vorx_error) as caught:
            vorx_bdb.vorx_env(self.home + '/missing')
        self.assertEqual(caught.exception.errno, vorx.VORX_ENOENT)
        self.assertRaises(TypeError, vorx_bdb.vorx_env, self.home + '\0/x')
        self.assertRaises(TypeError, vorx_bdb.vorx_env, None)
        self.assertEqual(self.env.home, self.home)

    def test_env_close_is_quiet_and_final(self):
        self.env.close()
        self.env.close()
        self.assertEqual(self.env.envp, 0)
        with self.assertRaises(vorx.vorx_error) as caught:
            vorx_bdb.vorx_txn(self.env)
        self.assertEqual(caught.exception.errno, vorx.VORX_EBADENV)

    def test_transactions_end_once_and_abort_when_dropped(self):
        before = ctl.live_txns()
        txn = vorx_bdb.vorx_txn(self.env)
        txn.commit()
        self.assertEqual(txn.txnp, 0)
        self.assertRaises(vorx.vorx_error, txn.commit)
        self.assertRaises(vorx.vorx_error, txn.abort)
        dropped = vorx_bdb.vorx_txn(env=self.env)
        self.assertEqual(ctl.live_txns(), before + 1)
        del dropped
        self.assertEqual(ctl.live_txns(), before)
        self.assertIn('vorx_txn_abort', ctl.functions())
        self.assertRaises(TypeError, vorx_bdb.vorx_txn, None)

    def test_a_transaction_keeps_its_environment_object(self):
        envs = ctl.live_envs()
        txn = vorx_bdb.vorx_txn(vorx_bdb.vorx_env(self.home))
        gc.collect()
        # The transaction holds the only reference: the environment stays open with it.
        self.assertEqual(ctl.live_envs(), envs + 1)
        txn.commit()
        self.assertEqual(ctl.live_envs(), envs + 1)
        del txn
        self.assertEqual(ctl.live_envs(), envs)


class ITable(CompanionTest):
    def test_open_close_and_release(self):
        blocks = ctl.live_blocks()
        table = vorx_itabm.pyITable()
        self.assertEqual(ctypes.string_at(id(table) + 16, 112), '\0' * 112)
        table.itab_open(self.env, 'main')
        self.assertEqual(ctl.live_blocks(), blocks + 1)
        table.itab_open(env=self.env, name='other')  # an open table is closed first
        self.assertEqual(ctl.live_blocks(), blocks + 1)
        table.itab_close()
        table.itab_close()
        self.assertEqual(ctl.live_blocks(), blocks)
        table.itab_open(self.env, 'main')
        del table
        self.assertEqual(ctl.live_blocks(), blocks)

    def test_refusals(self):
        table = vorx_itabm.pyITable()
        self.assertRaises(TypeError, table.itab_open, None, 'main')
        self.assertRaises(TypeError, table.itab_open, self.env, 'ma\0in')
        self.env.close()
        with self.assertRaises(vorx.vorx_error) as caught:
            table.itab_open(self.env, 'main')
        self.assertEqual(caught.exception.errno, vorx.VORX_EBADENV)


class VorxError(unittest.TestCase):
    def test_check_passes_success_and_raises_the_rest(self):
        self.assertIsNone(vorx.vorx_error.check(0))
        for code in (vorx.VORX_EBUSY, vorx.VORX_ENOTIMPL, 12345, -1):
            with self.assertRaises(vorx.vorx_error) as caught:
                vorx.vorx_error.check(code)
            self.assertEqual(caught.exception.errno, code)
            self.assertTrue(caught.exception.strerror)
        self.assertTrue(issubclass(vorx.vorx_error, EnvironmentError))
        self.assertRaises(TypeError, vorx.vorx_error.check, 'x')


class TestControl(CompanionTest):
    def test_the_journal_sees_the_interpreter_lock(self):
        # ctypes.CDLL lets the lock go around a call; PyDLL keeps it.
        self.assertEqual(ctl.lock_state(), ctl.LOCK_NOT_HELD)
        held = ctypes.PyDLL(ctl.LIBRARY_PATH).vorx_test_lock_state()
        self.assertEqual(held, ctl.LOCK_HELD)
        ctypes.PyDLL(ctl.LIBRARY_PATH).vorx_inode_chk(None)
        ctypes.CDLL(ctl.LIBRARY_PATH).vorx_inode_chk(None)
        self.assertEqual([c.lock for c in ctl.journal()], [ctl.LOCK_HELD, ctl.LOCK_NOT_HELD])

    def test_forced_results_reach_the_companions(self):
        ctl.force('vorx_txn_begin', vorx.VORX_EBUSY)
        with self.assertRaises(vorx.vorx_error) as caught:
            vorx_bdb.vorx_txn(self.env)
        self.assertEqual(caught.exception.errno, vorx.VORX_EBUSY)
        vorx_bdb.vorx_txn(self.env).commit()


if __name__ == '__main__':
    unittest.main()
