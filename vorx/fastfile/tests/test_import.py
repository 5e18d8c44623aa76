"""Importing vorx_fastfile: the module, type and constants it makes, and its checks
of the companion modules, each failure tried in a fresh interpreter."""
import unittest

from binding_fixture import ImportCases, ModuleCases


class Import(ImportCases, unittest.TestCase):
    module_name = 'vorx_fastfile'


class ModuleAndType(ModuleCases, unittest.TestCase):
    module_name = 'vorx_fastfile'
    type_name = 'pyFastFile'
    extras = {'ffile_delete': None, 'VORX_MAGIC': 'vorx', 'OPEN_READ': 1, 'OPEN_WRITE': 2,
              'FF_LAZY': 1, 'FF_NORMAL': 0, 'SECTOR_SZ': 512}

    def make_of(self, record_type):
        return record_type(4096, 0)


if __name__ == '__main__':
    unittest.main()
