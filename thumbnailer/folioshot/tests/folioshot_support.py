"""What the tests of the module folioshot share: the test documents, a server per test,
scratch folders, and pdfinfo and pdftoppm as judges of what the module answers and
writes."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

# The secure store reads its settings at its first call: they are set before anything
# can reach it, to folders of this process alone.
SCRATCH = tempfile.mkdtemp(prefix="folioshot-tests-")
SECURE_ROOT = os.path.join(SCRATCH, "secure")
SECURE_BACKING = os.path.join(SCRATCH, "secure-backing")
os.environ["SECUREFS_ROOT"] = SECURE_ROOT
os.environ["SECUREFS_BACKING"] = SECURE_BACKING

import folioshot  # noqa: E402
import pdfmaker  # noqa: E402

# The page kit's fixture set (pdfmaker.py writes it at build time).
FIXTURES = os.environ["FOLIOSHOT_FIXTURES"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def numbered_pages():
    """Five pages, each a width of its own, so a page file's size names its page."""
    return [pdfmaker.Page((0, 0, 100 + 20 * i, 80), rects=[(10, 10, 30, 30, pdfmaker.BLUE)])
            for i in range(5)]


def write_document(folder, name, pages):
    path = os.path.join(folder, name)
    data, _ = pdfmaker.build(pages)
    with open(path, "wb") as out:
        out.write(data)
    return path


def png_size(path):
    """(width, height) from a PNG's header; fails for anything that is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def pdfinfo_pages(path):
    """{page index: (width, height, rotation)} of the crop boxes, and the page count."""
    out = subprocess.check_output(["pdfinfo", "-f", "1", "-l", "9999", path]).decode("ascii")
    count = int(re.search(r"^Pages:\s+(\d+)", out, re.M).group(1))
    pages = {}
    for number, w, h in re.findall(r"^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts", out, re.M):
        pages[int(number) - 1] = [float(w), float(h)]
    for number, rot in re.findall(r"^Page\s+(\d+) rot:\s+(\d+)", out, re.M):
        pages[int(number) - 1].append(int(rot))
    return count, pages


def pdftoppm_sizes(path, first, last, *scale):
    """The sizes of pdftoppm's PNGs of pages first..last (from 0) sized by the crop box;
    scale: e.g. "-r", "150" or "-scale-to", "5000"."""
    folder = tempfile.mkdtemp(dir=SCRATCH)
    try:
        subprocess.check_call(["pdftoppm", "-cropbox", "-png"] + list(scale) +
                              ["-f", str(first + 1), "-l", str(last + 1), path,
                               os.path.join(folder, "p")])
        names = sorted(os.listdir(folder), key=lambda n: int(re.search(r"(\d+)\.png$", n).group(1)))
        return [png_size(os.path.join(folder, n)) for n in names]
    finally:
        shutil.rmtree(folder)


def page_files(folder):
    return sorted(os.listdir(folder))


def page_name(page):
    return "page-%04d.png" % page


def process_status(pid):
    """(state, parent) of a process from /proc: a state of "Z" is a zombie, one that ended
    and wasn't reaped yet; None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except IOError:
        return None
    # After the command in brackets: the state, then the parent's pid.
    state, parent = stat[stat.rindex(")") + 2:].split()[:2]
    return state, int(parent)


def child_processes(running=False):
    """The processes whose parent is this one, zombies included unless running."""
    found = []
    for name in os.listdir("/proc"):
        status = process_status(int(name)) if name.isdigit() else None
        if status and status[1] == os.getpid() and not (running and status[0] == "Z"):
            found.append(int(name))
    return found


def still_running(pids, limit=20):
    """The processes of pids that still run (zombies don't) once none does or `limit`
    seconds have passed."""
    deadline = time.time() + limit
    while True:
        running = [pid for pid in pids if process_status(pid) and process_status(pid)[0] != "Z"]
        if not running or time.time() > deadline:
            return running
        time.sleep(0.05)


def run_python(test, code, args=(), limit=30):
    """Runs code in a new interpreter with args as sys.argv[1:] and answers what it
    printed; fails the test when it hasn't ended within `limit` seconds (it is then
    killed). A call that hangs keeps the interpreter lock, so only another process can
    time it out."""
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen([sys.executable, "-c", code] + list(args), stdout=out)
        deadline = time.time() + limit
        while child.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if child.poll() is None:
            child.kill()
            child.wait()
            test.fail("still running after %d s" % limit)
        out.seek(0)
        printed = out.read()
    test.assertEqual(child.returncode, 0, printed)
    return printed


class ServerTest(unittest.TestCase):
    """A server of `slots` slots for each test, shut down after it, and a scratch folder."""

    slots = 4

    def setUp(self):
        self.server = folioshot.PVServer(self.slots, "")
        self.assertEqual(self.server.opened, 1)
        self.scratch = tempfile.mkdtemp(dir=SCRATCH)

    def tearDown(self):
        self.server.close()
        shutil.rmtree(self.scratch)

    def loaded(self, path, timeout=0):
        document = folioshot.PVDocument(self.server, path)
        self.assertEqual(document.load(timeout), 0, path)
        return document

    def folder(self, *names):
        return os.path.join(self.scratch, *names)


def main():
    try:
        unittest.main()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)
