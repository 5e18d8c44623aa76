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


class CheckWindows(InodeTest):
    def setUp(self):
        InodeTest.setUp(self)
        n, t = self.inode(5), self.txn
        n.dir_add(t, 'a', 1, 1, 8, 2)
        n.stat_update(t, 1, 1, 10, 0, 1001, 0, 1)
        n.eatr_update(t, 7, 1, 'one', 3)
        n.bmap_enter(t, 0, 4096, 1, 100, 'h', 1, 0, 0, 0, 0)
        n.blobmap_commit(t, 'blob', 4, 10, 1)
        n.mapimsg_update(t, 'k', 1, 'i', 1, 1, 0)
        self.cursors = ctl.live_cursors()

    # Each walk: its start, its arguments, its family's end, and the calls it makes
    # when it returns (the attribute walk gives back the data it got).
    def walks(self):
        t = self.txn
        return [('dir_walk', (t, 1), 'dir_done', []), ('dir_walk_v2', (t, 1), 'dir_done', []),
                ('stat_walk', (t, 0), 'stat_done', []),
                ('eatr_walk', (t, 7, 0), 'eatr_done', ['vorx_eatr_free']),
                ('bmap_walk', (t, 0, 0), 'bmap_done', []),
                ('bmap_woff', (t, 0, 0), 'bmap_done', []),
                ('blobmap_walk', (t, 0), 'blobmap_done', []),
                ('mapimsg_walk', (t, 0, '', 0), 'mapimsg_done', []),
                ('mapimid_walk', (t, 0, '', 0), 'mapimsg_done', [])]

    def test_a_close_while_a_walk_is_in_its_check_ends_the_walks_cursor(self):
        for start, args, end, returning in self.walks():
            node = self.inode(5, init=False)
            walk = getattr(node, start)
            # The library makes the cursor, then reports a failure that check refuses.
            ctl.reset()
            ctl.force('vorx_' + start, vorx.VORX_EBUSY, ctl.FORCE_AFTER)
            error = in_check_window(vorx_inode, lambda: walk(*args), node.inode_close)
            self.assertEqual((type(error), error.errno), (vorx.vorx_error, vorx.VORX_EBUSY))
            self.assertEqual((start, ctl.live_cursors()), (start, self.cursors))
            self.assertEqual(ctl.functions(),
                             ['vorx_' + start, 'vorx_' + end, 'vorx_inode_close'] + returning)
            # A walk that check accepts answers a cursor the close has ended.
            node = self.inode(5, init=False)
            walk = getattr(node, start)
            result = in_check_window(vorx_inode, lambda: walk(*args), node.inode_close)
            self.assertEqual(result[0].cursorp, 0, start)
            del result
            self.assertEqual((start, ctl.live_cursors()), (start, self.cursors))


if __name__ == '__main__':
    unittest.main()
