# The _arcseal module's flat functions: known answers, keys carried over calls, argument
# errors and ownership through an outer class.
import binascii
import unittest

import _arcseal


class ArcSeal(object):
    """The outer class the product wraps the flat functions in, cut to what tests need."""
    __swig_destroy__ = _arcseal.delete_ArcSeal

    def __init__(self, key):
        self.this = _arcseal.new_ArcSeal(key)

    def encrypt(self, data):
        return _arcseal.ArcSeal_encrypt(self, data)

    def decrypt(self, data):
        return _arcseal.ArcSeal_decrypt(self, data)


def setUpModule():
    _arcseal.ArcSeal_swigregister(ArcSeal)


ALL_BYTES = ''.join(chr(b) for b in range(256)) * 3
SAMPLE = 'PK\x03\x04' + '\0' * 20 + ALL_BYTES + 'tail'


class KnownAnswerTest(unittest.TestCase):
    def test_known_answers(self):
        cases = [
            ('', '\0' * 8, 'ab1abfc5867b47c5'),
            ('secret', 'hello world', 'a0254d7b73b21f38a9f5f0'),
            ('sec\0ret', 'hello world', '07bb239c70ea0601f5fa48'),  # key ends at the NUL
            ('sec', 'hello world', '07bb239c70ea0601f5fa48'),
            ('p\xe4ss\xff\x80', 'hello world', '5d4de4b83d8467642efba8'),  # unsigned bytes
        ]
        for key, plain, cipher in cases:
            self.assertEqual(binascii.hexlify(ArcSeal(key).encrypt(plain)), cipher, repr(key))
            self.assertEqual(ArcSeal(key).decrypt(binascii.unhexlify(cipher)), plain, repr(key))

    def test_functions_take_the_pointer_object_itself(self):
        pointer = _arcseal.new_ArcSeal('secret')
        self.assertEqual(binascii.hexlify(_arcseal.ArcSeal_encrypt(pointer, 'hello world')),
                         'a0254d7b73b21f38a9f5f0')

    def test_round_trip_keeps_every_byte(self):
        sealed = ArcSeal('pw').encrypt(SAMPLE)
        self.assertEqual(len(sealed), len(SAMPLE))
        self.assertNotEqual(sealed, SAMPLE)
        self.assertEqual(ArcSeal('pw').decrypt(sealed), SAMPLE)

    def test_empty_data_changes_nothing(self):
        for direction in ('encrypt', 'decrypt'):
            seal = ArcSeal('pw')
            self.assertEqual(getattr(seal, direction)(''), '')
            self.assertEqual(getattr(seal, direction)(SAMPLE),
                             getattr(ArcSeal('pw'), direction)(SAMPLE))

    def test_chunked_calls_equal_one_call(self):
        splits = [(), (1,), (12,), (12, 0, 1, 100), (len(SAMPLE) - 1,)]
        for direction in ('encrypt', 'decrypt'):
            whole = getattr(ArcSeal('pw'), direction)(SAMPLE)
            for cuts in splits:
                seal, at, pieces = ArcSeal('pw'), 0, []
                for cut in cuts + (len(SAMPLE) - sum(cuts),):
                    pieces.append(getattr(seal, direction)(SAMPLE[at:at + cut]))
                    at += cut
                self.assertEqual(''.join(pieces), whole, (direction, cuts))

    def test_failed_call_leaves_the_keys_unchanged(self):
        for direction in ('encrypt', 'decrypt'):
            function = getattr(_arcseal, 'ArcSeal_' + direction)
            seal = ArcSeal('pw')
            first = function(seal, SAMPLE[:100])
            for bad in ([seal, None], [seal, u'text'], [seal], [seal, 'a', 'b']):
                self.assertRaises(TypeError, function, *bad)
            rest = function(seal, SAMPLE[100:])
            self.assertEqual(first + rest, getattr(ArcSeal('pw'), direction)(SAMPLE))


class ArgumentErrorTest(unittest.TestCase):
    def test_wrong_types(self):
        seal = ArcSeal('pw')
        cases = [
            ('new_ArcSeal', (u'pw',), 1, 'char const *'),
            ('new_ArcSeal', (5,), 1, 'char const *'),
            ('new_ArcSeal', (None,), 1, 'char const *'),
            ('new_ArcSeal', (bytearray('pw'),), 1, 'char const *'),
            ('ArcSeal_encrypt', (None, 'x'), 1, 'ArcSeal *'),
            ('ArcSeal_encrypt', (object(), 'x'), 1, 'ArcSeal *'),
            ('ArcSeal_encrypt', (seal, None), 2, 'std::string'),
            ('ArcSeal_encrypt', (seal, u'x'), 2, 'std::string'),
            ('ArcSeal_encrypt', (seal, 5), 2, 'std::string'),
            ('ArcSeal_encrypt', (5, None), 1, 'ArcSeal *'),  # the first bad one only
            ('ArcSeal_decrypt', (None, 'x'), 1, 'ArcSeal *'),
            ('ArcSeal_decrypt', ('pw', 'x'), 1, 'ArcSeal *'),
            ('ArcSeal_decrypt', (seal, None), 2, 'std::string'),
            ('ArcSeal_decrypt', (seal, bytearray('x')), 2, 'std::string'),
            ('delete_ArcSeal', (5,), 1, 'ArcSeal *'),
            ('delete_ArcSeal', (object(),), 1, 'ArcSeal *'),
        ]
        for name, args, position, native in cases:
            with self.assertRaises(TypeError) as caught:
                getattr(_arcseal, name)(*args)
            self.assertEqual(str(caught.exception),
                             "in method '%s', argument %d of type '%s'" % (name, position, native),
                             (name, args))

    def test_wrong_counts(self):
        seal = ArcSeal('pw')
        cases = [
            ('new_ArcSeal', (), 'new_ArcSeal() takes exactly 1 argument (0 given)'),
            ('new_ArcSeal', ('a', 'b'), 'new_ArcSeal() takes exactly 1 argument (2 given)'),
            ('ArcSeal_encrypt', (seal,), 'ArcSeal_encrypt() takes exactly 2 arguments (1 given)'),
            ('ArcSeal_decrypt', (seal, 'a', 'b'),
             'ArcSeal_decrypt() takes exactly 2 arguments (3 given)'),
            ('delete_ArcSeal', (), 'delete_ArcSeal() takes exactly 1 argument (0 given)'),
            ('ArcSeal_swigregister', (), 'swigregister() takes exactly 1 argument (0 given)'),
            ('ArcSeal_swigregister', (ArcSeal, ArcSeal),
             'swigregister() takes exactly 1 argument (2 given)'),
        ]
        for name, args, text in cases:
            with self.assertRaises(TypeError) as caught:
                getattr(_arcseal, name)(*args)
            self.assertEqual(str(caught.exception), text)
        with self.assertRaises(TypeError):
            _arcseal.new_ArcSeal(key='pw')


class ModuleAndOwnershipTest(unittest.TestCase):
    def tearDown(self):
        _arcseal.ArcSeal_swigregister(ArcSeal)

    def test_module_shape(self):
        names = ['new_ArcSeal', 'ArcSeal_decrypt', 'ArcSeal_encrypt', 'delete_ArcSeal',
                 'ArcSeal_swigregister']
        self.assertEqual(sorted(n for n in dir(_arcseal) if not n.startswith('__')),
                         sorted(names))
        for name in names:
            self.assertIsNone(getattr(_arcseal, name).__doc__, name)
        self.assertIsNone(_arcseal.__doc__)

    def test_delete_through_the_outer_object(self):
        seal = ArcSeal('pw')
        self.assertIsNone(_arcseal.delete_ArcSeal(seal))
        self.assertIs(seal.this.own(), False)
        self.assertIsNone(_arcseal.delete_ArcSeal(None))
        del seal  # nothing left to destroy: no second delete

    def test_release_calls_the_registered_destroy_function(self):
        destroyed = []

        class Counting(object):
            @staticmethod
            def __swig_destroy__(pointer):
                destroyed.append(repr(pointer))
                _arcseal.delete_ArcSeal(pointer)
        self.assertIsNone(_arcseal.ArcSeal_swigregister(Counting))
        pointer = _arcseal.new_ArcSeal('pw')
        expected = repr(pointer)
        self.assertTrue(expected.startswith("<pointer of type 'ArcSeal *' at 0x"), expected)
        del pointer
        self.assertEqual(destroyed, [expected])
        disowned = _arcseal.new_ArcSeal('pw')
        disowned.disown()
        _arcseal.delete_ArcSeal(disowned)
        del disowned
        self.assertEqual(len(destroyed), 1)


if __name__ == '__main__':
    unittest.main()
