"""pySInfo under the binding call protocol: its open and close, argument errors
(which reach no library function), check on every return code, the interpreter
lock released around each library call, and its destructor."""
import threading
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_bdb
import vorx_sinfo
from binding_fixture import traceback_entries
from db_record_cases import DbRecordCases
from lock_fixture import in_check_window
from sinfo_fixture import SinfoTest


class Life(DbRecordCases, SinfoTest):
    record_type = vorx_sinfo.pySInfo
    family = 'sinfo'
    remove = staticmethod(vorx_sinfo.sinfo_remove)


class ArgumentErrors(SinfoTest):
    def test_refused_calls_reach_no_library_function(self):
        s, t = self.sinfo(), self.txn
        txn_none = "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"
        cursor_none = ("Argument 'cursor' has incorrect type (expected vorx_bdb.vorx_cursor, "
                       "got NoneType)")
        self.assertRefusedRows([
            (s.sinfo_open, (self.env, 'x'), {}, TypeError,
             'sinfo_open() takes exactly 3 positional arguments (2 given)'),
            (s.sinfo_open, (), {'env': self.env, 'init': 1}, TypeError,
             'sinfo_open() takes exactly 3 positional arguments (1 given)'),
            (s.sinfo_set, (t, 1, 2, 3, 4), {}, TypeError,
             'sinfo_set() takes exactly 6 positional arguments (5 given)'),
            (s.sinfo_set, (t, 1, 2, 3, 4, 5), {'sino': 1}, TypeError,
             "sinfo_set() got multiple values for keyword argument 'sino'"),
            (s.sinfo_get, (t, 1), {'mode': 1}, TypeError,
             "sinfo_get() got an unexpected keyword argument 'mode'"),
            (s.sinfo_purge, (t, 1, 2), {}, TypeError,
             'sinfo_purge() takes exactly 2 positional arguments (3 given)'),
            (s.sinfo_list, (t,), {}, TypeError,
             'sinfo_list() takes exactly 2 positional arguments (1 given)'),
            (s.sinfo_next, (), {}, TypeError, 'sinfo_next() takes exactly one argument (0 given)'),
            (s.sinfo_end, (), {'cursor': None}, TypeError,
             'sinfo_end() takes no keyword arguments'),
            (s.sinfo_close, (1,), {}, TypeError, 'sinfo_close() takes no arguments (1 given)'),
            (s.sinfo_set, (t, 2 ** 63, 0, 0, 0, 0), {}, OverflowError, None),
            (s.sinfo_set, (t, 0, 0, 2 ** 31, 0, 0), {}, OverflowError,
             'value too large to convert to int'),
            (s.sinfo_set, (t, 0, 0, 0, -2 ** 31 - 1, 0), {}, OverflowError,
             'value too large to convert to int'),
            (s.sinfo_set, (t, 0, 0, 0, 0, '5'), {}, TypeError, 'an integer is required'),
            (s.sinfo_get, (t, None), {}, TypeError, 'an integer is required'),
            (s.sinfo_set, (None, 0, 0, 0, 0, 0), {}, TypeError, txn_none),
            (s.sinfo_get, (None, 1), {}, TypeError, txn_none),
            (s.sinfo_purge, (self.env, 1), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_bdb.vorx_env)"),
            (s.sinfo_list, (None, 0), {}, TypeError, txn_none),
            (s.sinfo_next, (None,), {}, TypeError, cursor_none),
            (s.sinfo_end, (None,), {}, TypeError, cursor_none),
            (s.sinfo_end, (t,), {}, TypeError,
             "Argument 'cursor' has incorrect type (expected vorx_bdb.vorx_cursor, "
             "got vorx_bdb.vorx_txn)"),
        ])

    def test_tracebacks_name_the_method_except_for_handle_tests(self):
        s = self.sinfo()
        self.assertEqual(traceback_entries(s.sinfo_get, self.txn, 'x'),
                         ['vorx_sinfo.pySInfo.sinfo_get'])
        self.assertEqual(traceback_entries(s.sinfo_get, self.txn, 99),
                         ['vorx_sinfo.pySInfo.sinfo_get'])
        self.assertEqual(traceback_entries(s.sinfo_next, None), [])


class Check(SinfoTest):
    def run_every_method(self, s):
        s.sinfo_open(self.env, 'sinfo.db', True)
        s.sinfo_set(self.txn, 5, 6, 7, 8, 9)
        s.sinfo_get(self.txn, 5)
        cursor = s.sinfo_list(self.txn, 0)[0]
        s.sinfo_next(cursor)
        s.sinfo_end(cursor)
        s.sinfo_purge(self.txn, 5)
        vorx_sinfo.sinfo_remove(self.env, 'other.db')
        s.sinfo_close()

    def test_every_return_code_but_close_reaches_check(self):
        for code in (0, 70):
            functions = ['vorx_sinfo_create', 'vorx_sinfo_open', 'vorx_sinfo_set',
                         'vorx_sinfo_get', 'vorx_sinfo_list', 'vorx_sinfo_next',
                         'vorx_sinfo_end', 'vorx_sinfo_purge', 'vorx_sinfo_remove']
            for function in functions:
                ctl.force(function, code, ctl.FORCE_AFTER)
            seen = self.record_checks()
            self.run_every_method(vorx_sinfo.pySInfo())
            self.assertEqual(seen, [code] * len(functions))
            # The cursor object goes when run_every_method returns.
            self.assertEqual(ctl.functions(),
                             functions + ['vorx_sinfo_close', 'vorx_cursor_release'])
            self.assertLockReleased()
            ctl.reset()

    def test_outputs_start_zeroed_and_keep_their_widths(self):
        s = self.sinfo()
        s.sinfo_set(self.txn, 5, 1, 2, 3, 4)
        ctl.force('vorx_sinfo_get', 0)  # success, and nothing written
        self.assertEqual(s.sinfo_get(self.txn, 5), (0, 0, 0, 0))
        result = s.sinfo_get(self.txn, 5)
        self.assertEqual(result, (1, 2, 3, 4))
        self.assertEqual(map(type, result), [long, int, int, long])
        cursor, sino, ino, method, sgen, stime = s.sinfo_list(self.txn, 0)
        self.assertEqual(map(type, (sino, ino, method, sgen, stime)), [long, long, int, int, long])
        self.assertEqual(map(type, s.sinfo_list(self.txn, 0)[1:]), [long, long, int, int, long])
        s.sinfo_set(self.txn, 6, 1, 2, 3, 4)
        self.assertEqual(map(type, s.sinfo_next(cursor)), [long, long, int, int, long])

    def test_without_vorx_error_the_call_happens_then_raises_name_error(self):
        s = self.sinfo()
        ctl.reset()
        del vorx_sinfo.vorx_error
        self.assertRefused(NameError, "name 'vorx_error' is not defined", s.sinfo_set,
                           self.txn, 1, 2, 3, 4, 5)
        self.assertEqual(ctl.functions(), ['vorx_sinfo_set'])
        self.restore_vorx_error()
        self.assertEqual(s.sinfo_get(self.txn, 1), (2, 3, 4, 5))

    def test_a_walk_refused_by_check_leaves_no_cursor(self):
        s = self.sinfo()
        s.sinfo_set(self.txn, 1, 1, 1, 1, 1)
        cursors = ctl.live_cursors()
        self.library_error(vorx.VORX_ENOENT, s.sinfo_list, self.txn, 2)
        self.assertEqual(ctl.live_cursors(), cursors)
        ctl.reset()
        ctl.force('vorx_sinfo_list', vorx.VORX_EBUSY, ctl.FORCE_AFTER)  # a cursor made, then refused
        self.library_error(vorx.VORX_EBUSY, s.sinfo_list, self.txn, 0)
        self.assertEqual(ctl.functions(), ['vorx_sinfo_list', 'vorx_sinfo_end'])
        self.assertEqual(ctl.live_cursors(), cursors)
        walk = s.sinfo_list(self.txn, 0)
        self.assertEqual(ctl.live_cursors(), cursors + 1)
        del walk  # a walk nobody ended goes with its cursor object
        self.assertEqual(ctl.live_cursors(), cursors)


    def test_a_close_while_a_walk_is_in_its_check_ends_the_walks_cursor(self):
        s = self.sinfo()
        s.sinfo_set(self.txn, 1, 1, 1, 1, 1)
        cursors = ctl.live_cursors()
        ctl.reset()
        ctl.force('vorx_sinfo_list', vorx.VORX_EBUSY, ctl.FORCE_AFTER)  # a cursor made, then refused
        error = in_check_window(vorx_sinfo, lambda: s.sinfo_list(self.txn, 0), s.sinfo_close)
        self.assertEqual((type(error), error.errno), (vorx.vorx_error, vorx.VORX_EBUSY))
        self.assertEqual(ctl.live_cursors(), cursors)
        self.assertEqual(ctl.functions(), ['vorx_sinfo_list', 'vorx_sinfo_end', 'vorx_sinfo_close'])


class InterpreterLock(SinfoTest):
    def test_another_thread_runs_while_a_library_call_is_held(self):
        s = self.sinfo()
        results = []
        ctl.pause_next('vorx_sinfo_set')
        caller = threading.Thread(target=lambda: results.append(
            s.sinfo_set(self.txn, 1, 1, 1, 1, 1)))
        caller.start()
        try:
            self.assertTrue(ctl.wait_paused())
            other = threading.Thread(target=lambda: results.append('other'))
            other.start()
            other.join(5)
            self.assertEqual(results, ['other'])  # ran while sinfo_set is in the library
        finally:
            ctl.resume()
            caller.join(10)
        self.assertEqual(results, ['other', None])


if __name__ == '__main__':
    unittest.main()
