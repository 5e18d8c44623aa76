"""pyFastFile under the binding call protocol: construction, argument errors (which
reach no library function), calls without a handle, check on every return code,
outputs and their types, ffile_delete, and the destructor."""
import os
import threading
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_fastfile
from binding_fixture import traceback_entries
from destructor_cases import DestructorCases
from fastfile_fixture import FastFileTest
from keyword_emptier import call_emptying, fresh_bytes

pyFastFile = vorx_fastfile.pyFastFile
READ, WRITE = vorx_fastfile.OPEN_READ, vorx_fastfile.OPEN_WRITE


class Construction(FastFileTest):
    def test_argument_errors_make_no_library_call(self):
        self.assertRefusedRows([
            (pyFastFile, (), {}, TypeError,
             '__cinit__() takes exactly 2 positional arguments (0 given)'),
            (pyFastFile, (4096,), {}, TypeError,
             '__cinit__() takes exactly 2 positional arguments (1 given)'),
            (pyFastFile, (4096, 0, 0), {}, TypeError,
             '__cinit__() takes exactly 2 positional arguments (3 given)'),
            (pyFastFile, (4096, 0), {'dwsize': 512}, TypeError,
             "__cinit__() got multiple values for keyword argument 'dwsize'"),
            (pyFastFile, (4096, 0), {'mode': 1}, TypeError,
             "__cinit__() got an unexpected keyword argument 'mode'"),
            (pyFastFile, (2 ** 31, 0), {}, OverflowError, 'value too large to convert to int'),
            (pyFastFile, (4096, '1'), {}, TypeError, 'an integer is required'),
        ])
        self.assertEqual(traceback_entries(pyFastFile), ['vorx_fastfile.pyFastFile.__cinit__'])

    def test_the_create_call_gets_its_arguments(self):
        live = ctl.live_fastfiles()
        made = [pyFastFile(4096, vorx_fastfile.FF_LAZY), pyFastFile(lazy=0, dwsize=512.7)]
        self.assertEqual([(c.function, c.args) for c in ctl.journal()],
                         [('vorx_fastfile_create', 'dwsize=4096 lazy=1'),
                          ('vorx_fastfile_create', 'dwsize=512 lazy=0')])
        self.assertLockReleased()
        self.assertEqual(ctl.live_fastfiles(), live + 2)
        del made
        self.assertEqual(ctl.live_fastfiles(), live)

    def test_a_refused_create_yields_no_object(self):
        live = ctl.live_fastfiles()
        self.library_error(vorx.VORX_EINVAL, pyFastFile, 1000, 0)
        self.assertEqual(traceback_entries(pyFastFile, 1000, 0),
                         ['vorx_fastfile.pyFastFile.__cinit__'])
        self.assertEqual(ctl.functions(), ['vorx_fastfile_create'] * 2)
        self.assertEqual(ctl.live_fastfiles(), live)

    def test_a_handle_made_for_a_refused_create_goes_back(self):
        live = ctl.live_fastfiles()
        ctl.force('vorx_fastfile_create', vorx.VORX_EBUSY, ctl.FORCE_AFTER)
        self.library_error(vorx.VORX_EBUSY, pyFastFile, 4096, 0)
        self.assertEqual(ctl.functions(), ['vorx_fastfile_create', 'vorx_fastfile_close'])
        self.assertEqual(ctl.live_fastfiles(), live)


class Methods(FastFileTest):
    def test_argument_errors_make_no_library_call(self):
        f = pyFastFile(4096, 0)
        name = self.path('f.ff')
        self.assertRefusedRows([
            (f.ffile_open, (WRITE, name, 0), {}, TypeError,
             'ffile_open() takes exactly 4 positional arguments (3 given)'),
            (f.ffile_open, (WRITE, name + '\0x', 0, 0), {}, TypeError,
             "ffile_open() argument 'fname' must be a path without NUL bytes"),
            (f.ffile_open, (WRITE, None, 0, 0), {}, TypeError, None),
            (f.ffile_open, (2 ** 31, name, 0, 0), {}, OverflowError,
             'value too large to convert to int'),
            (f.ffile_open, (WRITE, name, 2 ** 63, 0), {}, OverflowError, None),
            (f.ffile_newblk, ('abc', 3), {}, TypeError,
             'ffile_newblk() takes exactly 3 positional arguments (2 given)'),
            (f.ffile_newblk, ('abc', 4, 1), {}, ValueError,
             "ffile_newblk() argument 'buflen' is 4, outside 0..3 (the length of 'buf')"),
            (f.ffile_newblk, ('abc', -1, 1), {}, ValueError,
             "ffile_newblk() argument 'buflen' is -1, outside 0..3 (the length of 'buf')"),
            (f.ffile_newblk, (None, 0, 1), {}, TypeError, None),
            (f.ffile_newblk, ('abc', 3, 2 ** 64), {}, OverflowError, None),
            (f.ffile_blobwrite, ('abc', 3, 0), {}, TypeError,
             'ffile_blobwrite() takes exactly 4 positional arguments (3 given)'),
            (f.ffile_blobwrite, ('abc', 9, 0, 9), {}, ValueError,
             "ffile_blobwrite() argument 'buflen' is 9, outside 0..3 (the length of 'buf')"),
            (f.ffile_blobwrite, ('abc', 3, 0, 2 ** 31), {}, OverflowError,
             'value too large to convert to int'),
            (f.ffile_flush, (1,), {}, TypeError, 'ffile_flush() takes no arguments (1 given)'),
            (f.ffile_bpartsize, (1,), {}, TypeError,
             'ffile_bpartsize() takes no arguments (1 given)'),
            (f.ffile_blobread, (1,), {}, TypeError,
             'ffile_blobread() takes no arguments (1 given)'),
            (f.close, (1,), {}, TypeError, 'close() takes no arguments (1 given)'),
        ])

    def test_close_gives_the_handle_back_once_and_the_methods_then_refuse(self):
        f = pyFastFile(4096, 0)
        ctl.reset()
        self.assertIsNone(f.close())
        self.assertIsNone(f.close())
        self.assertEqual(ctl.functions(), ['vorx_fastfile_close'])
        self.assertRefusedRows([
            (f.ffile_open, (WRITE, self.path('f.ff'), 0, 0), {}, ValueError,
             'ffile_open() on a closed fast file'),
            (f.ffile_newblk, ('x', 1, 1), {}, ValueError, 'ffile_newblk() on a closed fast file'),
            (f.ffile_flush, (), {}, ValueError, 'ffile_flush() on a closed fast file'),
            (f.ffile_blobwrite, ('x', 1, 0, 1), {}, ValueError,
             'ffile_blobwrite() on a closed fast file'),
            (f.ffile_bpartsize, (), {}, ValueError, 'ffile_bpartsize() on a closed fast file'),
            (f.ffile_blobread, (), {}, ValueError, 'ffile_blobread() on a closed fast file'),
        ])
        self.assertEqual(traceback_entries(f.ffile_flush),
                         ['vorx_fastfile.pyFastFile.ffile_flush'])

    def test_every_return_code_but_close_reaches_check(self):
        functions = ['vorx_fastfile_create', 'vorx_fastfile_open', 'vorx_fastfile_newblk',
                     'vorx_fastfile_blobwrite', 'vorx_fastfile_bpartsize',
                     'vorx_fastfile_flush', 'vorx_fastfile_open', 'vorx_fastfile_blobread',
                     'vorx_fastfile_delete']
        seen = self.record_checks()
        f = pyFastFile(4096, 0)
        f.ffile_open(WRITE, self.path('f.ff'), 0, 0)
        f.ffile_newblk('block', 5, 7)
        f.ffile_blobwrite('blob', 4, 0, 4)
        f.ffile_bpartsize()
        f.ffile_flush()
        f.ffile_open(READ, self.path('f.ff'), 0, 0)
        f.ffile_blobread()
        ctl.force('vorx_fastfile_close', 66, ctl.FORCE_AFTER)
        f.close()
        vorx_fastfile.ffile_delete(self.path('f.ff'))
        self.assertEqual(seen, [0] * len(functions))
        self.assertEqual(ctl.functions(), functions[:8] + ['vorx_fastfile_close'] + functions[8:])
        self.assertLockReleased()

    def test_outputs_start_zeroed_and_keep_their_widths(self):
        f = self.fast_file(WRITE, 'f.ff')
        for function in ('vorx_fastfile_newblk', 'vorx_fastfile_blobwrite',
                         'vorx_fastfile_flush', 'vorx_fastfile_bpartsize'):
            ctl.force(function, 0)  # success, and nothing written
        self.assertEqual(f.ffile_newblk('abc', 3, 1), (0, 0))
        self.assertEqual(f.ffile_blobwrite('abc', 3, 0, 3), 0)
        self.assertEqual(f.ffile_flush(), 0)
        self.assertEqual(f.ffile_bpartsize(), (0, 0))
        at, taken = f.ffile_newblk('abc', 3, 1)
        self.assertEqual((type(at), type(taken)), (long, int))
        self.assertEqual(type(f.ffile_blobwrite('abc', 3, 0, 3)), int)
        self.assertEqual(type(f.ffile_flush()), long)
        self.assertEqual(map(type, f.ffile_bpartsize()), [long, long])
        f.ffile_open(READ, self.path('f.ff'), 0, 0)
        ctl.force('vorx_fastfile_blobread', 0)
        self.assertEqual(f.ffile_blobread(), ('', 0, 0, 0))
        data, key, kind, offset = f.ffile_blobread()
        self.assertEqual((data, key, kind, offset), ('abc', 1, 1, 0))
        self.assertEqual(map(type, (data, key, kind, offset)), [str, long, int, long])

    def test_a_close_from_another_thread_while_check_runs_leaves_the_read_its_bytes(self):
        writer = self.fast_file(WRITE, 'f.ff')
        writer.ffile_newblk(fresh_bytes(1000), 1000, 3)
        writer.close()
        reader = self.fast_file(READ, 'f.ff')
        closer = threading.Thread(target=reader.close)

        class Yielding(object):
            @staticmethod
            def check(rc):  # lets another thread run, as any Python code may
                closer.start()
                closer.join()
        vorx_fastfile.vorx_error = Yielding
        ctl.reset()
        self.assertEqual(reader.ffile_blobread(), (fresh_bytes(1000), 3, 1, 0))
        self.assertEqual(ctl.functions(), ['vorx_fastfile_blobread', 'vorx_fastfile_close'])

    def test_the_data_outlives_a_conversion_that_empties_its_keyword_dict(self):
        f = self.fast_file(WRITE, 'f.ff')
        call_emptying(f.ffile_newblk, {'buf': fresh_bytes(1000), 'handle': 5}, 'buflen', 1000)
        f.close()
        self.assertEqual(self.records(self.fast_file(READ, 'f.ff')),
                         [(fresh_bytes(1000), 5, 1, 0)])


class Delete(FastFileTest):
    def test_delete_returns_the_accepted_code(self):
        name = self.path(u'gone.ff')
        open(name, 'w').close()
        result = vorx_fastfile.ffile_delete(name)
        self.assertEqual((result, type(result)), (0, int))
        self.assertFalse(os.path.exists(name))
        self.assertEqual(ctl.journal()[0].args, 'name=' + name)
        self.library_error(vorx.VORX_ENOENT, vorx_fastfile.ffile_delete, name)
        self.assertEqual(traceback_entries(vorx_fastfile.ffile_delete, name),
                         ['vorx_fastfile.ffile_delete'])
        seen = self.record_checks()
        ctl.force('vorx_fastfile_delete', 3)
        self.assertEqual(vorx_fastfile.ffile_delete(name), 3)  # whatever check let through
        self.assertEqual(seen, [3])

    def test_argument_errors_make_no_library_call(self):
        delete = vorx_fastfile.ffile_delete
        self.assertRefusedRows([
            (delete, ('a', 'b'), {}, TypeError, 'ffile_delete() takes exactly one argument (2 given)'),
            (delete, (), {'name': 'a'}, TypeError, 'ffile_delete() takes no keyword arguments'),
            (delete, ('a\0b',), {}, TypeError,
             "ffile_delete() argument 'name' must be a path without NUL bytes"),
            (delete, (None,), {}, TypeError, None),
        ])


class Destructor(DestructorCases, FastFileTest):
    record_type = pyFastFile
    close_name = 'close'
    library_close = 'vorx_fastfile_close'

    def holding(self, record_type):
        return record_type(4096, 0)


if __name__ == '__main__':
    unittest.main()
