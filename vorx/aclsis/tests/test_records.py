"""pyACLSIS end to end on the stand-in library: ACLs stored once per hash, found,
read, held and released within transactions, in stores that aclsis_remove
deletes."""
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_aclsis
import vorx_bdb
from aclsis_fixture import AclsisTest


class Store(AclsisTest):
    def test_one_copy_per_hash_until_its_last_release(self):
        a = self.aclsis()
        acl = '\x01\x00\x02\x00' * 64
        handle = self.store(a, 'sha-1', acl)
        self.assertEqual(self.store(a, 'sha-1', acl), handle)
        other = self.store(a, 'sha-2', acl)
        self.assertNotEqual(other, handle)
        self.library_error(vorx.VORX_EINVAL, self.store, a, 'sha-1', 'different')
        self.assertEqual(a.acl_lookup(self.txn, 'sha-1', 5), handle)
        self.assertEqual(a.acl_read(self.txn, handle), acl)
        a.acl_hold(self.txn, handle)
        for _ in range(3):  # two stores and a hold
            self.assertEqual(a.acl_read(handle=handle, txn=self.txn), acl)
            a.acl_rele(self.txn, handle)
        self.library_error(vorx.VORX_ENOENT, a.acl_read, self.txn, handle)
        self.library_error(vorx.VORX_ENOENT, a.acl_lookup, self.txn, 'sha-1', 5)
        self.library_error(vorx.VORX_ENOENT, a.acl_rele, self.txn, handle)
        self.library_error(vorx.VORX_ENOENT, a.acl_hold, self.txn, handle)
        self.assertEqual(a.acl_read(self.txn, other), acl)

    def test_no_read_leaves_a_buffer_behind(self):
        a = self.aclsis()
        buffers = ctl.live_buffers()
        handles = [self.store(a, 'h%d' % i, 'x' * i) for i in range(20)]
        for i, handle in enumerate(handles):
            self.assertEqual(a.acl_read(self.txn, handle), 'x' * i)
        self.assertEqual(ctl.live_buffers(), buffers)
        self.assertEqual(ctl.functions().count('vorx_acl_datafree'), 20)

    def test_transactions_decide_what_stays(self):
        a = self.aclsis()
        kept = self.store(a, 'kept', 'acl')
        self.txn.commit()
        txn = vorx_bdb.vorx_txn(self.env)
        gone = a.acl_store(txn, 'gone', 4, 'acl', 3)
        a.acl_hold(txn, kept)
        other = vorx_bdb.vorx_txn(self.env)
        self.library_error(vorx.VORX_EBUSY, a.acl_rele, other, kept)
        txn.abort()
        self.library_error(vorx.VORX_ENOENT, a.acl_lookup, other, 'gone', 4)
        self.library_error(vorx.VORX_ENOENT, a.acl_read, other, gone)
        a.acl_rele(other, kept)  # the one reference left before the hold
        self.library_error(vorx.VORX_ENOENT, a.acl_read, other, kept)
        other.commit()

    def test_remove_deletes_the_store(self):
        a = self.aclsis('gone.db')
        self.store(a, 'h', 'acl')
        a.aclsis_close()
        vorx_aclsis.aclsis_remove(dbfile=u'gone.db', env=self.env)
        self.library_error(vorx.VORX_ENOENT, self.aclsis('gone.db').acl_lookup, self.txn, 'h', 1)


if __name__ == '__main__':
    unittest.main()
