"""A fresh environment, transaction and journal for the tests of vorx_aclsis, and
open pyACLSIS objects on it."""
import vorx_aclsis
from binding_fixture import BindingTest


class AclsisTest(BindingTest):
    module = vorx_aclsis

    def aclsis(self, dbfile='acl.db'):
        """A pyACLSIS open on dbfile, created when missing."""
        record = vorx_aclsis.pyACLSIS()
        record.aclsis_open(self.env, dbfile, True)
        return record

    def store(self, record, hash, acl):
        return record.acl_store(self.txn, hash, len(hash), acl, len(acl))
