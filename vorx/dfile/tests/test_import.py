"""Importing vorx_dfile: the module and type it makes, and its checks of the
companion modules, each failure tried in a fresh interpreter."""
import unittest

from binding_fixture import ImportCases, ModuleCases


class Import(ImportCases, unittest.TestCase):
    module_name = 'vorx_dfile'


class ModuleAndType(ModuleCases, unittest.TestCase):
    module_name = 'vorx_dfile'
    type_name = 'pyDFile'
    extras = {'dfile_remove': None}

    def test_construction_ignores_its_arguments(self):
        import vorx_dfile
        for args, kwargs in [((), {}), ((1, 2), {}), ((), {'x': 1})]:
            self.assertIsNone(vorx_dfile.pyDFile(*args, **kwargs).dfile_close())


if __name__ == '__main__':
    unittest.main()
