"""The binding call protocol as pyInode's inode and quota methods follow it: their
argument errors (which reach no library function), check on every return code,
the interpreter lock released around each library call, and the mended faults."""
import StringIO
import sys
import threading
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_inode
from binding_fixture import traceback_entries
from destructor_cases import DestructorCases
from inode_fixture import InodeTest
from keyword_emptier import call_emptying, fresh_bytes


class ArgumentErrors(InodeTest):
    def test_refused_calls_reach_no_library_function(self):
        node = self.inode(5)
        ctl.reset()
        t, itab = self.txn, self.itab
        table = [
            # counts and keywords
            (node.inode_open, (itab,), {}, TypeError,
             'inode_open() takes exactly 3 positional arguments (1 given)'),
            (node.inode_open, (itab, None), {}, TypeError,
             'inode_open() takes exactly 3 positional arguments (2 given)'),
            (node.inode_open, (), {'itab': itab, 'ino': 5}, TypeError,
             'inode_open() takes exactly 3 positional arguments (1 given)'),
            (node.inode_open, (itab, None, 5), {'ino': 5}, TypeError,
             "inode_open() got multiple values for keyword argument 'ino'"),
            (node.inode_open, (itab, None, 5), {'mode': 1}, TypeError,
             "inode_open() got an unexpected keyword argument 'mode'"),
            (node.inode_init, (1,), {}, TypeError,
             'inode_init() takes exactly 2 positional arguments (1 given)'),
            (node.inode_init, (1, False), {u'\xe9': 1}, TypeError,
             "inode_init() got an unexpected keyword argument '?'"),
            (node.quota_set, (t, 1, 2), {}, TypeError,
             'quota_set() takes exactly 11 positional arguments (3 given)'),
            (node.quota_update, (t,), {}, TypeError,
             'quota_update() takes exactly 7 positional arguments (1 given)'),
            (node.inode_setquota, (1, 2, 3, 4, 5), {}, TypeError,
             'inode_setquota() takes exactly 4 positional arguments (5 given)'),
            (node.inode_chk, (1,), {}, TypeError, 'inode_chk() takes no arguments (1 given)'),
            (node.inode_close, (1,), {}, TypeError, 'inode_close() takes no arguments (1 given)'),
            (node.quota_get, (), {}, TypeError,
             'quota_get() takes exactly one argument (0 given)'),
            (node.quota_get, (), {'txn': t}, TypeError, 'quota_get() takes no keyword arguments'),
            # integers
            (node.inode_open, (itab, None, 2 ** 31), {}, OverflowError,
             'value too large to convert to int'),
            (node.inode_open, (itab, None, '7'), {}, TypeError, 'an integer is required'),
            (node.inode_init, (2 ** 40, False), {}, OverflowError,
             'value too large to convert to int'),
            (node.inode_init, (None, False), {}, TypeError, 'an integer is required'),
            (node.quota_set, (t, 2 ** 63) + (0,) * 9, {}, OverflowError, None),
            (node.quota_set, (t,) + (0,) * 9 + (-2 ** 63 - 1,), {}, OverflowError, None),
            (node.quota_update, (t, 0, 0, 0, 0, 0, 'x'), {}, TypeError, 'an integer is required'),
            (node.inode_setquota, (0, 0, 2 ** 64, 0), {}, OverflowError, None),
            # None and other objects for a handle
            (node.inode_open, (None, None, 5), {}, TypeError,
             "Argument 'itab' has incorrect type (expected vorx_itabm.pyITable, got NoneType)"),
            (node.inode_open, (itab, itab, 5), {}, TypeError,
             "Argument 'setnode' has incorrect type (expected vorx_inode.pyInode, "
             "got vorx_itabm.pyITable)"),
            (node.quota_get, (None,), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"),
            (node.quota_get, (vorx_bdb.vorx_cursor(),), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_cursor)"),
            (node.quota_set, (None,) + (0,) * 10, {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"),
            (node.quota_update, (self.env,) + (0,) * 6, {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_env)"),
        ]
        self.assertRefusedRows(table)

    def test_conversions_come_before_the_handle_test(self):
        node = vorx_inode.pyInode()
        self.assertRefused(TypeError, 'an integer is required', node.inode_open, None, None, 'x')
        self.assertRefused(TypeError, 'an integer is required', node.quota_set, None, 'x',
                           *(0,) * 9)

    def test_a_truth_test_that_raises_ends_the_call(self):
        class Undecided(object):
            def __nonzero__(self):
                raise RuntimeError('undecided')
        node = self.inode(5)
        ctl.reset()
        self.assertRefused(RuntimeError, 'undecided', node.inode_init, 1, Undecided())
        self.assertEqual(ctl.journal(), [])

    def test_a_refused_open_leaves_the_marker_alone(self):
        node = vorx_inode.pyInode()
        self.assertRaises(TypeError, node.inode_open, None, None, 5)
        node.inode_close()
        self.assertEqual(ctl.journal(), [])
        node.inode_open(self.itab, None, 5)
        self.assertRaises(TypeError, node.inode_open, None, None, 6)
        node.inode_close()
        self.assertEqual(ctl.functions(), ['vorx_inode_open', 'vorx_inode_close'])

    def test_a_float_inode_number_is_truncated(self):
        vorx_inode.pyInode().inode_open(self.itab, None, 7.9)
        self.assertEqual(ctl.journal()[0].args, 'setnode=null ino=7')

    def test_tracebacks_name_the_method_except_for_handle_tests(self):
        node = self.inode(5)
        self.assertEqual(traceback_entries(node.inode_open, self.itab),
                         ['vorx_inode.pyInode.inode_open'])
        self.assertEqual(traceback_entries(node.quota_update, self.txn, 'x', 0, 0, 0, 0, 0),
                         ['vorx_inode.pyInode.quota_update'])
        ctl.force('vorx_inode_chk', vorx.VORX_ECORRUPT)
        self.assertEqual(traceback_entries(node.inode_chk), ['vorx_inode.pyInode.inode_chk'])
        self.assertEqual(traceback_entries(node.quota_get, None), [])


class Check(InodeTest):
    def run_every_method(self, node, setnode):
        node.inode_open(self.itab, setnode, 9)
        node.inode_init(2, True)
        node.inode_chk()
        node.inode_setquota(0, 0, 0, 0)
        node.quota_set(self.txn, 0, 1, 0, 3, 0, 5, 0, 7, 8, 9)
        node.quota_get(self.txn)
        node.quota_update(self.txn, 1, 1, 1, 1, 1, 1)
        node.inode_close()

    def test_every_return_code_reaches_check_zero_included(self):
        seen = self.record_checks()
        self.run_every_method(vorx_inode.pyInode(), None)
        self.assertEqual(seen, [0] * 7)  # inode_close's code is not judged

    def test_the_library_code_is_what_check_gets(self):
        seen = self.record_checks()
        functions = ['vorx_inode_open', 'vorx_misc_inode_init', 'vorx_inode_chk',
                     'vorx_inode_setquota', 'vorx_inode_usage_set', 'vorx_inode_usage_get',
                     'vorx_inode_usg', 'vorx_inode_close']
        for code, function in enumerate(functions, 40):
            ctl.force(function, code)
        self.run_every_method(vorx_inode.pyInode(), None)
        self.assertEqual(seen, range(40, 47))
        self.assertEqual([c.function for c in ctl.journal()], functions)

    def test_a_raise_from_check_leaves_the_effect_in_place(self):
        node = self.inode(3)
        ctl.force('vorx_inode_usage_set', vorx.VORX_EBUSY, ctl.FORCE_AFTER)
        self.library_error(vorx.VORX_EBUSY, node.quota_set, self.txn, *range(10))
        self.assertEqual(node.quota_get(self.txn), tuple(range(10)))

    def test_a_refused_open_still_leaves_a_record_to_close(self):
        node = vorx_inode.pyInode()
        ctl.force('vorx_inode_open', vorx.VORX_ENOENT)
        self.assertRaises(vorx.vorx_error, node.inode_open, self.itab, None, 4)
        node.inode_close()
        node.inode_close()
        self.assertEqual(ctl.functions(), ['vorx_inode_open', 'vorx_inode_close'])

    def test_without_vorx_error_the_call_happens_then_raises_name_error(self):
        node = self.inode(3)
        ctl.reset()
        del vorx_inode.vorx_error
        self.assertRefused(NameError, "name 'vorx_error' is not defined", node.inode_setquota,
                           5, 6, 7, 8)
        self.assertEqual(ctl.functions(), ['vorx_inode_setquota'])
        self.restore_vorx_error()
        self.assertEqual(node.quota_get(self.txn)[::2], (5, 6, 7, 8, 0))

    def test_outputs_start_zeroed_and_come_back_as_longs(self):
        node = self.inode(3)
        node.quota_set(self.txn, *range(1, 11))
        ctl.force('vorx_inode_usage_get', 0)  # success, and nothing written
        result = node.quota_get(self.txn)
        self.assertEqual(result, (0,) * 10)
        self.assertEqual([type(v) for v in result], [long] * 10)


class InterpreterLock(InodeTest):
    def test_every_library_call_runs_without_the_lock(self):
        Check.run_every_method.im_func(self, vorx_inode.pyInode(), self.inode(2))
        node = self.inode(4)
        del node
        self.assertEqual(set(c.function for c in ctl.journal()), {
            'vorx_inode_open', 'vorx_inode_init', 'vorx_misc_inode_init', 'vorx_inode_chk',
            'vorx_inode_setquota', 'vorx_inode_usage_set', 'vorx_inode_usage_get',
            'vorx_inode_usg', 'vorx_inode_close'})
        self.assertLockReleased()

    def test_another_thread_runs_while_a_library_call_is_held(self):
        node = self.inode(6)
        results = []
        ctl.pause_next('vorx_inode_chk')
        caller = threading.Thread(target=lambda: results.append(node.inode_chk()))
        caller.start()
        try:
            self.assertTrue(ctl.wait_paused())
            other = threading.Thread(target=lambda: results.append(sum(range(1000))))
            other.start()
            other.join(5)
            self.assertEqual(results, [499500])  # ran while inode_chk is in the library
        finally:
            ctl.resume()
            caller.join(10)
        self.assertEqual(results, [499500, None])
        self.assertEqual(ctl.pauses_expired(), 0)


class MendedFaults(InodeTest):
    def test_opening_an_open_record_closes_the_earlier_state_first(self):
        node = self.inode(5)
        blocks = ctl.live_blocks()
        ctl.reset()
        node.inode_open(self.itab, None, 6)
        self.assertEqual(ctl.functions(), ['vorx_inode_close', 'vorx_inode_open'])
        self.assertEqual(ctl.live_blocks(), blocks)
        closed = vorx_inode.pyInode()
        ctl.reset()
        closed.inode_open(self.itab, None, 6)
        self.assertEqual(ctl.functions(), ['vorx_inode_open'])

    def test_arguments_outlive_a_conversion_that_empties_their_keyword_dict(self):
        # The last argument converted empties the dict the others came in.
        node, t = self.inode(5), self.txn
        call_emptying(node.dir_add, {'txn': t, 'name': fresh_bytes(1000), 'cver': 1, 'type': 4,
                                     'cino': 7}, 'namelen', 1000)
        self.assertEqual(node.dir_lookup(t, fresh_bytes(1000), 1000, 1), (4, 1, 1, 7))
        call_emptying(node.eatr_update, {'txn': t, 'aid': 3, 'ver': 1, 'buf': fresh_bytes(1000)},
                      'size', 1000)
        self.assertEqual(node.eatr_lookup(t, 3, 1), (1, fresh_bytes(1000)))
        # A transaction that only the dict held lives until the call is over.
        other = self.inode(6)
        kwargs = {'txn': vorx_bdb.vorx_txn(self.env), 'name': 'x', 'namelen': 1, 'cver': 1,
                  'type': 4}
        ctl.reset()
        call_emptying(other.dir_add, kwargs, 'cino', 7)
        self.assertEqual(ctl.functions(), ['vorx_dir_add', 'vorx_txn_abort'])


class Destructor(InodeTest):
    # What the shared destructor case needs.
    record_type = vorx_inode.pyInode
    close_name = 'inode_close'
    library_close = 'vorx_inode_close'

    def holding(self, record_type):
        node = record_type()
        node.inode_open(self.itab, None, 5)
        return node

    # The shared cases whose expectations hold for pyInode as they stand.
    for _name in ('test_a_close_that_stores_the_object_runs_once_and_the_object_is_freed',
                  'test_the_types_own_close_follows_a_close_that_raises_or_skips_it',
                  'test_a_close_that_assigns_the_class_leaves_both_classes_counts_right',
                  'test_a_slot_set_during_close_is_released'):
        locals()[_name] = getattr(DestructorCases, _name).im_func
    del _name

    def test_an_open_node_is_closed_when_released(self):
        node = self.inode(5)
        closed = vorx_inode.pyInode()
        ctl.reset()
        del node, closed
        self.assertEqual(ctl.functions(), ['vorx_inode_close'])

    def test_a_subclass_close_runs_and_its_failure_is_reported(self):
        calls = []

        class Logged(vorx_inode.pyInode):
            def inode_close(self):
                calls.append('closed')
                raise KeyError('close failed')
        node = Logged()
        node.inode_open(self.itab, None, 5)
        stderr, sys.stderr = sys.stderr, StringIO.StringIO()
        try:
            del node
        finally:
            reported, sys.stderr = sys.stderr.getvalue(), stderr
        self.assertEqual(calls, ['closed'])
        self.assertIn('KeyError', reported)
        self.assertIn('ignored', reported)

    def test_a_close_that_keeps_the_object_leaves_it_alive(self):
        kept = []
        keeping = [True]

        class Keeper(vorx_inode.pyInode):
            def inode_close(self):
                if keeping[0]:
                    kept.append(self)
                return vorx_inode.pyInode.inode_close(self)
        type_refs = sys.getrefcount(Keeper)
        ctl.reset()
        # Each freed object's memory would go to the next one made.
        for ino in range(1, 201):
            node = Keeper()
            node.inode_open(self.itab, None, ino)
            del node
        self.assertEqual(len(kept), 200)
        self.assertEqual(len(set(map(id, kept))), 200)
        self.assertEqual(set(map(type, kept)), {Keeper})
        self.assertEqual(ctl.functions(), ['vorx_inode_open', 'vorx_inode_close'] * 200)
        keeping[0] = False
        ctl.reset()
        kept[0].inode_close()
        del kept[:]  # released for good now, without a second library close
        self.assertEqual(ctl.journal(), [])
        self.assertEqual(sys.getrefcount(Keeper), type_refs)


if __name__ == '__main__':
    unittest.main()
