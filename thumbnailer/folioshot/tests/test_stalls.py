"""Calls that come back whatever the source does: what is no regular file (a FIFO with or
without a writer, a device) is refused at once, as a document and as a page file; pages
and parses cut off by their time-out stop, or have their engine process killed, however
they are built, even inside one drawing operator, so nothing keeps running and nothing
waits for them; a worker a close leaves in a read that never returns keeps its slot; a
forked child's inherited server and documents answer -3 and let go without waiting on
workers that live only in the parent, nor ending the parent's engines, and a child forked
as a cut-off render ends works on its own; engines end with a host that is killed; a
fonts directory whose links loop is read once, and one that hides a FIFO deeper than the
walk of it goes holds nothing up. Each case runs in a child interpreter of its own, so a
call that hangs fails its test instead of the whole run."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from folioshot_support import (SCRATCH, fixture, main, numbered_pages, page_files, page_name, pdfmaker,
                               process_status, run_python, still_running, write_document)

# argv: document, load time-out, and the fonts directory if any. Prints the load's answer.
LOAD = r"""
import sys, folioshot
server = folioshot.PVServer(1, sys.argv[3] if len(sys.argv) > 3 else "")
document = folioshot.PVDocument(server, sys.argv[1])
print(document.load(int(sys.argv[2])))
document.close()
server.close()
"""

# argv: document, destination. Prints the answers of pages 0 and 1.
CONVERT = r"""
import sys, folioshot
server = folioshot.PVServer(1, "")
document = folioshot.PVDocument(server, sys.argv[1])
assert document.load(0) == 0
print((document.convert(72, 0, 0, sys.argv[2], 0, 0), document.convert(72, 1, 1, sys.argv[2], 0, 0)))
document.close()
server.close()
"""

# argv: FIFO. Writes 40 bytes of a PDF's start, then stalls for a minute.
STALLING_WRITER = r"""
import sys, time
try:
    with open(sys.argv[1], "wb", 0) as pipe:
        pipe.write(b"%PDF-1.4\n" + b"%" * 31)
        time.sleep(60)
except IOError:
    pass  # the reader went
"""


# argv: document, destination. Converts the document's three pages at 300 dpi, each with
# a time-out of 1 s, prints the answer, and ends.
CUT_OFF = r"""
import sys, folioshot
server = folioshot.PVServer(1, "")
document = folioshot.PVDocument(server, sys.argv[1])
assert document.load(0) == 0
print(document.convert(300, 0, 2, sys.argv[2], 1, 0))
document.close()
server.close()
"""


# argv: a document whose page 0 never ends drawing and whose pages 1-4 are quick, a plain
# document, a destination. Converts pages 0-4 of two copies of the first, each page with a
# time-out of 1 s, then pages 0-2 of the plain one, prints the three answers, and ends.
CUT_OFF_NESTED = r"""
import os, sys, folioshot
server = folioshot.PVServer(3, "")
documents = [folioshot.PVDocument(server, path) for path in (sys.argv[1], sys.argv[1], sys.argv[2])]
assert [document.load(0) for document in documents] == [0, 0, 0]
print([document.convert(72, 0, end, os.path.join(sys.argv[3], str(i)), 1, 0)
       for i, (document, end) in enumerate(zip(documents, (4, 4, 2)))])
for document in documents:
    document.close()
server.close()
"""


class CutOffPages(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_pages_cut_off_by_their_time_out_stop_rendering(self):
        # Each page would render for most of a minute; cut off after a second, it stops,
        # so the process ends soon after the conversion answers instead of rendering on.
        path = write_document(self.scratch, "slow.pdf", [pdfmaker.slow_page()] * 3)
        out = os.path.join(self.scratch, "out")
        self.assertEqual(run_python(self, CUT_OFF, [path, out], limit=20), "-4\n")
        self.assertEqual(page_files(out), [])

    def test_a_page_whose_forms_nest_deep_stops_when_cut_off(self):
        # Page 0 draws through forms nested a dozen deep, for hours. Cut off, its engine is
        # killed: the document's later pages are written by a fresh one, the two cut-off
        # pages leave room for another document's pages, and the process ends.
        nested = write_document(self.scratch, "nested.pdf", [pdfmaker.nested_page()] + numbered_pages()[:4])
        out = os.path.join(self.scratch, "out")
        self.assertEqual(run_python(self, CUT_OFF_NESTED, [nested, fixture("pages.pdf"), out], limit=40),
                         "[0, 0, 0]\n")
        later = [page_name(page) for page in range(1, 5)]
        self.assertEqual([page_files(os.path.join(out, name)) for name in ("0", "1", "2")],
                         [later, later, [page_name(page) for page in range(3)]])


# argv: a document whose page 0 spends its time in one drawing operator, a plain document, a
# destination. On a server of two slots, converts page 0 of two copies of the first with a
# page time-out of 1 s and closes them; waits (20 s at most) until the process has no child
# left, its engines and their zombies included; then loads the plain document with a
# time-out of 2 s and converts it. Prints the two cut-off answers, the children left, and
# the plain document's answers; the process then ends without closing anything.
ONE_OPERATOR = r"""
import os, sys, time, folioshot
from folioshot_support import child_processes
server = folioshot.PVServer(2, "")
cut = [folioshot.PVDocument(server, sys.argv[1]) for _ in range(2)]
assert [document.load(0) for document in cut] == [0, 0]
answers = [document.convert(72, 0, 0, os.path.join(sys.argv[3], "cut%d" % i), 1, 0)
           for i, document in enumerate(cut)]
for document in cut:
    document.close()
deadline = time.time() + 20
while child_processes() and time.time() < deadline:
    time.sleep(0.05)
left = child_processes()
plain = folioshot.PVDocument(server, sys.argv[2])
print([answers, left, plain.load(2), plain.convert(72, 0, -1, os.path.join(sys.argv[3], "plain"), 0, 0)])
"""


class OneLongOperator(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_a_page_cut_off_inside_one_operator_leaves_nothing_running(self):
        # Each page spends its time in one drawing operator, where no look at a stop flag
        # comes: an image mask of 100000 x 2000000000 pixels with no data, a Gouraud shading
        # of 400000 page-wide triangles, a function shading whose function has 20000
        # operators, and a pattern of 0.01 pt cells. Cut off, its engine ends: no process is
        # left, the slots are free for a plain document, and the process ends at once.
        for name, page in (("mask", pdfmaker.endless_mask_page()), ("gouraud", pdfmaker.gouraud_page()),
                           ("function", pdfmaker.stubborn_page(steps=5000)),
                           ("tiles", pdfmaker.tiny_tiles_page())):
            path = write_document(self.scratch, name + ".pdf", [page])
            out = os.path.join(self.scratch, name)
            self.assertEqual(run_python(self, ONE_OPERATOR, [path, fixture("pages.pdf"), out], limit=40),
                             "[[-4, -4], [], 0, 0]\n", name)
            self.assertEqual(page_files(os.path.join(out, "plain")), [page_name(p) for p in range(6)], name)


# argv: document, destination, what the forked child does. The child prints what it got
# and exits as a program does (its objects' destructors run); the parent waits for it at
# most 20 s ("the child hung" when it had to kill it), then prints its own document's
# page count, how many engines it had when it forked, and whether they all still run.
FORK = r"""
import os, sys, time, folioshot
from folioshot_support import child_processes
server = folioshot.PVServer(2, "")
document = folioshot.PVDocument(server, sys.argv[1])
assert document.load(0) == 0
engines = child_processes(running=True)
child = os.fork()
if child == 0:
    if sys.argv[3] == "calls":
        print([document.num_pages(), document.dimension_page(0, 72),
               document.convert(72, 0, 0, sys.argv[2], 0, 0)])
        document.close()
        server.close()
    elif sys.argv[3] == "own server":
        # A server of the child's own, which the inherited one's close leaves running.
        own = folioshot.PVServer(1, "")
        fresh = folioshot.PVDocument(own, sys.argv[1])
        answers = [own.opened, fresh.load(0)]
        server.close()
        print(answers + [fresh.num_pages()])
    sys.exit(0)
deadline = time.time() + 20
while os.waitpid(child, os.WNOHANG) == (0, 0):
    if time.time() > deadline:
        os.kill(child, 9)
        os.waitpid(child, 0)
        print("the child hung")
        break
    time.sleep(0.05)
print([document.num_pages(), len(engines), child_processes(running=True) == engines])
"""

# ThreadSanitizer can't follow threads started in the child of a process that has threads;
# AddressSanitizer's allocator stays locked in a child forked while another thread allocates.
UNDER_THREAD_SANITIZER = "libtsan" in os.environ.get("LD_PRELOAD", "")
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")


class ForkedChild(unittest.TestCase):
    longMessage = True

    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)
        self.out = os.path.join(self.scratch, "out")

    def tearDown(self):
        self.assertFalse(os.path.exists(self.out), "the child converted nothing")
        shutil.rmtree(self.scratch)

    def child(self, does):
        return run_python(self, FORK, [fixture("pages.pdf"), self.out, does], limit=40)

    def test_inherited_documents_answer_minus_3_and_the_child_exits(self):
        # (what the child does, what it prints): it exits at once, or calls what it
        # inherited first.
        # The parent's engine lives on: the child never ends what it inherited.
        for does, printed in (("exit", ""), ("calls", "[(-3, -1), (-3, -1, -1), -3]\n")):
            self.assertEqual(self.child(does), printed + "[(0, 6), 1, True]\n", does)

    @unittest.skipIf(UNDER_THREAD_SANITIZER, "a forked child starts threads of its own")
    def test_the_child_starts_a_server_of_its_own(self):
        self.assertEqual(self.child("own server"), "[1, 0, (0, 6)]\n[(0, 6), 1, True]\n")


# argv: a document whose page 0 never ends drawing, a file, a destination. Loads the
# document, writes the process's children (its engine) into the file, and converts that
# page without a time-out, until it is killed.
HOLD = r"""
import os, sys, time, folioshot
from folioshot_support import child_processes
server = folioshot.PVServer(1, "")
document = folioshot.PVDocument(server, sys.argv[1])
assert document.load(0) == 0
with open(sys.argv[2] + ".new", "w") as out:
    out.write(" ".join(str(pid) for pid in child_processes(running=True)))
os.rename(sys.argv[2] + ".new", sys.argv[2])
document.convert(72, 0, 0, sys.argv[3], 0, 0)
"""


class KilledHost(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_engines_die_with_a_host_that_is_killed(self):
        # Killed, the host runs none of its exit handlers, and its engine, drawing a page
        # for ever, never looks at its socket: it ends all the same.
        endless = write_document(self.scratch, "endless.pdf", [pdfmaker.endless_mask_page()])
        written = os.path.join(self.scratch, "engines")
        host = subprocess.Popen([sys.executable, "-c", HOLD, endless, written, os.path.join(self.scratch, "out")])
        engines = []
        try:
            deadline = time.time() + 30
            while not os.path.exists(written) and host.poll() is None and time.time() < deadline:
                time.sleep(0.05)
            with open(written) as f:
                engines = [int(pid) for pid in f.read().split()]
            # Killed once its engine draws (runs, where an idle one sleeps on its socket).
            while engines and (process_status(engines[0]) or "R")[0] != "R" and time.time() < deadline:
                time.sleep(0.05)
        finally:
            host.kill()
            host.wait()
        self.assertEqual(len(engines), 1)
        self.assertEqual(still_running(engines), [])


# argv: a document whose page 0 never ends drawing, a plain document, a destination. The
# parent cuts that page off and forks at once, five times over, while its engine may still
# be ending; each child starts a server of its own and converts the plain document's page
# 0. Prints each child's exit status ("hung" when the parent had to kill it after 20 s).
FORK_AFTER_CUT_OFF = r"""
import os, sys, time, folioshot
server = folioshot.PVServer(1, "")
cut = folioshot.PVDocument(server, sys.argv[1])
assert cut.load(0) == 0
ends = []
for child in range(5):
    assert cut.convert(72, 0, 0, os.path.join(sys.argv[3], "cut"), 1, 0) == -4
    pid = os.fork()
    if pid == 0:
        own = folioshot.PVServer(1, "")
        page = folioshot.PVDocument(own, sys.argv[2])
        answer = page.load(0) or page.convert(72, 0, 0, os.path.join(sys.argv[3], str(child)), 0, 0)
        page.close()
        own.close()
        sys.exit(-answer)
    deadline = time.time() + 20
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.time() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            ends.append("hung")
            break
        time.sleep(0.05)
    else:
        ends.append("ended")
print(ends)
"""


class ForkedAfterACutOff(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    @unittest.skipIf(UNDER_THREAD_SANITIZER, "a forked child starts threads of its own")
    @unittest.skipIf(UNDER_ADDRESS_SANITIZER, "children fork while a worker thread may allocate")
    def test_children_forked_as_a_cut_off_render_winds_down_convert_and_exit(self):
        nested = write_document(self.scratch, "nested.pdf", [pdfmaker.nested_page()])
        self.assertEqual(run_python(self, FORK_AFTER_CUT_OFF, [nested, fixture("single.pdf"), self.scratch],
                                    limit=60), "%s\n" % (["ended"] * 5))
        for child in range(5):
            self.assertEqual(page_files(os.path.join(self.scratch, str(child))), [page_name(0)])


# argv: a document, and how many rounds. On a server of one slot, each round loads the
# document with a time-out of 1 s and closes it; then the plain document in argv[3] is
# loaded. Prints the answers of the loads, and ends; with argv[4] "leave", without the
# process's exit handlers.
ROUNDS = r"""
import os, sys, folioshot
server = folioshot.PVServer(1, "")
answers = []
for path in [sys.argv[1]] * int(sys.argv[2]) + [sys.argv[3]]:
    document = folioshot.PVDocument(server, path)
    answers.append(document.load(1))
    document.close()
print(answers)
server.close()
if sys.argv[4:] == ["leave"]:
    sys.stdout.flush()
    os._exit(0)
"""


class WorkLeftBehind(unittest.TestCase):
    def test_a_parse_cut_off_by_its_time_out_stops(self):
        # The page tree takes a minute to read; each load cut off after a second stops its
        # parse before its close returns, so the slot is free for the next and the process
        # ends at once.
        self.assertEqual(run_python(self, ROUNDS, [fixture("slow-tree.pdf"), "3", fixture("pages.pdf")],
                                    limit=30), "[-4, -4, -4, 0]\n")

    def test_a_worker_held_by_a_read_that_never_returns_keeps_its_slot(self):
        # /proc/kmsg is a regular file whose read waits for the kernel's next message: the
        # worker is left inside it, and holds the only slot until it ends. The process
        # then leaves without destroying what that worker may still use.
        try:
            os.close(os.open("/proc/kmsg", os.O_RDONLY | os.O_NONBLOCK))
        except OSError:
            self.skipTest("/proc/kmsg can't be read here")
        self.assertEqual(run_python(self, ROUNDS, ["/proc/kmsg", "3", fixture("pages.pdf"), "leave"], limit=30),
                         "[-4, -2, -2, -2]\n")


class NoRegularFile(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)
        self.writer = None

    def tearDown(self):
        if self.writer:
            self.writer.kill()
            self.writer.wait()
        shutil.rmtree(self.scratch)

    def fifo(self, name):
        path = os.path.join(self.scratch, name)
        os.mkfifo(path)
        return path

    def test_a_document_that_is_no_regular_file_fails_its_load_at_once(self):
        stalled = self.fifo("stalled.pdf")
        self.writer = subprocess.Popen([sys.executable, "-c", STALLING_WRITER, stalled])
        # (document, load time-out): each would hang or read for ever; -6, the kit's
        # "can't read it", comes at once instead.
        for path, timeout in ((self.fifo("no-writer.pdf"), 2), (stalled, 2), ("/dev/zero", 0),
                              ("/dev/zero", 2)):
            self.assertEqual(run_python(self, LOAD, [path, str(timeout)], limit=20), "-6\n", path)

    def test_a_fifo_in_the_fonts_directory_holds_up_no_load(self):
        fonts = os.path.join(self.scratch, "fonts")
        os.mkdir(fonts)
        self.fifo(os.path.join("fonts", "waits.ttf"))
        self.assertEqual(run_python(self, LOAD, [fixture("text.pdf"), "2", fonts], limit=20), "0\n")

    def test_a_fifo_where_a_page_file_goes_fails_that_page_at_once(self):
        out = os.path.join(self.scratch, "out")
        os.mkdir(out)
        self.fifo(os.path.join("out", page_name(0)))
        self.assertEqual(run_python(self, CONVERT, [fixture("pages.pdf"), out], limit=20), "(-1, 0)\n")
        self.assertTrue(os.path.isfile(os.path.join(out, page_name(1))))


# argv: fonts directory, document, destination. Starts a server on the fonts directory and
# prints whether pages 0 and 1 of the document came out the same.
SAME_PAGES = r"""
import sys, folioshot
server = folioshot.PVServer(1, sys.argv[1])
document = folioshot.PVDocument(server, sys.argv[2])
assert document.load(0) == 0
assert document.convert(72, 0, 1, sys.argv[3], 0, 0) == 0
pages = [open("%s/page-%04d.png" % (sys.argv[3], p), "rb").read() for p in (0, 1)]
print(pages[0] == pages[1])
"""

# argv: fonts directory. Starts a server on it from a second thread and forks while the
# start may go on; the child starts a server of its own on the same directory. Prints the
# child's exit status, or "the child hung" when it had to be killed after 20 s. With the
# check interval past reach, the starting thread gives the interpreter lock up only where
# a call releases it.
FORK_MEANWHILE = r"""
import os, sys, threading, time, folioshot
sys.setcheckinterval(1 << 30)
state = {}
started = threading.Event()
def start():
    started.set()
    state["server"] = folioshot.PVServer(1, sys.argv[1])
starter = threading.Thread(target=start)
starter.start()
started.wait()
child = os.fork()
if child == 0:
    own = folioshot.PVServer(1, sys.argv[1])
    os._exit(0 if own.opened == 1 else 1)
deadline, ended = time.time() + 20, (0, 0)
while ended == (0, 0) and time.time() < deadline:
    time.sleep(0.05)
    ended = os.waitpid(child, os.WNOHANG)
if ended == (0, 0):
    os.kill(child, 9)
    os.waitpid(child, 0)
    print("the child hung")
else:
    print(os.WEXITSTATUS(ended[1]))
starter.join()
state["server"].close()
"""

MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


class FontsDirectory(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)
        self.fonts = os.path.join(self.scratch, "fonts")
        os.mkdir(self.fonts)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def write_renamed_font(self):
        """DejaVu Sans Mono renamed PagekitFixedFont, a font only this folder holds, which
        fonts.pdf names on page 0 (page 1 names the original)."""
        with open(MONO, "rb") as f:
            font = f.read()
        old, new = "DejaVu Sans Mono", "PagekitFixedFont"
        font = font.replace(old, new).replace(old.encode("utf-16-be"), new.encode("utf-16-be"))
        with open(os.path.join(self.fonts, "renamed.ttf"), "wb") as f:
            f.write(font)

    def test_folder_links_that_loop_are_read_once_and_their_fonts_serve(self):
        # Each link to "." would double the folders a walk that never remembers one sees.
        self.write_renamed_font()
        os.mkdir(os.path.join(self.fonts, "inner"))
        for link, to in (("again", "."), ("and-again", "."), (os.path.join("inner", "up"), "..")):
            os.symlink(to, os.path.join(self.fonts, link))
        out = os.path.join(self.scratch, "out")
        self.assertEqual(run_python(self, SAME_PAGES, [self.fonts, fixture("fonts.pdf"), out], limit=20),
                         "True\n")

    def test_a_fifo_deeper_than_the_walk_goes_holds_nothing_up(self):
        # A FIFO 33 folders down, below the depth where the walk of the folder stops: the
        # tree the walk didn't see whole never goes to fontconfig, which would open the FIFO
        # and wait for a writer. The server starts, the font beside it serves, and a fork
        # while a server starts on the folder returns.
        self.write_renamed_font()
        deep = os.path.join(self.fonts, *(["deeper"] * 33))
        os.makedirs(deep)
        os.mkfifo(os.path.join(deep, "waits.ttf"))
        out = os.path.join(self.scratch, "out")
        self.assertEqual(run_python(self, SAME_PAGES, [self.fonts, fixture("fonts.pdf"), out], limit=30),
                         "True\n")
        self.assertEqual(run_python(self, FORK_MEANWHILE, [self.fonts], limit=30), "0\n")


if __name__ == "__main__":
    main()
