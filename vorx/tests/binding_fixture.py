"""What the tests of the binding modules share: a fresh home folder with an
environment and a transaction and a clean library journal; ways to look at
refusals, at what reaches vorx_error.check and at what a destructor reports; and
imports of a module against fake companions (vorx_bdb, vorx_itabm and vorx), each
in a fresh interpreter."""
import gc
import imp
import os
import shutil
import StringIO
import subprocess
import sys
import tempfile
import textwrap
import traceback
import types
import unittest
import weakref

import vorx
import vorx64_testctl as ctl
import vorx_bdb


class Refusals(object):
    """Mixed into a TestCase: a call's refusal, with its exception and message."""

    def assertRefused(self, exception, message, function, *args, **kwargs):
        with self.assertRaises(exception) as caught:
            function(*args, **kwargs)
        if message is not None:
            self.assertEqual(str(caught.exception), message)
        return caught.exception


class BindingTest(Refusals, unittest.TestCase):
    module = None  # the binding module under test

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='vorx-binding-')
        self.addCleanup(shutil.rmtree, self.home)
        self.env = vorx_bdb.vorx_env(self.home)
        self.txn = vorx_bdb.vorx_txn(self.env)
        self.addCleanup(self.restore_vorx_error)
        ctl.reset()
        self.addCleanup(ctl.reset)

    def restore_vorx_error(self):
        self.module.vorx_error = vorx.vorx_error

    def record_checks(self):
        """Gives the module a vorx_error whose check records the codes it gets."""
        seen = []

        class Recorder(object):
            @staticmethod
            def check(rc):
                seen.append(rc)
        self.module.vorx_error = Recorder
        return seen

    def assertRefusedRows(self, table):
        """Rows of (method, args, kwargs, exception, message): each call is refused
        with that exception and message, and reaches no library function."""
        for method, args, kwargs, exception, message in table:
            ctl.reset()
            self.assertRefused(exception, message, method, *args, **kwargs)
            self.assertEqual(ctl.journal(), [], (method.__name__, args, kwargs))

    def assertLockReleased(self):
        """Every library call since the last reset ran without the interpreter lock."""
        calls = ctl.journal()
        self.assertTrue(calls)
        for call in calls:
            self.assertEqual(call.lock, ctl.LOCK_NOT_HELD, call.function)

    def library_error(self, code, function, *args, **kwargs):
        """The vorx_error a call raises, which must carry code."""
        error = self.assertRefused(vorx.vorx_error, None, function, *args, **kwargs)
        self.assertEqual(error.errno, code)
        return error


def traceback_entries(function, *args, **kwargs):
    """The names of the traceback entries that a failing call adds below the caller."""
    try:
        function(*args, **kwargs)
    except Exception:
        return [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])][1:]
    raise AssertionError('no exception')


class _UnraisableCapture(object):
    """A stderr for the host's unraisable reports. The report itself leaves out the
    traceback, so each write also notes the entries of every traceback alive then:
    the report's own is among them while it is being written."""

    def __init__(self):
        self.text = StringIO.StringIO()
        self.entries = set()

    def write(self, text):
        self.text.write(text)
        for tb in gc.get_objects():
            while isinstance(tb, types.TracebackType):
                self.entries.add(tb.tb_frame.f_code.co_name)
                tb = tb.tb_next


def unraisable(action):
    """What the host reports on stderr for unraisable errors while action runs, and
    the names of the traceback entries alive while it did."""
    capture = _UnraisableCapture()
    stderr, sys.stderr = sys.stderr, capture
    try:
        action()
    finally:
        sys.stderr = stderr
    return capture.text.getvalue(), capture.entries


# Companions made of plain classes whose slots give them the sizes the modules want.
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
            import %(module)s as module
        except Exception as e:
            entries = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
            print('%%s|%%s|%%s' %% (type(e).__name__, e, '/'.join(entries[1:])))
        else:
            print('imported|%%s' %% module.vorx_error.__module__)
    ''')


def import_with(module, **changes):
    """The two lines that importing module twice prints in a fresh interpreter whose
    companions are the fakes, each changed by appending the source given for it."""
    folder = tempfile.mkdtemp(prefix='vorx-fakes-')
    try:
        for name, source in GOOD_FAKES.items():
            with open(os.path.join(folder, name + '.py'), 'w') as f:
                f.write(source + changes.get(name, ''))
        module_dir = os.path.dirname(imp.find_module(module)[1])
        env = dict(os.environ, PYTHONPATH=folder + os.pathsep + module_dir)
        child = subprocess.Popen([sys.executable, '-c', IMPORT_TWICE % {'module': module}],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        assert child.returncode == 0, err
        return out.splitlines()
    finally:
        shutil.rmtree(folder)


class ImportCases(object):
    """Mixed into a TestCase for a module of the storage record families: its import
    checks the five vorx_bdb handle types, and nothing of vorx_itabm."""
    module_name = None

    def expect(self, changes, line):
        self.assertEqual(import_with(self.module_name, **changes), [line] * 2, changes)

    def test_the_fakes_themselves_import(self):
        self.expect({}, 'imported|vorx')

    def test_each_handle_type_must_have_its_exact_size(self):
        table = [('vorx_env', 120), ('vorx_env', 136), ('vorx_txn', 24), ('vorx_txn', 40),
                 ('vorx_lock', 72), ('vorx_cursor', 32), ('vorx_db', 16)]
        for name, size in table:
            self.expect({'vorx_bdb': "%s = handle('%s', %d)" % (name, name, size)},
                        'ValueError|vorx_bdb.%s has the wrong size, try recompiling|init %s'
                        % (name, self.module_name))

    def test_other_companion_failures(self):
        entry = 'init ' + self.module_name
        table = [
            ({'vorx_bdb': 'vorx_cursor = 5'},
             'TypeError|vorx_bdb.vorx_cursor is not a type object|' + entry),
            ({'vorx_bdb': 'del vorx_lock'},
             "AttributeError|'module' object has no attribute 'vorx_lock'|" + entry),
            ({'vorx': 'del vorx_error'}, 'ImportError|cannot import name vorx_error|' + entry),
            ({'vorx_bdb': 'raise ImportError("no handles here")'},
             'ImportError|no handles here|%s/<module>' % entry),
        ]
        for changes, line in table:
            self.expect(changes, line)

    def test_the_module_takes_nothing_from_vorx_itabm(self):
        folder = tempfile.mkdtemp(prefix='vorx-fakes-')
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, 'vorx_itabm.py'), 'w') as f:
            f.write('raise ImportError("vorx_itabm was imported")\n')
        env = dict(os.environ, PYTHONPATH=folder + os.pathsep + os.environ['PYTHONPATH'])
        out = subprocess.check_output(
            [sys.executable, '-c', 'import %s, sys; print("vorx_itabm" in sys.modules)'
             % self.module_name], env=env)
        self.assertEqual(out.strip(), 'False')


# A meta-path finder that, while the module imports vorx_bdb, takes what the half-made
# module then holds under the type's name, and makes that import fail.
TAKE_DURING_IMPORT = textwrap.dedent('''\
    import sys
    taken = []
    class Interloper(object):
        def find_module(self, name, path=None):
            if name == 'vorx_bdb':
                taken.append(getattr(sys.modules.get('%(module)s'), '%(type)s', None))
                return self
        def load_module(self, name):
            raise ImportError('vorx_bdb withheld')
    sys.meta_path.insert(0, Interloper())
    try:
        import %(module)s
    except ImportError as e:
        print('ImportError|%%s' %% e)
    print(taken)
    ''')


class ModuleCases(object):
    """Mixed into a TestCase for a binding module: its namespace after import and
    its type's properties. The test class names module_name, type_name and extras
    (the module's own names: a function's name maps to None, a constant's to its
    value), and may override make_of() for a type whose constructor takes arguments."""
    module_name = None
    type_name = None
    extras = {}

    def module(self):
        return __import__(self.module_name)

    def test_namespace(self):
        module = self.module()
        names = set(module.__dict__) - {'__name__', '__doc__', '__package__', '__file__'}
        self.assertEqual(names, {self.type_name, 'vorx_error', '__test__', '__builtins__'} |
                         set(self.extras))
        self.assertIs(module.vorx_error, vorx.vorx_error)
        self.assertEqual(module.__test__, {})
        self.assertIs(module.__builtins__, sys.modules['__builtin__'])
        self.assertIsNone(module.__doc__)
        for name, value in self.extras.items():
            if value is None:
                function = getattr(module, name)
                self.assertEqual((function.__module__, function.__name__, function.__doc__),
                                 (self.module_name, name, None))
            else:
                self.assertEqual((getattr(module, name), type(getattr(module, name))),
                                 (value, type(value)), name)

    def test_type(self):
        record_type = getattr(self.module(), self.type_name)
        self.assertEqual('%s.%s' % (record_type.__module__, record_type.__name__),
                         '%s.%s' % (self.module_name, self.type_name))
        self.assertIsNone(record_type.__doc__)
        for name, member in vars(record_type).items():
            if not name.startswith('__'):
                self.assertIsNone(member.__doc__, name)
        record = self.make_of(record_type)
        self.assertFalse(hasattr(record, '__dict__'))
        self.assertRaises(TypeError, weakref.ref, record)
        self.assertFalse(gc.is_tracked(record))
        self.assertRaises(AttributeError, setattr, record, 'opened', 1)
        sub = type('Sub', (record_type,), {})
        self.assertTrue(hasattr(self.make_of(sub), '__dict__'))

    def test_the_type_joins_the_module_after_the_handle_types(self):
        out = subprocess.check_output(
            [sys.executable, '-c',
             TAKE_DURING_IMPORT % {'module': self.module_name, 'type': self.type_name}])
        self.assertEqual(out.splitlines(), ['ImportError|vorx_bdb withheld', '[None]'])

    def make_of(self, record_type):
        """A new object of record_type."""
        return record_type()
