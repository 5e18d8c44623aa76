"""The destructor of every binding type that holds library state: it runs the
object's close (a subclass's override included) once, then the type's own, so what
the object holds is closed whatever a subclass's close did; reports a failing close
as unraisable with a traceback entry naming the type's __dealloc__; leaves alive an
object that its close stored somewhere, freeing it once it is unreachable again; and
gives back what a close left in the object (its class, slots, attributes)."""
import gc
import sys

import vorx64_testctl as ctl
from binding_fixture import unraisable


class DestructorCases(object):
    """Mixed into a BindingTest. The test class gives record_type, close_name (the
    method the destructor calls), library_close (the library function it ends in)
    and holding(record_type), a new object of that type that holds library state."""
    record_type = None
    close_name = None
    library_close = None

    def holding(self, record_type):
        raise NotImplementedError

    def test_the_destructor_closes_what_the_object_holds(self):
        held, closed = self.holding(self.record_type), self.holding(self.record_type)
        getattr(closed, self.close_name)()
        ctl.reset()
        del held
        self.assertEqual(ctl.functions(), [self.library_close])
        self.assertLockReleased()
        ctl.reset()
        del closed
        self.assertEqual(ctl.journal(), [])

    def test_the_destructor_runs_a_subclass_close_and_reports_its_failure(self):
        calls = []

        def failing_close(record):
            calls.append('closed')
            raise KeyError('close failed')
        failing = type('Failing', (self.record_type,), {self.close_name: failing_close})
        holder = [self.holding(failing)]
        ctl.reset()
        reported, entries = unraisable(holder.pop)  # the object goes as pop returns it
        self.assertEqual(calls, ['closed'])
        self.assertEqual(ctl.functions(), [self.library_close])  # the type's own close
        self.assertIn("Exception KeyError: KeyError('close failed',) in <", reported)
        self.assertIn(' ignored', reported)
        self.assertIn('%s.%s.__dealloc__' % (self.module.__name__, self.record_type.__name__),
                      entries)

    def test_a_close_that_keeps_the_object_leaves_it_alive(self):
        kept = []
        base_close = getattr(self.record_type, self.close_name)

        def keeping_close(record):
            kept.append(record)
            return base_close(record)
        keeper = type('Keeper', (self.record_type,), {self.close_name: keeping_close})
        type_refs = sys.getrefcount(keeper)
        for _ in range(50):  # a freed object's memory would go to the next one made
            self.holding(keeper)
        self.assertEqual(len(set(map(id, kept))), 50)
        self.assertEqual(ctl.functions().count(self.library_close), 50)
        ctl.reset()
        setattr(keeper, self.close_name, base_close)
        del kept[:]  # released for good now, without a second library close
        self.assertEqual(ctl.journal(), [])
        self.assertEqual(sys.getrefcount(keeper), type_refs)

    def test_a_close_that_stores_the_object_runs_once_and_the_object_is_freed(self):
        closes = [0]

        def storing_close(record):
            closes[0] += 1
            record.me = record  # a cycle: only the collector finds it unreachable again
        storing = type('Storing', (self.record_type,), {self.close_name: storing_close})
        type_refs = sys.getrefcount(storing)
        for _ in range(100):
            self.holding(storing)
        for _ in range(5):
            gc.collect()
        self.assertEqual(closes, [100])
        self.assertEqual(sys.getrefcount(storing), type_refs)  # every object freed
        # What the objects held goes with them, though their close never closed it.
        self.assertEqual(ctl.functions().count(self.library_close), 100)

    def test_the_types_own_close_follows_a_close_that_raises_or_skips_it(self):
        def raising(record):
            raise KeyError('close failed')

        def skipping(record):
            pass
        for close in (raising, skipping):
            sub = type('Sub', (self.record_type,), {self.close_name: close})
            ctl.reset()
            unraisable(lambda: [self.holding(sub) for _ in range(20)])
            self.assertEqual(ctl.functions().count(self.library_close), 20, close.__name__)

    def test_a_close_that_assigns_the_class_leaves_both_classes_counts_right(self):
        base_close = getattr(self.record_type, self.close_name)
        second = type('Second', (self.record_type,), {})
        stored = []

        def reclassing_close(record):
            record.__class__ = second
            base_close(record)

        def reclassing_storing_close(record):
            record.__class__ = second
            stored.append(record)
        first = type('First', (self.record_type,), {self.close_name: reclassing_close})
        counts = sys.getrefcount(first), sys.getrefcount(second)
        for _ in range(3):
            self.holding(first)
        self.assertEqual((sys.getrefcount(first), sys.getrefcount(second)), counts)
        # An object the close stored keeps its new class, and one reference to it.
        keeper = type('Keeper', (self.record_type,), {self.close_name: reclassing_storing_close})
        keeper_count = sys.getrefcount(keeper)
        self.holding(keeper)
        self.assertEqual(map(type, stored), [second])
        self.assertEqual((sys.getrefcount(keeper), sys.getrefcount(second)),
                         (keeper_count, counts[1] + 1))
        ctl.reset()
        del stored[:]
        self.assertEqual(ctl.functions(), [self.library_close])  # it never closed
        self.assertEqual((sys.getrefcount(keeper), sys.getrefcount(second)),
                         (keeper_count, counts[1]))

    def test_a_slot_set_during_close_is_released(self):
        value = []
        base_close = getattr(self.record_type, self.close_name)

        def slot_setting_close(record):
            record.x = value
            base_close(record)
        slotted = type('Slotted', (self.record_type,),
                       {'__slots__': ('x',), self.close_name: slot_setting_close})
        count = sys.getrefcount(value)
        for _ in range(100):
            self.holding(slotted).x = value
        self.assertEqual(sys.getrefcount(value), count)
