"""What the tests of the binding objects' locks share: a call held inside its check
while the test acts on the object, a fresh interpreter or a forked child that the
test waits for with a bound, and a weak reference whose callback the collector runs
inside a failing call. A hang counts as a failure after BOUND seconds, never as a
test that waits for ever."""
import gc
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import weakref

import vorx

BOUND = 60  # seconds a call, a child or an interpreter gets before it counts as hung


class Caller(threading.Thread):
    """A call made on a thread of its own; outcome is what it returned or raised."""

    def __init__(self, function, *args):
        threading.Thread.__init__(self)
        self.daemon = True  # one that hangs must not keep the test's process alive
        self.function, self.args = function, args
        self.outcome = None

    def run(self):
        try:
            self.outcome = self.function(*self.args)
        except Exception as e:
            self.outcome = e

    def outcome_within_bound(self):
        self.join(BOUND)
        assert not self.is_alive(), 'the call never came back'
        return self.outcome


def in_check_window(module, call, action):
    """Runs call on another thread until its first vorx_error.check, which waits there
    (the call has let its object go) while action runs on this thread; then lets that
    check and every later one answer as vorx_error.check does. Answers the call's
    outcome."""
    entered, released = threading.Event(), threading.Event()
    first = []

    class HeldError(object):
        @staticmethod
        def check(rc):
            if not first:
                first.append(rc)
                entered.set()
                released.wait(BOUND)
            vorx.vorx_error.check(rc)

    module.vorx_error = HeldError
    caller = Caller(call)
    caller.start()
    try:
        assert entered.wait(BOUND), 'the call never reached its check'
        action()
    finally:
        released.set()
    outcome = caller.outcome_within_bound()
    module.vorx_error = vorx.vorx_error
    return outcome


def run_interpreter(source):
    """Runs source in a fresh interpreter with this process's environment: its exit
    status and output (stderr with stdout), or status None when it had not ended
    within BOUND seconds (it is killed then)."""
    child = subprocess.Popen([sys.executable, '-c', textwrap.dedent(source)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = []
    reader = threading.Thread(target=lambda: output.append(child.communicate()[0]))
    reader.start()
    reader.join(BOUND)
    if reader.is_alive():
        child.kill()
        reader.join()
        return None, output[0]
    return child.returncode, output[0]


def in_forked_child(action):
    """What action answers in a child forked now, as text (its result's repr, or the
    exception's type and message), or None when the child gave no answer within BOUND
    seconds (it is killed then)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            try:
                answer = repr(action())
            except Exception as e:
                answer = '%s: %s' % (type(e).__name__, e)
            os.write(write_end, answer)
        finally:
            os._exit(0)
    os.close(write_end)
    try:
        if not select.select([read_end], [], [], BOUND)[0]:
            os.kill(pid, signal.SIGKILL)
            return None
        return os.read(read_end, 4096)
    finally:
        os.close(read_end)
        os.waitpid(pid, 0)


class _Referent(object):
    pass


def _frame():
    yield


def callbacks_inside(failing, again, rounds=20):
    """Calls failing, which must raise ValueError, while a weak reference waits for a
    referent that only a cycle holds, with the collector set to run at the next
    allocation of a tracked object: the frame that failing's traceback entry takes
    (the host's spare frames are in use meanwhile). The reference's callback calls
    again, on the object failing was called on. Answers what again gave in the
    callbacks that ran while failing was in progress, as text; rounds are tried until
    one does. To be run in a child: a call that waits for a lock its own thread holds
    never comes back."""
    inside, seen = [False], []

    def callback(_):
        try:
            outcome = repr(again())
        except Exception as e:
            outcome = '%s: %s' % (type(e).__name__, e)
        if inside[0]:
            seen.append(outcome)

    for _ in range(rounds):
        gc.disable()
        referent = _Referent()
        referent.cycle = referent
        reference = weakref.ref(referent, callback)
        del referent
        frames = [_frame() for _ in range(250)]
        gc.set_threshold(1)
        inside[0] = True
        gc.enable()
        try:
            try:
                failing()
            finally:
                inside[0] = False  # no allocation before this: the error is not made whole yet
        except ValueError:
            pass
        gc.set_threshold(700)
        del frames, reference
        if seen:
            break
    return seen

