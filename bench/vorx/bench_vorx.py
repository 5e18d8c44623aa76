"""Calls per second of one trivial method of each binding module against a ctypes call of
the same stand-in library function on the same record, from the same Python, in one run.

The binding's method converts its arguments, lets the interpreter lock go around the
library call, hands the code to vorx_error.check and builds its result. The ctypes call
is the leanest ctypes can make: its arguments made once beforehand, no check and no
result read. "ctypes + check" adds the check a Python wrapper would need to behave like
the binding (still without reading the outputs).

Runs alternate binding, ctypes, ctypes + check and the library function alone (a C++
loop in this process on the same record, from libbench_vorx_direct.so), each of --calls
calls; every figure is the median of --runs, and binding against ctypes the median of
their run-by-run ratios. What a figure holds beyond the library function and the Python
loop itself is what that way of calling costs per call.
"""
import argparse
import ctypes
import itertools
import os
import shutil
import tempfile
import time

import vorx
import vorx64_testctl
import vorx_aclsis
import vorx_bdb
import vorx_dfile
import vorx_fastfile
import vorx_inode
import vorx_itabm
import vorx_sinfo

LIB = ctypes.CDLL(vorx64_testctl.LIBRARY_PATH)  # the library the modules use: one instance


class Case(object):
    """One method and the library function it calls, with the ctypes arguments of that
    function (the first is the state: the record's address or the fast-file handle) and
    the transaction among them, which the direct loop takes too."""

    def __init__(self, module, text, method, args, function, c_args, txn=None):
        self.module, self.text = module, text
        self.method, self.args = method, args
        self.function, self.c_args = function, c_args
        self.function.restype = ctypes.c_int
        self.state, self.txn = c_args[0], txn


def state_address(obj):
    """The address of what follows the object head: the record, or the fast-file handle."""
    return id(obj) + 16


def make_cases(home):
    """The cases, and the objects that must live while they run."""
    env = vorx_bdb.vorx_env(home)
    txn = vorx_bdb.vorx_txn(env)
    itab = vorx_itabm.pyITable()
    itab.itab_open(env, 'bench')
    node = vorx_inode.pyInode()
    node.inode_open(itab, None, 1)
    node.inode_init(1, False)
    sinfo = vorx_sinfo.pySInfo()
    sinfo.sinfo_open(env, 'sinfo.db', True)
    sinfo.sinfo_set(txn, 7, 1, 2, 3, 4)
    ffile = vorx_fastfile.pyFastFile(4096, vorx_fastfile.FF_NORMAL)
    acl = vorx_aclsis.pyACLSIS()
    acl.aclsis_open(env, 'acl.db', True)
    acl.acl_store(txn, 'hash', 4, 'acl', 3)
    dfile = vorx_dfile.pyDFile()
    dfile.dfile_open(env, 4, 'dfile.db', True)
    dfile.dfile_set(txn, 0, 1, 2, 3, 4, 5)

    i32, i64, ptr = ctypes.c_int32, ctypes.c_int64, ctypes.c_void_p
    out = lambda kind: ctypes.byref(kind())
    rec = lambda obj: ptr(state_address(obj))
    txnp = ptr(txn.txnp)
    handle = ptr(ptr.from_address(state_address(ffile)).value)
    cases = [
        Case('vorx_inode', 'inode_chk()', node.inode_chk, (), LIB.vorx_inode_chk, (rec(node),)),
        Case('vorx_sinfo', 'sinfo_get(txn, 7)', sinfo.sinfo_get, (txn, 7), LIB.vorx_sinfo_get,
             (rec(sinfo), txnp, i64(7), out(i64), out(i32), out(i32), out(i64)), txnp),
        Case('vorx_fastfile', 'ffile_bpartsize()', ffile.ffile_bpartsize, (),
             LIB.vorx_fastfile_bpartsize, (handle, out(i64), out(i64))),
        Case('vorx_aclsis', "acl_lookup(txn, 'hash', 4)", acl.acl_lookup, (txn, 'hash', 4),
             LIB.vorx_acl_lookup, (rec(acl), txnp, ctypes.c_char_p('hash'), i32(4), out(i64)),
             txnp),
        Case('vorx_dfile', 'dfile_get(txn, 0)', dfile.dfile_get, (txn, 0), LIB.vorx_dfile_get,
             (rec(dfile), txnp, i32(0), out(i32), out(i32), out(i64), out(i64), out(i64),
              i32(0)), txnp),
    ]
    return cases, [env, txn, itab, node, sinfo, ffile, acl, dfile]


# Three loops that differ only in what each turn does.
def time_calls(function, args, calls):
    start = time.time()
    for _ in itertools.repeat(None, calls):
        function(*args)
    return time.time() - start


def time_checked_calls(function, args, calls):
    check = vorx.vorx_error.check
    start = time.time()
    for _ in itertools.repeat(None, calls):
        check(function(*args))
    return time.time() - start


def time_empty_loop(calls):
    start = time.time()
    for _ in itertools.repeat(None, calls):
        pass
    return time.time() - start


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def time_direct_loop(direct, case, calls):
    ns = direct.bench_direct_ns(case.function.__name__, case.state, case.txn, calls)
    assert ns >= 0, case.function.__name__
    return ns * calls / 1e9


def load_average():
    return ' '.join('%.1f' % v for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--direct-loop', required=True,
                        help='path of libbench_vorx_direct.so, the C++ loops of the library calls')
    parser.add_argument('--calls', type=int, default=200000, help='calls per run (200000)')
    parser.add_argument('--runs', type=int, default=7, help='runs of each kind (7)')
    options = parser.parse_args()

    direct = ctypes.CDLL(options.direct_loop)
    direct.bench_direct_ns.restype = ctypes.c_double
    direct.bench_direct_ns.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p,
                                       ctypes.c_long]
    home = tempfile.mkdtemp(prefix='bench-vorx-')
    load_before = load_average()
    try:
        cases, keep = make_cases(home)
        vorx64_testctl.reset()
        n = options.calls
        loop_ns = median([time_empty_loop(n) for _ in range(options.runs)]) * 1e9 / n
        rows = []
        for case in cases:
            binding, bare, checked, alone = [], [], [], []
            for _ in range(options.runs):
                binding.append(time_calls(case.method, case.args, n))
                bare.append(time_calls(case.function, case.c_args, n))
                checked.append(time_checked_calls(case.function, case.c_args, n))
                alone.append(time_direct_loop(direct, case, n))
            ratio = median([c / b for b, c in zip(binding, bare)])  # run by run: drift cancels
            rows.append((case, median(binding) * 1e9 / n, median(bare) * 1e9 / n,
                         median(checked) * 1e9 / n, median(alone) * 1e9 / n, ratio))
        del keep
    finally:
        shutil.rmtree(home)

    print('%d calls per run, median of %d runs; %d cores, load average %s before, %s after' % (
        n, options.runs, os.sysconf('SC_NPROCESSORS_ONLN'), load_before, load_average()))
    print('Python loop alone: %.0f ns per turn' % loop_ns)
    print('%-14s %-26s %10s %10s %10s %8s %8s %9s %9s %9s' % (
        'module', 'method', 'binding/s', 'ctypes/s', '+check/s', 'b/ctypes',
        'lib ns', 'binding', 'ctypes', '+check'))
    print('%-14s %-26s %10s %10s %10s %8s %8s %9s %9s %9s' % (
        '', '', '', '', '', '', '', 'ns/call', 'ns/call', 'ns/call'))
    for case, binding_ns, bare_ns, checked_ns, lib_ns, ratio in rows:
        over = lambda ns: ns - loop_ns - lib_ns  # what the way of calling costs
        print('%-14s %-26s %10.0f %10.0f %10.0f %8.2f %8.0f %9.0f %9.0f %9.0f' % (
            case.module, case.text, 1e9 / binding_ns, 1e9 / bare_ns, 1e9 / checked_ns,
            ratio, lib_ns, over(binding_ns), over(bare_ns), over(checked_ns)))
    print('b/ctypes: binding calls per ctypes call, the median of the run-by-run ratios (above 1: '
          'the binding is faster); the last three columns: ns per call beyond the library '
          'function and the loop')


if __name__ == '__main__':
    main()
