"""One pyInode shared by threads, by a forked child and by the interpreter's exit: no
call waits for a lock whose holder can't let it go, and a call whose check lets the
object go has left the library's state whole."""
import textwrap
import unittest

import vorx
import vorx64_testctl as ctl
import vorx_inode
from inode_fixture import InodeTest
from lock_fixture import in_check_window, in_forked_child, run_interpreter, Caller

# A child interpreter's pyInode, open and initialised on inode 1 of a table in HOME.
CHILD_INODE = '''
    import functools, threading
    import vorx_bdb, vorx_itabm, vorx_inode
    from lock_fixture import callbacks_inside
    env = vorx_bdb.vorx_env(%(home)r)
    txn = vorx_bdb.vorx_txn(env)
    itab = vorx_itabm.pyITable()
    itab.itab_open(env, 'child')
    node = vorx_inode.pyInode()
    node.inode_open(itab, None, 1)
    node.inode_init(1, False)
'''


class Exit(InodeTest):
    def test_the_process_ends_while_daemon_threads_call_one_inode(self):
        source = CHILD_INODE + '''
    started = []
    def calls():
        while True:
            node.inode_chk()
            started.append(1)
    for _ in range(3):
        thread = threading.Thread(target=calls)
        thread.daemon = True
        thread.start()
    while len(started) < 100:
        pass
'''
        for _ in range(5):  # it hung in most runs
            status, output = run_interpreter(textwrap.dedent(source % {'home': self.home}))
            self.assertEqual(status, 0, output)


class Reentry(InodeTest):
    def test_a_refused_call_lets_the_object_go_before_any_python_code_runs(self):
        # dir_add's length check fails after the object is held; the callback the
        # collector runs while the error is made calls the same object.
        source = CHILD_INODE + '''
    print(callbacks_inside(functools.partial(node.dir_add, txn, 'abc', 99, 1, 8, 9),
                           node.inode_chk))
'''
        status, output = run_interpreter(textwrap.dedent(source % {'home': self.home}))
        self.assertEqual((status, output), (0, "['None']\n"))


class Fork(InodeTest):
    def test_a_child_forked_during_a_call_uses_the_object(self):
        node, t = self.inode(5), self.txn
        node.stat_update(t, 1, 2, 3, 4, 5, 6, 7)
        answer = node.stat_lookup(t, 1)
        ctl.pause_next('vorx_stat_lookup')
        caller = Caller(node.stat_lookup, t, 1)
        caller.start()
        try:
            self.assertTrue(ctl.wait_paused())
            child = in_forked_child(lambda: (node.stat_lookup(t, 1), node.inode_close()))
        finally:
            ctl.resume()
        self.assertEqual(caller.outcome_within_bound(), answer)
        self.assertEqual(child, repr((answer, None)))


if __name__ == '__main__':
    unittest.main()
