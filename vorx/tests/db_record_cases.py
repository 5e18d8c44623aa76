"""The life of the binding types whose library block is created in an environment
and then opened on a database file (pySInfo, pyACLSIS, pyDFile): open, close,
destruction and the module's remove function, the same for each."""
import vorx
import vorx64_testctl as ctl
from binding_fixture import traceback_entries
from destructor_cases import DestructorCases
from lock_fixture import in_check_window


class DbRecordCases(DestructorCases):
    """Mixed into a BindingTest. The test class names:
      record_type  the type;  family  the library's prefix ('sinfo', 'aclsis', 'dfile')
      open_args(env, dbfile, init)  the positional arguments of the open method
      open_journal  the journal text of the library create call for those arguments
      remove  the module function that removes a database file
    """
    family = None
    open_journal = ''
    remove = None

    def open_args(self, env, dbfile, init):
        return (env, dbfile, init)

    def names(self):
        """The open and close methods, and the library's create, open and close."""
        f = self.family
        return (f + '_open', f + '_close', 'vorx_%s_create' % f, 'vorx_%s_open' % f,
                'vorx_%s_close' % f)

    # What DestructorCases needs.
    def holding(self, record_type):
        return self.opened(record_type=record_type)

    @property
    def close_name(self):
        return self.names()[1]

    @property
    def library_close(self):
        return self.names()[4]

    def opened(self, dbfile='records.db', init=True, record_type=None):
        record = (record_type or self.record_type)()
        getattr(record, self.names()[0])(*self.open_args(self.env, dbfile, init))
        return record

    def test_open_then_close_makes_one_library_close(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        record = self.record_type()
        self.assertIsNone(getattr(record, close_name)())
        self.assertEqual(ctl.journal(), [])
        self.assertIsNone(getattr(record, open_name)(*self.open_args(self.env, 'a.db', 1)))
        self.assertIsNone(getattr(record, close_name)())
        self.assertIsNone(getattr(record, close_name)())
        calls = ctl.journal()
        self.assertEqual([c.function for c in calls], [create, lib_open, lib_close])
        self.assertEqual(calls[0].args, self.open_journal)
        self.assertEqual(calls[1].args, 'dbfile=a.db init=1')
        self.assertLockReleased()

    def test_init_is_a_truth_value_and_a_missing_database_needs_it(self):
        open_name = self.names()[0]
        record = self.record_type()
        self.library_error(vorx.VORX_ENOENT, getattr(record, open_name),
                                   *self.open_args(self.env, 'new.db', None))
        self.assertEqual(ctl.journal()[-1].args, 'dbfile=new.db init=0')
        for init, text in [('yes', 'init=1'), ([], 'init=0'), (2.5, 'init=1')]:
            getattr(record, open_name)(*self.open_args(self.env, u'new.db', init))
            self.assertEqual(ctl.journal()[-1].args, 'dbfile=new.db ' + text)

    def test_a_refused_create_leaves_the_object_closed(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        record = self.record_type()
        ctl.force(create, vorx.VORX_EBADENV)
        self.library_error(vorx.VORX_EBADENV, getattr(record, open_name),
                           *self.open_args(self.env, 'a.db', 1))
        getattr(record, close_name)()
        self.assertEqual(ctl.functions(), [create])

    def test_a_refused_open_leaves_the_object_open(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        record = self.record_type()
        self.library_error(vorx.VORX_ENOENT, getattr(record, open_name),
                           *self.open_args(self.env, 'missing.db', 0))
        getattr(record, close_name)()
        getattr(record, close_name)()
        self.assertEqual(ctl.functions(), [create, lib_open, lib_close])

    def test_opening_an_open_object_lets_its_earlier_block_go_first(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        record = self.opened('a.db')
        blocks = ctl.live_blocks()
        ctl.reset()
        getattr(record, open_name)(*self.open_args(self.env, 'b.db', 1))
        self.assertEqual(ctl.functions(), [lib_close, create, lib_open])
        self.assertEqual(ctl.live_blocks(), blocks)
        self.assertLockReleased()

    def test_a_close_or_an_open_while_an_open_is_in_its_check_closes_the_created_block(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        blocks = ctl.live_blocks()
        record = self.record_type()
        first = lambda: getattr(record, open_name)(*self.open_args(self.env, 'a.db', 1))
        second_open = lambda: getattr(record, open_name)(*self.open_args(self.env, 'b.db', 1))
        # The call made while the first open's create waits in its check, the calls
        # made and the file opened: the first open, overtaken, makes no call after its
        # create.
        for second, journal, opened in [
                (second_open, [create, lib_close, create, lib_open], ['dbfile=b.db init=1']),
                (getattr(record, close_name), [create, lib_close], [])]:
            ctl.reset()
            self.assertIsNone(in_check_window(self.module, first, second))
            self.assertEqual(ctl.functions(), journal)
            self.assertEqual([c.args for c in ctl.journal() if c.function == lib_open], opened)
            getattr(record, close_name)()
            self.assertEqual(ctl.live_blocks(), blocks)

    def test_refused_arguments_reach_no_library_call(self):
        open_name = self.names()[0]
        record = self.record_type()
        args = list(self.open_args(None, 'a.db', 1))
        self.assertRefusedRows([
            (getattr(record, open_name), tuple(args), {}, TypeError,
             "Argument 'env' has incorrect type (expected vorx_bdb.vorx_env, got NoneType)"),
            (getattr(record, open_name), self.open_args(self.txn, 'a.db', 1), {}, TypeError,
             "Argument 'env' has incorrect type (expected vorx_bdb.vorx_env, "
             "got vorx_bdb.vorx_txn)"),
            (getattr(record, open_name), self.open_args(self.env, 'a\0b.db', 1), {}, TypeError,
             "%s() argument 'dbfile' must be a path without NUL bytes" % open_name),
            (getattr(record, open_name), self.open_args(self.env, None, 1), {}, TypeError, None),
            (getattr(record, open_name), self.open_args(self.env, u'\u20ac.db', 1), {},
             UnicodeEncodeError, None),
            (self.remove, (None, 'a.db'), {}, TypeError,
             "Argument 'env' has incorrect type (expected vorx_bdb.vorx_env, got NoneType)"),
            (self.remove, (self.env,), {}, TypeError,
             '%s() takes exactly 2 positional arguments (1 given)' % self.remove.__name__),
            (self.remove, (self.env, 'a\0b'), {}, TypeError,
             "%s() argument 'dbfile' must be a path without NUL bytes" % self.remove.__name__),
        ])
        # Conversions come before the type test of env.
        error = self.assertRefused(TypeError, None, getattr(record, open_name),
                                   *self.open_args(None, None, 1))
        self.assertNotIn("Argument 'env'", str(error))

    def test_remove_deletes_the_named_database(self):
        open_name, close_name, create, lib_open, lib_close = self.names()
        self.opened('gone.db')  # opened, then closed by its destructor
        ctl.reset()
        self.assertIsNone(self.remove(self.env, u'gone.db'))
        self.assertEqual(ctl.journal()[0].args, 'dbfile=gone.db')
        self.library_error(vorx.VORX_ENOENT, self.remove, dbfile='gone.db', env=self.env)
        self.library_error(vorx.VORX_ENOENT, self.opened, 'gone.db', False)
        self.assertEqual(traceback_entries(self.remove, self.env, 'gone.db'),
                         ['%s.%s' % (self.module.__name__, self.remove.__name__)])
