"""A fresh environment, transaction and journal for the tests of vorx_sinfo, and
open pySInfo objects on it."""
import vorx_sinfo
from binding_fixture import BindingTest


class SinfoTest(BindingTest):
    module = vorx_sinfo

    def sinfo(self, dbfile='sinfo.db'):
        """A pySInfo open on dbfile, created when missing."""
        record = vorx_sinfo.pySInfo()
        record.sinfo_open(self.env, dbfile, True)
        return record
