# The flat-function runtime seen from Python, through the probe module's Probe and Other
# classes: object lookup, pointer objects, ownership and registration.
import gc
import re
import StringIO
import subprocess
import sys
import unittest
import weakref

import _swigrt_probe as probe


def destroyed():
    return probe.counts()[1]


class ProbeOuter(object):
    __swig_destroy__ = probe.delete_Probe

    def __init__(self, value):
        self.this = probe.new_Probe(value)


class Holder(object):
    def __init__(self, this):
        self.this = this


class OldHolder:
    def __init__(self, this):
        self.this = this


class Slotted(object):
    __slots__ = ('this',)

    def __init__(self, this):
        self.this = this


class MadeOnRead(object):
    """`this` is a property that makes a new owning pointer on every read."""
    __slots__ = ()
    this = property(lambda self: probe.new_Probe(42))


class FailingRead(object):
    __slots__ = ()

    @property
    def this(self):
        raise RuntimeError('no this today')


class ClassLevelThis(object):
    """Has an instance dictionary, so a class attribute `this` is not looked at."""
    this = property(lambda self: probe.new_Probe(1))


def nested(pointer, depth):
    outer = pointer
    for _ in range(depth):
        outer = Holder(outer)
    return outer


def setUpModule():
    probe.Probe_swigregister(ProbeOuter)


class ObjectArgumentTest(unittest.TestCase):
    def test_ways_to_reach_the_pointer(self):
        pointer = probe.new_Probe(7)
        cases = [
            ('pointer object', lambda: pointer),
            ('new-style outer object', lambda: Holder(pointer)),
            ('old-style instance', lambda: OldHolder(pointer)),
            ('object without a dictionary', lambda: Slotted(pointer)),
            ('this that is itself an outer object', lambda: Holder(Holder(pointer))),
            ('32 steps of this', lambda: nested(pointer, 32)),
        ]
        for name, make in cases:
            self.assertEqual(probe.Probe_value(make()), 7, name)

    def test_refused_objects(self):
        pointer = probe.new_Probe(7)
        looped = Holder(None)
        looped.this = looped
        cases = [
            ('None', None),
            ('a number', 5),
            ('an object without this', object()),
            ('33 steps of this', nested(pointer, 33)),
            ('an object whose this is itself', looped),
            ('a pointer of another type', probe.new_Other()),
            ('a class-level this on an object with a dictionary', ClassLevelThis()),
        ]
        for name, arg in cases:
            with self.assertRaises(TypeError) as caught:
                probe.Probe_value(arg)
            self.assertEqual(str(caught.exception),
                             "in method 'Probe_value', argument 1 of type 'Probe *'", name)

    def test_error_reading_this_is_passed_on(self):
        with self.assertRaisesRegexp(RuntimeError, 'no this today'):
            probe.Probe_value(FailingRead())

    def test_pointer_made_by_a_property_lives_through_the_call(self):
        before = destroyed()
        self.assertEqual(probe.Probe_value(MadeOnRead()), 42)
        self.assertEqual(destroyed(), before + 1)

    def test_weak_proxy_is_followed_to_its_referent(self):
        outer = ProbeOuter(9)
        proxy = weakref.proxy(outer)
        self.assertEqual(probe.Probe_value(proxy), 9)
        del outer
        with self.assertRaises(TypeError):
            probe.Probe_value(proxy)

    def test_chain_is_searched_for_the_function_type(self):
        other = probe.new_Other()
        other.append(probe.new_Probe(3))
        self.assertEqual(probe.Probe_value(other), 3)
        self.assertEqual(probe.Probe_value(Holder(other)), 3)


class StringArgumentTest(unittest.TestCase):
    def test_accepted(self):
        pointer = probe.new_Probe(0)
        cases = [
            ('text', 'abc', 'xyz', ('abc', 3)),
            ('text ends at NUL, data does not', 'ab\0cd', 'x\0y', ('ab', 3)),
            ('None text', None, '', (None, 0)),
            ('high bytes', '\xff\x80', '\xff' * 5, ('\xff\x80', 5)),
        ]
        for name, text, data, expected in cases:
            self.assertEqual(probe.Probe_text(pointer, text, data), expected, name)

    def test_refused_and_first_bad_argument_reported(self):
        pointer = probe.new_Probe(0)
        text_error = "in method 'Probe_text', argument 2 of type 'char const *'"
        data_error = "in method 'Probe_text', argument 3 of type 'std::string'"
        self_error = "in method 'Probe_text', argument 1 of type 'Probe *'"
        cases = [
            ((pointer, u'abc', ''), text_error),
            ((pointer, 5, ''), text_error),
            ((pointer, bytearray('a'), ''), text_error),
            ((pointer, 'a', None), data_error),
            ((pointer, 'a', u'x'), data_error),
            ((pointer, 5, None), text_error),
            ((None, 5, None), self_error),
        ]
        for args, expected in cases:
            with self.assertRaises(TypeError) as caught:
                probe.Probe_text(*args)
            self.assertEqual(str(caught.exception), expected, repr(args))


class PointerObjectTest(unittest.TestCase):
    def test_own_disown_acquire(self):
        pointer = probe.new_Probe(1)
        self.assertIs(pointer.own(), True)
        self.assertIsNone(pointer.disown())
        self.assertIs(pointer.own(), False)
        self.assertIsNone(pointer.acquire())
        self.assertIs(pointer.own(0), True)
        self.assertIs(pointer.own(), False)
        self.assertIs(pointer.own([1]), False)
        self.assertIs(pointer.own(), True)
        with self.assertRaises(TypeError):
            pointer.own(1, 2)

    def test_repr_names_type_address_and_links(self):
        head = probe.new_Probe(1)
        self.assertRegexpMatches(repr(head), r"^<pointer of type 'Probe \*' at 0x[0-9a-f]+>$")
        head.append(probe.new_Other())
        self.assertRegexpMatches(
            repr(head),
            r"^<pointer of type 'Probe \*' at 0x[0-9a-f]+>, "
            r"<pointer of type 'Other \*' at 0x[0-9a-f]+>$")

    def test_repr_of_a_long_chain_names_every_link_in_order(self):
        links = [probe.new_Probe(i) if i % 2 else probe.new_Other() for i in range(200000)]
        alone = [repr(link) for link in links]
        for link, after in zip(links, links[1:]):
            link.append(after)
        self.assertEqual(repr(links[0]), ', '.join(alone))
        self.assertEqual(repr(links[-2]), ', '.join(alone[-2:]))

    def test_append_and_next(self):
        first, second = probe.new_Probe(1), probe.new_Other()
        self.assertIsNone(first.next())
        self.assertIsNone(first.append(second))
        self.assertIs(first.next(), second)
        with self.assertRaisesRegexp(TypeError, 'pointer object'):
            first.append(Holder(second))

    def test_append_refuses_a_cycle(self):
        first, second, third = probe.new_Probe(1), probe.new_Other(), probe.new_Other()
        with self.assertRaisesRegexp(ValueError, 'cycle'):
            first.append(first)
        first.append(second)
        second.append(third)
        with self.assertRaisesRegexp(ValueError, 'cycle'):
            third.append(first)
        self.assertIsNone(third.next())

    def test_append_releases_the_replaced_link(self):
        head, replaced = probe.new_Probe(1), probe.new_Probe(2)
        head.append(replaced)
        linked = sys.getrefcount(replaced)
        head.append(probe.new_Other())
        self.assertEqual(sys.getrefcount(replaced), linked - 1)

    def test_long_chain_is_released(self):
        before = destroyed()
        head = probe.new_Probe(0)
        tail = head
        for _ in range(200000):
            link = probe.new_Probe(0)
            tail.append(link)
            tail = link
        del tail, link
        del head
        self.assertEqual(destroyed(), before + 200001)


class OwnershipTest(unittest.TestCase):
    def tearDown(self):
        probe.Probe_swigregister(ProbeOuter)

    def test_release_destroys_through_the_registered_class(self):
        before = destroyed()
        outer = ProbeOuter(1)
        del outer
        self.assertEqual(destroyed(), before + 1)
        disowned = ProbeOuter(2)
        disowned.this.disown()
        del disowned
        self.assertEqual(destroyed(), before + 1)

    def test_destroy_function_gets_a_pointer_that_does_not_own(self):
        seen = []

        def destroy(pointer):
            seen.append((repr(pointer), pointer.own()))
            probe.delete_Probe(pointer)

        class Outer:  # old-style: the function comes back as an unbound method
            __swig_destroy__ = destroy
        probe.Probe_swigregister(Outer)
        pointer = probe.new_Probe(1)
        expected = repr(pointer)
        del pointer
        self.assertEqual(seen, [(expected, False)])

    def test_registration_replaces_the_earlier_one(self):
        calls = []

        class First(object):
            __swig_destroy__ = staticmethod(lambda pointer: calls.append('first'))

        class Second(object):
            __swig_destroy__ = staticmethod(
                lambda pointer: (calls.append('second'), probe.delete_Probe(pointer)))
        first_alive = weakref.ref(First)
        self.assertIsNone(probe.Probe_swigregister(First))
        self.assertIsNone(probe.Probe_swigregister(Second))
        del First
        gc.collect()
        self.assertIsNone(first_alive())
        probe.new_Probe(1)
        self.assertEqual(calls, ['second'])

    def test_pending_exception_survives_the_destroy_function(self):
        def destroy(pointer):
            try:
                {}['missing']
            except KeyError:
                pass
            probe.delete_Probe(pointer)

        class Outer(object):
            __swig_destroy__ = staticmethod(destroy)
        probe.Probe_swigregister(Outer)
        before = destroyed()
        with self.assertRaises(KeyError) as caught:
            probe.release_with_error(1)
        self.assertEqual(caught.exception.args, ('pending',))
        self.assertEqual(destroyed(), before + 1)

    def test_failing_destroy_function_is_reported_not_raised(self):
        class Outer(object):
            @staticmethod
            def __swig_destroy__(pointer):
                raise ValueError('destroy failed')
        probe.Probe_swigregister(Outer)
        stderr, sys.stderr = sys.stderr, StringIO.StringIO()
        try:
            with self.assertRaises(KeyError):
                probe.release_with_error(1)
            report = sys.stderr.getvalue()
        finally:
            sys.stderr = stderr
        self.assertIn('destroy failed', report)

    def test_no_destructor_leaks_with_one_line_on_stdout(self):
        script = ('import _swigrt_probe as p\n'
                  'class NoDestroy(object): pass\n'
                  'x = p.new_Probe(1); del x\n'
                  'p.Probe_swigregister(NoDestroy)\n'
                  'y = p.new_Probe(2); del y\n'
                  'print p.counts()\n')
        out = subprocess.check_output([sys.executable, '-c', script])
        leak = "memory leak of an object of type 'Probe *': no destructor found.\n"
        self.assertEqual(out, leak + leak + '(2, 0)\n')


class DeleteTest(unittest.TestCase):
    def test_delete_through_the_outer_object(self):
        before = destroyed()
        outer = ProbeOuter(1)
        self.assertIsNone(probe.delete_Probe(outer))
        self.assertEqual(destroyed(), before + 1)
        self.assertIs(outer.this.own(), False)
        self.assertIsNone(probe.delete_Probe(outer))
        outer.this.acquire()
        del outer
        self.assertEqual(destroyed(), before + 1)

    def test_use_after_delete_is_refused(self):
        outer = ProbeOuter(1)
        probe.delete_Probe(outer)
        with self.assertRaises(ValueError) as caught:
            probe.Probe_value(outer)
        self.assertEqual(str(caught.exception),
                         "in method 'Probe_value', argument 1 of type 'Probe *' was deleted")

    def test_delete_finds_its_type_on_the_chain(self):
        before = destroyed()
        other = probe.new_Other()
        other.append(probe.new_Probe(1))
        probe.delete_Probe(other)
        self.assertEqual(destroyed(), before + 1)

    def test_delete_none_and_bad_arguments(self):
        self.assertIsNone(probe.delete_Probe(None))
        for arg in (5, object(), probe.new_Other()):
            with self.assertRaises(TypeError) as caught:
                probe.delete_Probe(arg)
            self.assertEqual(str(caught.exception),
                             "in method 'delete_Probe', argument 1 of type 'Probe *'")


    def test_wrong_argument_counts_name_the_function(self):
        table = [
            (probe.delete_Probe, (), 'delete_Probe() takes exactly 1 argument (0 given)'),
            (probe.delete_Probe, (None, None), 'delete_Probe() takes exactly 1 argument (2 given)'),
            (probe.Probe_swigregister, (), 'swigregister() takes exactly 1 argument (0 given)'),
            (probe.Probe_swigregister, (ProbeOuter, ProbeOuter),
             'swigregister() takes exactly 1 argument (2 given)'),
        ]
        for function, args, message in table:
            with self.assertRaises(TypeError) as caught:
                function(*args)
            self.assertEqual(str(caught.exception), message)


if __name__ == '__main__':
    unittest.main()
