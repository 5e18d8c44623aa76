"""The binding call protocol shared by the binding modules, through a probe module
whose functions each exercise one part of it."""
import decimal
import shutil
import sys
import tempfile
import traceback
import unittest

import vorx
import vorx_bdb
import vorx_itabm
import vorx_protocol_probe as probe
from binding_fixture import Refusals


class Int(object):
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class Long(object):
    def __init__(self, value):
        self.value = value

    def __long__(self):
        return self.value


class OldInt:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class OldLong:
    def __init__(self, value):
        self.value = value

    def __long__(self):
        return self.value


class OldNeither:
    pass


class Falsy(object):
    def __nonzero__(self):
        raise ZeroDivisionError('no truth here')


class Protocol(Refusals, unittest.TestCase):
    pass


class ArgumentCounts(Protocol):
    def test_count_and_keyword_messages(self):
        table = [
            (probe.exact3, (1, 2), {}, 'exact3() takes exactly 3 positional arguments (2 given)'),
            (probe.exact3, (), {}, 'exact3() takes exactly 3 positional arguments (0 given)'),
            (probe.exact3, (1, 2, 3, 4), {},
             'exact3() takes exactly 3 positional arguments (4 given)'),
            (probe.exact3, (1, 2, 3, 4), {'d': 1},
             'exact3() takes exactly 3 positional arguments (4 given)'),
            # With keywords, the count is that of the arguments before the first missing one.
            (probe.exact3, (), {'a': 1, 'c': 3},
             'exact3() takes exactly 3 positional arguments (1 given)'),
            (probe.exact3, (), {'b': 1, 'c': 3},
             'exact3() takes exactly 3 positional arguments (0 given)'),
            (probe.exact3, (1, 2, 3), {'c': 4},
             "exact3() got multiple values for keyword argument 'c'"),
            (probe.exact3, (1, 2, 3), {'mode': 4},
             "exact3() got an unexpected keyword argument 'mode'"),
            (probe.exact3, (1, 2), {'c': 3, 'mode': 4},
             "exact3() got an unexpected keyword argument 'mode'"),
            # A name the default encoding can't spell is shown as the host shows it.
            (probe.exact3, (1, 2, 3), {u'\xe9': 4},
             "exact3() got an unexpected keyword argument '?'"),
            (probe.exact3, (1, 2), {u'c': 3, u'd\u20acx': 4},
             "exact3() got an unexpected keyword argument 'd?x'"),
            (probe.exact3, (1, 2, 3), {'\xe9': 4},
             "exact3() got an unexpected keyword argument '\xe9'"),
            (probe.optional, (1, 2), {}, 'optional() takes at least 3 positional arguments (2 given)'),
            (probe.optional, (1, 2, 3, 4, 5), {},
             'optional() takes at most 4 positional arguments (5 given)'),
            (probe.optional, (), {'a': 1, 'b': 2, 'd': 4},
             'optional() takes at least 3 positional arguments (2 given)'),
            (probe.one, (1, 2), {}, 'one() takes exactly 1 positional argument (2 given)'),
            (probe.one, (), {}, 'one() takes exactly 1 positional argument (0 given)'),
        ]
        for function, args, kwargs, message in table:
            self.assertRefused(TypeError, message, function, *args, **kwargs)

    def test_keyword_forms_that_pass(self):
        self.assertEqual(probe.exact3(1, c=3, b=2), (1, 2, 3))
        self.assertEqual(probe.exact3(**{u'a': 1, 'b': 2, u'c': 3}), (1, 2, 3))
        self.assertEqual(probe.optional(1, 2, 3), (1, 2, 3, None))
        self.assertEqual(probe.optional(1, 2, 3, 4), (1, 2, 3, 4))
        self.assertEqual(probe.optional(c=3, b=2, a=1, d=4), (1, 2, 3, 4))
        self.assertEqual(probe.one(x=5), 5)

    def test_a_keyword_whose_comparison_empties_the_dict_is_named_as_given(self):
        # f(**d) hands over the caller's own dict; the name is long enough to live in
        # malloc's memory, where a sanitizer watches it.
        class Emptying(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                kwargs.clear()
                return False
        name = ''.join('k' for _ in range(600))
        kwargs = {Emptying(name): 4}
        with self.assertRaises(TypeError) as caught:
            probe.one(1, **kwargs)  # not through a helper, which would copy the dict
        self.assertEqual(str(caught.exception),
                         "one() got an unexpected keyword argument '%s'" % name)
        self.assertEqual(kwargs, {})

    def test_keywords_must_be_strings(self):
        try:
            probe.exact3(1, 2, 3, **{7: 1})
        except TypeError as error:
            self.assertIn('keywords must be strings', str(error))
        else:
            self.fail('a keyword that is no string passed')


class Conversions(Protocol):
    def test_32_bit_integers(self):
        table = [
            (0, 0), (-1, -1), (2 ** 31 - 1, 2 ** 31 - 1), (-2 ** 31, -2 ** 31), (True, 1),
            (7L, 7), (7.9, 7), (-7.9, -7), (Int(9), 9), (Long(5L), 5),
            (decimal.Decimal('3.7'), 3), (OldInt(11), 11), (OldLong(12L), 12),
        ]
        for value, expected in table:
            result = probe.int32(value)
            self.assertEqual((result, type(result)), (expected, int), repr(value))

    def test_32_bit_refusals(self):
        table = [
            (2 ** 31, OverflowError, 'value too large to convert to int'),
            (-2 ** 31 - 1, OverflowError, 'value too large to convert to int'),
            (2 ** 63, OverflowError, None),  # the host's own text
            ('7', TypeError, 'an integer is required'),
            (None, TypeError, 'an integer is required'),
            (object(), TypeError, 'an integer is required'),
            (Int('x'), TypeError, '__int__ returned non-int (type str)'),
            (Long(2.5), TypeError, '__long__ returned non-long (type float)'),
            (Int(2 ** 40), OverflowError, 'value too large to convert to int'),
            (OldNeither(), TypeError, 'an integer is required'),
            (OldInt('x'), TypeError, '__int__ returned non-int (type str)'),
            (OldLong(None), TypeError, '__long__ returned non-long (type NoneType)'),
            (OldLong(2 ** 40), OverflowError, 'value too large to convert to int'),
        ]
        for value, exception, message in table:
            self.assertRefused(exception, message, probe.int32, value)

    def test_64_bit_integers(self):
        for value, expected in [(0, 0), (5, 5), (2 ** 63 - 1, 2 ** 63 - 1),
                                (-2 ** 63, -2 ** 63), (2.0 ** 40, 2 ** 40), (Int(-3), -3)]:
            result = probe.int64(value)
            self.assertEqual((result, type(result)), (expected, long), repr(value))
        self.assertRefused(OverflowError, None, probe.int64, 2 ** 63)
        self.assertRefused(OverflowError, None, probe.int64, -2 ** 63 - 1)
        self.assertRefused(TypeError, 'an integer is required', probe.int64, '7')
        self.assertRefused(TypeError, '__int__ returned non-int (type NoneType)', probe.int64,
                           Int(None))
        self.assertEqual(probe.int64(OldLong(2 ** 40)), 2 ** 40)
        self.assertRefused(TypeError, 'an integer is required', probe.int64, OldNeither())

    def test_byte_strings(self):
        table = [('abc', 3, 'abc'), ('a\0b', 3, 'a\0b'), ('abc', 0, ''), (u'abc', 2, 'ab'),
                 ('', 0, '')]
        for value, length, expected in table:
            self.assertEqual(probe.data(value, length), expected)
        self.assertRefused(TypeError, 'expected string or Unicode object, NoneType found',
                           probe.data, None, 0)
        self.assertRefused(TypeError, None, probe.data, bytearray('ab'), 2)
        self.assertRefused(UnicodeEncodeError, None, probe.data, u'\xe9', 1)

    def test_a_length_beyond_its_byte_string_is_refused(self):
        for value, length in [('abc', 4), ('abc', -1), ('', 1), (u'ab', 3)]:
            error = self.assertRefused(ValueError, None, probe.data, value, length)
            self.assertIn("argument 'datalen' is %d" % length, str(error))

    def test_paths_may_not_hold_nul(self):
        self.assertEqual(probe.path('/tmp/a b'), '/tmp/a b')
        self.assertEqual(probe.path(u'/tmp/x'), '/tmp/x')
        self.assertRefused(TypeError, "path() argument 'path' must be a path without NUL bytes",
                           probe.path, '/tmp/x\0/etc/passwd')

    def test_truth_values(self):
        table = [(True, 1), (False, 0), (None, 0), (0, 0), (3, 1), ('', 0), ('x', 1), ([], 0),
                 ((0,), 1)]
        for value, expected in table:
            self.assertEqual(probe.truth(value), expected, repr(value))
        self.assertEqual(probe.truth(), 7)
        self.assertRefused(ZeroDivisionError, 'no truth here', probe.truth, Falsy())


class HandleTests(Protocol):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home)
        self.env = vorx_bdb.vorx_env(self.home)
        self.txn = vorx_bdb.vorx_txn(self.env)
        self.addCleanup(self.txn.abort)
        self.cursor = vorx_bdb.vorx_cursor()
        self.itab = vorx_itabm.pyITable()

    def test_each_handle_gives_its_pointer(self):
        txnp, envp, cursorp, itab_rec = probe.handles(self.txn, self.env, self.cursor, self.itab)
        self.assertEqual((txnp, envp, cursorp), (self.txn.txnp, self.env.envp, 0))
        self.assertEqual(itab_rec, id(self.itab) + 16)

    def test_wrong_objects_and_none_are_refused(self):
        good = [self.txn, self.env, self.cursor, self.itab]
        params = [('txn', 'vorx_bdb.vorx_txn'), ('env', 'vorx_bdb.vorx_env'),
                  ('cursor', 'vorx_bdb.vorx_cursor'), ('itab', 'vorx_itabm.pyITable')]
        for i, (name, expected) in enumerate(params):
            other = self.txn if name == 'cursor' else self.cursor
            for wrong in (None, other, 3):
                args = list(good)
                args[i] = wrong
                message = "Argument '%s' has incorrect type (expected %s, got %s)" % (
                    name, expected, type(wrong).__module__ + '.' + type(wrong).__name__
                    if type(wrong).__module__ != '__builtin__' else type(wrong).__name__)
                self.assertRefused(TypeError, message, probe.handles, *args)

    def test_a_handle_type_never_imported_refuses_every_object(self):
        table = [('txn', 'vorx_bdb.vorx_txn', self.txn), ('env', 'vorx_bdb.vorx_env', self.env),
                 ('cursor', 'vorx_bdb.vorx_cursor', self.cursor),
                 ('itab', 'vorx_itabm.pyITable', self.itab)]
        for name, expected, handle in table:
            for given in (handle, None):
                message = "Argument '%s' has incorrect type (expected %s, got %s)" % (
                    name, expected, 'NoneType' if given is None else expected)
                self.assertRefused(TypeError, message, probe.unimported, **{name: given})

    def test_subtypes_pass(self):
        class Table(vorx_itabm.pyITable):
            pass
        table = Table()
        self.assertEqual(probe.handles(self.txn, self.env, self.cursor, table)[3], id(table) + 16)

    def test_conversions_come_before_type_tests(self):
        self.assertRefused(TypeError, 'an integer is required', probe.ordered, None, 'x')
        self.assertRefused(TypeError, None, probe.ordered, None, 5)
        self.assertEqual(probe.ordered(self.txn, 5), 5)

    def test_a_cursor_result_holds_the_library_cursor(self):
        cursor = probe.make_cursor(0x1230)
        self.assertIs(type(cursor), vorx_bdb.vorx_cursor)
        self.assertEqual(cursor.cursorp, 0x1230)
        del cursor  # releasing a pointer the library never gave is refused quietly

    def test_copies_never_read_past_the_buffer(self):
        self.assertEqual(probe.copy_out('abcdef', 3, 6), 'abc')
        self.assertEqual(probe.copy_out('ab\0def', 6, 6), 'ab\0def')
        self.assertEqual(probe.copy_out('abcdef', 0, 6), '')
        for length in (7, -1, 2 ** 31 - 1):
            self.assertRefused(ValueError, None, probe.copy_out, 'abcdef', length, 6)


class Check(Protocol):
    def tearDown(self):
        probe.vorx_error = vorx.vorx_error
        import __builtin__
        __builtin__.__dict__.pop('vorx_error', None)

    def test_check_passes_or_raises(self):
        self.assertIsNone(probe.check(0))
        error = self.assertRefused(vorx.vorx_error, None, probe.check, vorx.VORX_EBUSY)
        self.assertEqual(error.errno, vorx.VORX_EBUSY)

    def test_every_code_reaches_check_as_an_int(self):
        seen = []

        class Recorder(object):
            @staticmethod
            def check(rc):
                seen.append((rc, type(rc)))
                return 'ignored'
        probe.vorx_error = Recorder
        for rc in (0, 1, -1, vorx.VORX_ENOTIMPL):
            self.assertIsNone(probe.check(rc))
        self.assertEqual(seen, [(0, int), (1, int), (-1, int), (vorx.VORX_ENOTIMPL, int)])

    def test_vorx_error_is_looked_up_on_every_call(self):
        del probe.vorx_error
        self.assertRefused(NameError, "name 'vorx_error' is not defined", probe.check, 0)
        import __builtin__
        __builtin__.vorx_error = vorx.vorx_error
        self.assertRefused(vorx.vorx_error, None, probe.check, 3)
        probe.vorx_error = vorx.vorx_error
        self.assertIsNone(probe.check(0))


class Tracebacks(Protocol):
    def entry_names(self, function, *args):
        try:
            function(*args)
        except Exception:
            return [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
        self.fail('no exception')

    def test_entries_name_the_failing_function_except_for_type_tests(self):
        self.assertEqual(self.entry_names(probe.int32, 'x')[-1], 'vorx_protocol_probe.int32')
        self.assertEqual(self.entry_names(probe.exact3)[-1], 'vorx_protocol_probe.exact3')
        self.assertEqual(self.entry_names(probe.check, 4)[-1], 'vorx_protocol_probe.check')
        self.assertEqual(self.entry_names(probe.ordered, None, 5)[-1], 'entry_names')


if __name__ == '__main__':
    unittest.main()
