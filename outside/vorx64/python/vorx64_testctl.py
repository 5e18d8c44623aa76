"""Test control of the vorx64 stand-in library, reached through ctypes.

For the tests of the binding modules: the call journal (with whether the caller
held the interpreter lock), forced results, pauses and live counts. See
vorx64_testctl.h for what each call does. The library sits beside this file.
"""
import collections
import ctypes
import os

FORCE_INSTEAD = 0  # the call does nothing and returns the code
FORCE_AFTER = 1    # the call does its work, then returns the code

LOCK_NOT_HELD = 0
LOCK_HELD = 1
LOCK_UNKNOWN = -1

LIBRARY_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'libvorx64.so')

# ctypes releases the interpreter lock around these calls, as a caller outside
# Python would; that is what lets a test wait while a library call is held.
_lib = ctypes.CDLL(LIBRARY_PATH)

_lib.vorx_test_journal_entry.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                         ctypes.c_char_p, ctypes.c_int]
_lib.vorx_test_force_result.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
_lib.vorx_test_force_length.argtypes = [ctypes.c_char_p, ctypes.c_int32]
_lib.vorx_test_pause_next.argtypes = [ctypes.c_char_p]
_lib.vorx_test_wait_paused.argtypes = [ctypes.c_int]
for _name in ('cursors', 'buffers', 'txns', 'blocks', 'envs', 'fastfiles'):
    getattr(_lib, 'vorx_test_live_' + _name).restype = ctypes.c_int64

Call = collections.namedtuple('Call', 'function lock args')


def reset():
    """Empties the journal, drops forced results and lets a held call go."""
    _lib.vorx_test_reset()


def journal():
    """The calls since the last reset, oldest first, as Call tuples."""
    calls = []
    name = ctypes.create_string_buffer(128)
    args = ctypes.create_string_buffer(1024)
    for index in range(_lib.vorx_test_journal_size()):
        lock = _lib.vorx_test_journal_entry(index, name, len(name), args, len(args))
        if lock == -2:
            break
        calls.append(Call(name.value, lock, args.value))
    return calls


def functions():
    """The names of the calls since the last reset."""
    return [call.function for call in journal()]


def force(function, rc, mode=FORCE_INSTEAD):
    _lib.vorx_test_force_result(function, rc, mode)


def force_length(function, length):
    """The next call of function reports length for the name, key or data it answers."""
    _lib.vorx_test_force_length(function, length)


def pause_next(function):
    _lib.vorx_test_pause_next(function)


def wait_paused(timeout_ms=5000):
    return _lib.vorx_test_wait_paused(timeout_ms) == 1


def resume():
    _lib.vorx_test_resume()


def pauses_expired():
    return _lib.vorx_test_pause_expired()


def live_cursors():
    return _lib.vorx_test_live_cursors()


def live_buffers():
    return _lib.vorx_test_live_buffers()


def live_txns():
    return _lib.vorx_test_live_txns()


def live_blocks():
    return _lib.vorx_test_live_blocks()


def live_envs():
    return _lib.vorx_test_live_envs()


def live_fastfiles():
    return _lib.vorx_test_live_fastfiles()


def lock_state():
    """The calling thread's lock state as the library sees it (ctypes released it)."""
    return _lib.vorx_test_lock_state()
