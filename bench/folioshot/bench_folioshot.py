"""Pages per second of folioshot's convert against pdftoppm -png, on the same document in
the same run.

The document is a 50-page PDF written by the page kit's pdfmaker.py: letter pages of
text in a standard font that is not embedded (so fontconfig finds a stand-in, as for
most office documents) with coloured boxes and rules. Each figure is the median of
--runs runs, alternated with its yardstick run by run so drift of a busy machine hits
both alike:

  one document   folioshot: PVDocument load + convert of all 50 pages into a fresh folder,
                 timed in the process (the server is started once, as the product does);
                 pdftoppm -cropbox -png -r DPI: the whole process, parse included; and
                 pdftoppm writing PPM, which is Poppler's rendering without PNG encoding.
  four at once   four processes each converting the document into its own folder, timed
                 from the first start to the last exit, against one such process alone
                 (folioshot: a Python process that starts its server, loads and converts;
                 pdftoppm: as above). Pages per second over all four.
  first page     a fresh PVDocument's load, and its load and convert of page 0 alone: how
                 long the first page of a document takes; and the load of a one-page
                 document, most of which is starting what parses it (--latency-runs runs).

The machine's load average and core count are printed with the figures.
"""
from __future__ import print_function

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PAGES = 50
FONTS = "/usr/share/fonts"

LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis")


def document_pages(pdfmaker):
    """Fifty letter pages of 48 lines of text, a heading and a few boxes each."""
    pages = []
    for index in range(PAGES):
        lines = []
        for row in range(48):
            lines.append("BT /F1 9 Tf 54 %d Td (%s %d.%d) Tj ET" % (700 - row * 13, LOREM, index, row))
        rules = "".join("0.5 g 54 %d 504 0.6 re f\n" % (690 - 104 * k) for k in range(7))
        content = ("\n".join(lines) + "\n" + rules).encode("ascii")
        boxes = [(54 + 130 * k, 730, 110, 30, colour) for k, colour in
                 enumerate((pdfmaker.RED, pdfmaker.GREEN, pdfmaker.BLUE, pdfmaker.YELLOW))]
        pages.append(pdfmaker.Page((0, 0, 612, 792), rects=boxes, compress=True, content=content,
                                   text=("Helvetica-Bold", 18, 54, 760, "Report page %d" % (index + 1))))
    return pages


def write_document(folder, pdfmaker):
    path = os.path.join(folder, "bench50.pdf")
    data, _ = pdfmaker.build(document_pages(pdfmaker))
    with open(path, "wb") as out:
        out.write(data)
    return path


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def fresh(folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    return folder


def convert_once(server, document, dpi, out):
    """Seconds for one load and conversion of every page (the server already runs)."""
    import folioshot
    start = time.time()
    doc = folioshot.PVDocument(server, document)
    loaded = doc.load(0)
    converted = doc.convert(dpi, 0, -1, out, 0, 0)
    doc.close()
    seconds = time.time() - start
    if (loaded, converted) != (0, 0) or len(os.listdir(out)) != PAGES:
        raise SystemExit("folioshot failed: load %d, convert %d" % (loaded, converted))
    return seconds


def pdftoppm_command(document, dpi, out, png=True):
    os.mkdir(out)
    return (["pdftoppm", "-cropbox"] + (["-png"] if png else []) +
            ["-r", str(dpi), document, os.path.join(out, "p")])


def pdftoppm_once(document, dpi, out, png=True):
    command = pdftoppm_command(document, dpi, out, png)
    start = time.time()
    subprocess.check_call(command)
    return time.time() - start


def worker_command(document, dpi, out):
    """A process that starts its own server and converts the document once."""
    return [sys.executable, os.path.abspath(__file__), "--worker", document, str(dpi), out]


def processes_once(commands):
    """Seconds from the first start to the last exit of these commands, run at once."""
    start = time.time()
    running = [subprocess.Popen(c) for c in commands]
    codes = [p.wait() for p in running]
    seconds = time.time() - start
    if any(codes):
        raise SystemExit("a process failed: %r" % codes)
    return seconds


def first_page(server, document, dpi, scratch, runs):
    """Median seconds of a load alone, and of a load and page 0, each on a fresh document."""
    import folioshot
    loads, firsts = [], []
    for run in range(runs + 1):
        out = fresh(os.path.join(scratch, "first"))
        start = time.time()
        doc = folioshot.PVDocument(server, document)
        loaded = doc.load(0)
        loads.append(time.time() - start)
        doc.close()
        start = time.time()
        doc = folioshot.PVDocument(server, document)
        answers = (doc.load(0), doc.convert(dpi, 0, 0, out, 0, 0))
        firsts.append(time.time() - start)
        doc.close()
        if (loaded,) + answers != (0, 0, 0):
            raise SystemExit("folioshot failed: %r" % ((loaded,) + answers,))
    return median(loads[1:]), median(firsts[1:])


def load_note():
    one, five, fifteen = os.getloadavg()
    return "load average %.2f %.2f %.2f on %d cores" % (one, five, fifteen, os.sysconf("SC_NPROCESSORS_ONLN"))


def single(server, document, dpi, scratch, runs):
    ours, theirs, raw = [], [], []
    for run in range(runs + 1):  # the first round warms caches and is not counted
        a = convert_once(server, document, dpi, fresh(os.path.join(scratch, "f")))
        b = pdftoppm_once(document, dpi, fresh(os.path.join(scratch, "p")))
        c = pdftoppm_once(document, dpi, fresh(os.path.join(scratch, "p")), png=False)
        if run:
            ours.append(a)
            theirs.append(b)
            raw.append(c)
    return median(ours), median(theirs), [a / b for a, b in zip(ours, theirs)], median(raw)


def parallel(document, dpi, scratch, runs, count):
    """Median seconds of `count` at once and of one alone, for folioshot and pdftoppm."""
    figures = {}
    for name, make in (("folioshot", worker_command), ("pdftoppm", pdftoppm_command)):
        together, alone = [], []
        for run in range(runs + 1):
            for n, into in ((count, together), (1, alone)):
                commands = []
                for k in range(n):
                    out = fresh(os.path.join(scratch, "%s%d" % (name, k)))
                    commands.append(make(document, dpi, out))
                seconds = processes_once(commands)
                if run:
                    into.append(seconds)
        figures[name] = (median(together), median(alone))
    return figures


def worker(document, dpi, out):
    import folioshot
    server = folioshot.PVServer(1, FONTS)
    convert_once(server, document, int(dpi), out)
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (5)")
    parser.add_argument("--dpi", default="72,150", help="resolutions (72,150)")
    parser.add_argument("--processes", type=int, default=4, help="processes at once (4)")
    parser.add_argument("--parallel-runs", type=int, default=3, help="runs per figure with processes (3)")
    parser.add_argument("--latency-runs", type=int, default=21, help="runs per first-page figure (21)")
    parser.add_argument("--keep", help="write the document here and keep it")
    parser.add_argument("--worker", nargs=3, metavar=("DOCUMENT", "DPI", "OUT"), help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.worker:
        return worker(*options.worker)

    import folioshot
    import pdfmaker
    scratch = tempfile.mkdtemp(prefix="bench-folioshot-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        document = write_document(options.keep or scratch, pdfmaker)
        print("document: %d pages, %d bytes; %s" % (PAGES, os.path.getsize(document), load_note()))
        server = folioshot.PVServer(1, FONTS)
        dpis = [int(d) for d in options.dpi.split(",")]
        print("\n| dpi | folioshot pages/s | pdftoppm -png pages/s | time per page, folioshot / pdftoppm: median | of each run | pdftoppm PPM pages/s |")
        print("|---:|---:|---:|---:|---:|---:|")
        for dpi in dpis:
            ours, theirs, ratios, raw = single(server, document, dpi, scratch, options.runs)
            print("| %d | %.1f | %.1f | %.2f | %s | %.1f |" % (
                dpi, PAGES / ours, PAGES / theirs, median(ratios),
                ", ".join("%.2f" % r for r in ratios), PAGES / raw))
        print("\n| document | dpi | load ms | load and page 0 ms |")
        print("|---|---:|---:|---:|")
        one_page = os.path.join(scratch, "one-page.pdf")
        with open(one_page, "wb") as out:
            out.write(pdfmaker.build(document_pages(pdfmaker)[:1])[0])
        for name, path in (("50 pages", document), ("1 page", one_page)):
            for dpi in dpis:
                load, first = first_page(server, path, dpi, scratch, options.latency_runs)
                print("| %s | %d | %.1f | %.1f |" % (name, dpi, load * 1000, first * 1000))
        server.close()
        print("\n%s\n" % load_note())
        print("| dpi | tool | 1 process pages/s | %d at once pages/s | speed-up |" % options.processes)
        print("|---:|---|---:|---:|---:|")
        for dpi in dpis:
            figures = parallel(document, dpi, scratch, options.parallel_runs, options.processes)
            for name in ("folioshot", "pdftoppm"):
                together, alone = figures[name]
                print("| %d | %s | %.1f | %.1f | %.2f |" % (
                    dpi, name, PAGES / alone, options.processes * PAGES / together,
                    options.processes * alone / together))
        print("\n%s" % load_note())
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
