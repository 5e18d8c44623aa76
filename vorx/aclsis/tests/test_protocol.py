"""pyACLSIS under the binding call protocol: its open and close, argument errors
(which reach no library function), check on every return code, the release of
read buffers, and its destructor."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_aclsis
from aclsis_fixture import AclsisTest
from binding_fixture import traceback_entries
from db_record_cases import DbRecordCases


class Life(DbRecordCases, AclsisTest):
    record_type = vorx_aclsis.pyACLSIS
    family = 'aclsis'
    remove = staticmethod(vorx_aclsis.aclsis_remove)


class ArgumentErrors(AclsisTest):
    def test_refused_calls_reach_no_library_function(self):
        a, t = self.aclsis(), self.txn
        txn_none = "Argument 'txn' has incorrect type (expected vorx_bdb.vorx_txn, got NoneType)"
        self.assertRefusedRows([
            (a.acl_store, (t, 'h', 1, 'acl'), {}, TypeError,
             'acl_store() takes exactly 5 positional arguments (4 given)'),
            (a.acl_store, (t, 'h', 1, 'acl', 3), {'hash': 'h'}, TypeError,
             "acl_store() got multiple values for keyword argument 'hash'"),
            (a.acl_store, (t, None, 0, 'acl', 3), {}, TypeError, None),
            (a.acl_store, (t, 'h', 1, 5, 1), {}, TypeError, None),
            (a.acl_store, (t, 'h', 2, 'acl', 3), {}, ValueError,
             "acl_store() argument 'hashlen' is 2, outside 0..1 (the length of 'hash')"),
            (a.acl_store, (t, 'h', 1, 'acl', 4), {}, ValueError,
             "acl_store() argument 'acllen' is 4, outside 0..3 (the length of 'acl')"),
            (a.acl_store, (t, 'h', -1, 'acl', 3), {}, ValueError,
             "acl_store() argument 'hashlen' is -1, outside 0..1 (the length of 'hash')"),
            (a.acl_store, (t, 'h', 2 ** 31, 'acl', 3), {}, OverflowError,
             'value too large to convert to int'),
            (a.acl_store, (None, 'h', 1, 'acl', 3), {}, TypeError, txn_none),
            (a.acl_read, (t,), {}, TypeError,
             'acl_read() takes exactly 2 positional arguments (1 given)'),
            (a.acl_read, (t, 2 ** 63), {}, OverflowError, None),
            (a.acl_read, (None, 1), {}, TypeError, txn_none),
            (a.acl_lookup, (t, 'hash', 5), {}, ValueError,
             "acl_lookup() argument 'hashlen' is 5, outside 0..4 (the length of 'hash')"),
            (a.acl_lookup, (None, 'hash', 4), {}, TypeError, txn_none),
            (a.acl_hold, (None, 1), {}, TypeError, txn_none),
            (a.acl_rele, (None, 1), {}, TypeError, txn_none),
            (a.acl_hold, (t, 'one'), {}, TypeError, 'an integer is required'),
            (a.acl_rele, (t,), {'handle': 1, 'txn': t}, TypeError,
             "acl_rele() got multiple values for keyword argument 'txn'"),
        ])

    def test_a_length_may_use_part_of_its_string(self):
        a = self.aclsis()
        handle = a.acl_store(self.txn, 'hash and more', 4, 'acl and more', 3)
        self.assertEqual(ctl.journal()[-1].args, 'hashlen=4 acllen=3')
        self.assertEqual(a.acl_lookup(self.txn, 'hash', 4), handle)
        self.assertEqual(a.acl_read(self.txn, handle), 'acl')
        empty = a.acl_store(self.txn, 'xyz', 0, u'acl', 3)  # an empty hash is a hash too
        self.assertEqual(type(empty), long)
        self.assertEqual(a.acl_lookup(self.txn, '', 0), empty)

    def test_tracebacks_name_the_method_except_for_handle_tests(self):
        a = self.aclsis()
        self.assertEqual(traceback_entries(a.acl_read, self.txn, 12345),
                         ['vorx_aclsis.pyACLSIS.acl_read'])
        self.assertEqual(traceback_entries(a.acl_store, self.txn, 'h', 9, 'a', 1),
                         ['vorx_aclsis.pyACLSIS.acl_store'])
        self.assertEqual(traceback_entries(a.acl_hold, None, 1), [])


class ReadBuffers(AclsisTest):
    def test_an_accepted_read_releases_its_buffer_once(self):
        a = self.aclsis()
        acl = 'a\0b\0\0c' * 100
        handle = self.store(a, 'hash', acl)
        buffers = ctl.live_buffers()
        ctl.reset()
        self.assertEqual(a.acl_read(self.txn, handle), acl)
        self.assertEqual(ctl.functions(), ['vorx_acl_read', 'vorx_acl_datafree'])
        self.assertLockReleased()
        self.assertEqual(ctl.live_buffers(), buffers)

    def test_a_refused_read_releases_nothing(self):
        a = self.aclsis()
        ctl.reset()
        self.library_error(vorx.VORX_ENOENT, a.acl_read, self.txn, 999)
        ctl.force('vorx_acl_read', vorx.VORX_EIO)
        self.library_error(vorx.VORX_EIO, a.acl_read, self.txn, 999)
        self.assertEqual(ctl.functions(), ['vorx_acl_read'] * 2)

    def test_a_buffer_handed_out_to_a_refused_read_still_goes_back(self):
        a = self.aclsis()
        handle = self.store(a, 'hash', 'acl')
        buffers = ctl.live_buffers()
        ctl.reset()
        ctl.force('vorx_acl_read', vorx.VORX_EBUSY, ctl.FORCE_AFTER)
        self.library_error(vorx.VORX_EBUSY, a.acl_read, self.txn, handle)
        self.assertEqual(ctl.functions(), ['vorx_acl_read', 'vorx_acl_datafree'])
        self.assertEqual(ctl.live_buffers(), buffers)

    def test_the_release_is_not_judged(self):
        a = self.aclsis()
        handle = self.store(a, 'hash', 'acl')
        seen = self.record_checks()
        ctl.force('vorx_acl_datafree', 77, ctl.FORCE_AFTER)
        self.assertEqual(a.acl_read(self.txn, handle), 'acl')
        self.assertEqual(seen, [0])


class Check(AclsisTest):
    def test_every_return_code_but_close_and_release_reaches_check(self):
        functions = ['vorx_aclsis_create', 'vorx_aclsis_open', 'vorx_acl_store', 'vorx_acl_lookup',
                     'vorx_acl_hold', 'vorx_acl_read', 'vorx_acl_rele', 'vorx_aclsis_remove']
        for function in functions:
            ctl.force(function, 0, ctl.FORCE_AFTER)
        seen = self.record_checks()
        a = self.aclsis()
        handle = self.store(a, 'h', 'acl')
        a.acl_lookup(self.txn, 'h', 1)
        a.acl_hold(self.txn, handle)
        a.acl_read(self.txn, handle)
        a.acl_rele(self.txn, handle)
        vorx_aclsis.aclsis_remove(self.env, 'other.db')
        a.aclsis_close()
        self.assertEqual(seen, [0] * len(functions))
        self.assertEqual(ctl.functions(), functions[:6] + ['vorx_acl_datafree'] + functions[6:] +
                         ['vorx_aclsis_close'])
        self.assertLockReleased()

    def test_outputs_start_zeroed_and_handles_are_longs(self):
        a = self.aclsis()
        handle = self.store(a, 'h', 'acl')
        self.assertEqual(type(handle), long)
        ctl.force('vorx_acl_lookup', 0)  # success, and nothing written
        self.assertEqual(a.acl_lookup(self.txn, 'h', 1), 0)
        self.assertEqual(type(a.acl_lookup(self.txn, 'h', 1)), long)
        ctl.force('vorx_acl_read', 0)
        self.assertEqual(a.acl_read(self.txn, handle), '')
        self.assertEqual(ctl.functions()[-1], 'vorx_acl_read')  # no token, no release


if __name__ == '__main__':
    unittest.main()
