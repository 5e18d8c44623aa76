"""Importing vorx_sinfo: the module and type it makes, and its checks of the
companion modules, each failure tried in a fresh interpreter."""
import unittest

from binding_fixture import ImportCases, ModuleCases


class Import(ImportCases, unittest.TestCase):
    module_name = 'vorx_sinfo'


class ModuleAndType(ModuleCases, unittest.TestCase):
    module_name = 'vorx_sinfo'
    type_name = 'pySInfo'
    extras = {'sinfo_remove': None}

    def test_construction_ignores_its_arguments(self):
        import vorx_sinfo
        for args, kwargs in [((), {}), ((1, 2), {}), ((), {'x': 1})]:
            self.assertIsNone(vorx_sinfo.pySInfo(*args, **kwargs).sinfo_close())


if __name__ == '__main__':
    unittest.main()
