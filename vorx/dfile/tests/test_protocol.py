"""pyDFile under the binding call protocol: its open and close, argument errors
(which reach no library function), check on every return code, the arguments the
library gets, and its destructor."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_dfile
from binding_fixture import traceback_entries
from db_record_cases import DbRecordCases
from dfile_fixture import DfileTest


class Life(DbRecordCases, DfileTest):
    record_type = vorx_dfile.pyDFile
    family = 'dfile'
    open_journal = 'nfiles=4'
    remove = staticmethod(vorx_dfile.dfile_remove)

    def open_args(self, env, dbfile, init):
        return (env, 4, dbfile, init)


class ArgumentErrors(DfileTest):
    def test_refused_calls_reach_no_library_function(self):
        d, t = self.dfile(), self.txn
        self.assertRefusedRows([
            (d.dfile_open, (self.env, 2 ** 31, 'x.db', 1), {}, OverflowError,
             'value too large to convert to int'),
            (d.dfile_open, (None, 4, 'x.db', 1), {}, TypeError,
             "Argument 'env' has incorrect type (expected vorx_bdb.vorx_env, got NoneType)"),
            (d.dfile_open, (self.env, 4, 'x.db'), {}, TypeError,
             'dfile_open() takes exactly 4 positional arguments (3 given)'),
            (d.dfile_open, (None, 'four', 'x.db', 1), {}, TypeError, 'an integer is required'),
            (d.dfile_get, (t,), {}, TypeError,
             'dfile_get() takes exactly 2 positional arguments (1 given)'),
            (d.dfile_get, (t, 1), {'flags': 0}, TypeError,
             "dfile_get() got an unexpected keyword argument 'flags'"),
            (d.dfile_get, (None, 1), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"),
            (d.dfile_get, (t, 2 ** 31), {}, OverflowError, 'value too large to convert to int'),
            (d.dfile_set, (t, 1, 2, 3, 4, 5), {}, TypeError,
             'dfile_set() takes exactly 7 positional arguments (6 given)'),
            (d.dfile_set, (t, 1, 2, 3, 4, 5, 2 ** 63), {}, OverflowError, None),
            (d.dfile_set, (t, 1, 2 ** 31, 3, 4, 5, 6), {}, OverflowError,
             'value too large to convert to int'),
            (d.dfile_set, (d, 1, 2, 3, 4, 5, 6), {}, TypeError,
             "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, "
             "got vorx_dfile.pyDFile)"),
            (d.dfile_close, (None,), {}, TypeError, 'dfile_close() takes no arguments (1 given)'),
        ])

    def test_tracebacks_name_the_method_except_for_handle_tests(self):
        d = self.dfile()
        self.assertEqual(traceback_entries(d.dfile_get, self.txn, 1),
                         ['vorx_dfile.pyDFile.dfile_get'])
        self.assertEqual(traceback_entries(d.dfile_set, None, 1, 2, 3, 4, 5, 6), [])


class Calls(DfileTest):
    def test_the_library_gets_the_arguments_in_order_and_flags_zero(self):
        d = self.dfile(nfiles=10)
        ctl.reset()
        d.dfile_set(self.txn, 9, 8, 7, 6, 5, 4)
        d.dfile_get(self.txn, 9)
        d.dfile_set(used=1, ooff=2, coff=3, over=4, ver=5, dindex=6, txn=self.txn)
        self.assertEqual([(c.function, c.args) for c in ctl.journal()], [
            ('vorx_dfile_set', 'dindex=9 ver=8 over=7 coff=6 ooff=5 used=4'),
            ('vorx_dfile_get', 'dindex=9 flags=0'),
            ('vorx_dfile_set', 'dindex=6 ver=5 over=4 coff=3 ooff=2 used=1'),
        ])
        self.assertLockReleased()

    def test_every_return_code_but_close_reaches_check(self):
        functions = ['vorx_dfile_create', 'vorx_dfile_open', 'vorx_dfile_set', 'vorx_dfile_get',
                     'vorx_dfile_remove']
        for function in functions:
            ctl.force(function, 0, ctl.FORCE_AFTER)
        ctl.force('vorx_dfile_close', 55)
        seen = self.record_checks()
        d = self.dfile()
        d.dfile_set(self.txn, 1, 1, 1, 1, 1, 1)
        d.dfile_get(self.txn, 1)
        vorx_dfile.dfile_remove(self.env, 'other.db')
        d.dfile_close()
        self.assertEqual(seen, [0] * 5)
        self.assertEqual(ctl.functions(), functions + ['vorx_dfile_close'])

    def test_outputs_start_zeroed_and_keep_their_widths(self):
        d = self.dfile()
        d.dfile_set(self.txn, 1, 1, 2, 3, 4, 5)
        ctl.force('vorx_dfile_get', 0)  # success, and nothing written
        self.assertEqual(d.dfile_get(self.txn, 1), (0, 0, 0, 0, 0))
        result = d.dfile_get(self.txn, 1)
        self.assertEqual(result, (1, 2, 3, 4, 5))
        self.assertEqual(map(type, result), [int, int, long, long, long])

    def test_a_raise_from_check_leaves_the_effect_in_place(self):
        d = self.dfile()
        ctl.force('vorx_dfile_set', vorx.VORX_EBUSY, ctl.FORCE_AFTER)
        self.library_error(vorx.VORX_EBUSY, d.dfile_set, self.txn, 2, 1, 1, 1, 1, 1)
        self.assertEqual(d.dfile_get(self.txn, 2), (1, 1, 1, 1, 1))


if __name__ == '__main__':
    unittest.main()
