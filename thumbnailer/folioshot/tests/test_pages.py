"""Pages out of real PDF documents: counts and sizes as pdfinfo reads them, page files as
pdftoppm renders them, into plain folders and into the secure store, from one thread or
several."""
import fcntl
import math
import os
import shutil
import threading
import unittest

from folioshot_support import (SECURE_BACKING, SECURE_ROOT, ServerTest, fixture, folioshot,
                               main, numbered_pages, page_files, page_name, pdfinfo_pages,
                               pdftoppm_sizes, png_size, write_document)


class Pages(ServerTest):
    def test_count_and_sizes_agree_with_pdfinfo(self):
        # Plain sizes, a fractional size, rotations of 90 and 270, crop boxes.
        path = fixture("pages.pdf")
        document = self.loaded(path)
        count, pages = pdfinfo_pages(path)
        self.assertEqual(document.num_pages(), (0, count))
        for dpi in (72, 150, 1000):
            for page, (w, h, rotation) in sorted(pages.items()):
                width, height = (int(math.ceil(v * dpi / 72.0 - 1e-9)) for v in (w, h))
                if rotation in (90, 270):
                    width, height = height, width
                self.assertEqual(document.dimension_page(page, dpi), (0, width, height),
                                 "page %d at %d dpi" % (page, dpi))

    def test_sizes_the_document_lacks_are_refused(self):
        document = self.loaded(fixture("pages.pdf"))
        for page, dpi in ((6, 72), (-1, 72), (0, 0), (0, 1001), (0, -72)):
            self.assertEqual(document.dimension_page(page, dpi), (-1, 0, 0), (page, dpi))
        self.assertEqual(document.dimension_page(0, 1), (0, 3, 2), "the smallest dpi rounds up")

    def test_a_range_becomes_one_png_per_page_as_pdftoppm_renders_it(self):
        path = write_document(self.scratch, "numbered.pdf", numbered_pages())
        document = self.loaded(path)
        for dpi, first, last in ((72, 1, 3), (150, 0, 4), (37, 4, 4)):
            out = self.folder("dpi%d" % dpi, "nested")  # missing, two levels deep
            self.assertEqual(document.convert(dpi, first, last, out, 0, 0), 0)
            pages = range(first, last + 1)
            self.assertEqual(page_files(out), [page_name(p) for p in pages])
            self.assertEqual([png_size(os.path.join(out, page_name(p))) for p in pages],
                             pdftoppm_sizes(path, first, last, "-r", str(dpi)))

    def test_rotations_and_crop_boxes_render_as_pdftoppm_renders_them(self):
        path = fixture("pages.pdf")
        document = self.loaded(path)
        out = self.folder("pages")
        self.assertEqual(document.convert(96, 0, -1, out, 0, 0), 0)
        self.assertEqual([png_size(os.path.join(out, n)) for n in page_files(out)],
                         pdftoppm_sizes(path, 0, 5, "-r", "96"))

    def test_dpi_0_fits_every_page_into_5000_pixels(self):
        path = fixture("single.pdf")
        document = self.loaded(path)
        out = self.folder("fit")
        self.assertEqual(document.convert(0, 0, -1, out, 0, 0), 0)
        self.assertEqual(page_files(out), [page_name(0)])
        self.assertEqual([png_size(os.path.join(out, page_name(0)))],
                         pdftoppm_sizes(path, 0, 0, "-scale-to", "5000"))

    def test_ranges_past_the_end_stop_at_the_last_page(self):
        document = self.loaded(fixture("pages.pdf"))
        for end in (-1, -7, 6, 2 ** 31 - 1):
            out = self.folder("end%d" % end)
            self.assertEqual(document.convert(72, 4, end, out, 0, 0), 0, end)
            self.assertEqual(page_files(out), [page_name(4), page_name(5)], end)

    def test_ranges_and_resolutions_the_document_lacks_are_refused(self):
        document = self.loaded(fixture("pages.pdf"))
        out = self.folder("refused")
        for dpi, start, end in ((1001, 0, 0), (-1, 0, 0), (72, 3, 2), (72, 6, -1), (72, -1, 0)):
            self.assertEqual(document.convert(dpi, start, end, out, 0, 0), -1, (dpi, start, end))
        self.assertFalse(os.path.exists(out))

    def test_a_destination_that_is_a_file_is_refused(self):
        document = self.loaded(fixture("single.pdf"))
        blocker = self.folder("file")
        open(blocker, "w").close()
        self.assertEqual(document.convert(72, 0, 0, blocker, 0, 0), -1)
        self.assertEqual(document.convert(72, 0, 0, os.path.join(blocker, "below"), 0, 0), -1)

    def test_page_files_follow_the_umask(self):
        document = self.loaded(fixture("single.pdf"))
        for mask in (0o022, 0o077, 0o002):
            out = self.folder("mask%o" % mask)
            previous = os.umask(mask)
            try:
                self.assertEqual(document.convert(72, 0, 0, out, 0, 0), 0)
            finally:
                os.umask(previous)
            self.assertEqual(os.stat(os.path.join(out, page_name(0))).st_mode & 0o777,
                             0o666 & ~mask)
            self.assertEqual(os.stat(out).st_mode & 0o777, 0o777 & ~mask)

    def test_a_new_page_file_replaces_a_longer_one_whole(self):
        document = self.loaded(fixture("single.pdf"))
        out = self.folder("again")
        os.mkdir(out)
        stale = os.path.join(out, page_name(0))
        with open(stale, "wb") as f:
            f.write(b"x" * 1000000)
        self.assertEqual(document.convert(72, 0, 0, out, 0, 0), 0)
        self.assertEqual(png_size(stale), (144, 72))
        self.assertLess(os.path.getsize(stale), 1000000)

    def test_a_page_clears_the_temporaries_dead_writers_left_of_its_name(self):
        # A process killed while its page had a temporary name leaves it: the next write of
        # that page removes it. Another page's, another writer's held open, names of other
        # shapes, and a FIFO or a link of that shape stay, untouched.
        document = self.loaded(fixture("single.pdf"))
        out, elsewhere = self.folder("leftovers"), self.folder("elsewhere")
        os.mkdir(out)
        os.mkdir(elsewhere)
        precious = os.path.join(elsewhere, "precious")
        dead = ".page-0000.png.0123456789abcdef"
        kept = [".page-0001.png.0123456789abcdef", ".page-0000.png.junk",
                ".page-0000.png.0123456789abcdef0", ".page-0000.png.fedcba9876543210"]
        for name in [os.path.join(out, n) for n in [dead] + kept] + [precious]:
            with open(name, "wb") as f:
                f.write(b"part of a page")
        os.mkfifo(os.path.join(out, ".page-0000.png.aaaaaaaaaaaaaaaa"))
        os.symlink(precious, os.path.join(out, ".page-0000.png.bbbbbbbbbbbbbbbb"))
        with open(os.path.join(out, kept[-1]), "rb") as live:
            fcntl.flock(live, fcntl.LOCK_EX)
            self.assertEqual(document.convert(72, 0, 0, out, 0, 0), 0)
        self.assertEqual(page_files(out), sorted(kept + [page_name(0), ".page-0000.png.aaaaaaaaaaaaaaaa",
                                                         ".page-0000.png.bbbbbbbbbbbbbbbb"]))
        self.assertEqual(png_size(os.path.join(out, page_name(0))), (144, 72))
        self.assertEqual(page_files(elsewhere), ["precious"])

    def test_a_page_file_never_goes_through_what_was_planted_at_its_name(self):
        # (page, what stands at its name, the page's answer): a link is refused and left
        # as it is; a second name of a file elsewhere, and an ordinary file, give way to
        # the new page. The file elsewhere keeps its bytes, the dangling link's target is
        # never made, and nothing else is left in the folder.
        path = fixture("pages.pdf")
        document = self.loaded(path)
        out, elsewhere = self.folder("planted"), self.folder("elsewhere")
        os.mkdir(out)
        os.mkdir(elsewhere)
        precious, missing = os.path.join(elsewhere, "precious"), os.path.join(elsewhere, "missing")
        with open(precious, "wb") as f:
            f.write(b"precious")
        rows = ((0, lambda name: os.symlink(precious, name), -1),
                (1, lambda name: os.symlink(missing, name), -1),
                (2, lambda name: os.link(precious, name), 0),
                (3, lambda name: shutil.copy(precious, name), 0))
        for page, plant, answer in rows:
            plant(os.path.join(out, page_name(page)))
            self.assertEqual(document.convert(72, page, page, out, 0, 0), answer, page)
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.assertFalse(os.path.lexists(missing))
        self.assertEqual([os.readlink(os.path.join(out, page_name(p))) for p in (0, 1)], [precious, missing])
        self.assertEqual([png_size(os.path.join(out, page_name(p))) for p in (2, 3)],
                         pdftoppm_sizes(path, 2, 3, "-r", "72"))
        self.assertEqual(page_files(out), [page_name(p) for p in range(4)])
        self.assertEqual(page_files(elsewhere), ["precious"])

    def test_paths_may_be_unicode(self):
        document = folioshot.PVDocument(self.server, unicode(fixture("single.pdf")))
        self.assertEqual(document.load(0), 0)
        out = self.folder("unicode")
        self.assertEqual(document.convert(72, 0, 0, unicode(out), 0, 0), 0)
        self.assertEqual(page_files(out), [page_name(0)])


class SecureStore(ServerTest):
    def test_pages_go_into_the_store_and_never_into_a_plain_folder(self):
        path = fixture("pages.pdf")
        document = self.loaded(path)
        name = os.path.basename(self.scratch)
        out = os.path.join(SECURE_ROOT, name, "pages")
        self.assertEqual(document.convert(72, 0, 2, out, 0, 0), 0)
        self.assertFalse(os.path.exists(out))
        kept = os.path.join(SECURE_BACKING, name, "pages")
        self.assertEqual(page_files(kept), [page_name(p) for p in range(3)])
        self.assertEqual([png_size(os.path.join(kept, page_name(p))) for p in range(3)],
                         pdftoppm_sizes(path, 0, 2, "-r", "72"))

    def test_a_document_of_the_store_is_read_through_it(self):
        name = os.path.basename(self.scratch)
        os.makedirs(os.path.join(SECURE_BACKING, name))
        shutil.copy(fixture("pages.pdf"), os.path.join(SECURE_BACKING, name, "doc.pdf"))
        document = self.loaded(os.path.join(SECURE_ROOT, name, "doc.pdf"))
        self.assertEqual(document.num_pages(), (0, 6))
        self.assertEqual(document.dimension_page(3, 72), (0, 200, 300))
        out = self.folder("from-store")
        self.assertEqual(document.convert(72, 3, 3, out, 0, 0), 0)
        self.assertEqual(png_size(os.path.join(out, page_name(3))), (200, 300))


class Threads(ServerTest):
    def test_documents_convert_from_several_threads(self):
        # Each thread has a document of its own; the documents' sizes tell their pages apart.
        paths = [fixture("pages.pdf"), fixture("single.pdf"),
                 write_document(self.scratch, "numbered.pdf", numbered_pages())]
        results = {}

        def convert(index, path):
            document = folioshot.PVDocument(self.server, path)
            out = self.folder("thread%d" % index)
            loaded = document.load(0)
            results[index] = (loaded, document.convert(72, 0, -1, out, 0, 0),
                              document.num_pages()[1], out)
            document.close()

        threads = [threading.Thread(target=convert, args=(i, p))
                   for i, p in enumerate(paths * 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(len(results), len(threads))
        for index, path in enumerate(paths * 2):
            loaded, converted, count, out = results[index]
            self.assertEqual((loaded, converted), (0, 0), path)
            self.assertEqual([png_size(os.path.join(out, n)) for n in page_files(out)],
                             pdftoppm_sizes(path, 0, count - 1, "-r", "72"))


if __name__ == "__main__":
    main()
