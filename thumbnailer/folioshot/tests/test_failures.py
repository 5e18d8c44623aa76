"""What fails, and how it comes back: time-outs of pages and conversions on slow
documents, broken documents that fail at once, and pages that can't be written."""
import os
import unittest

from folioshot_support import (ServerTest, fixture, folioshot, main, page_files, page_name,
                               pdfmaker, write_document)

FAST = pdfmaker.Page((0, 0, 200, 100), rects=[(20, 20, 60, 60, pdfmaker.RED)])


class TimeOuts(ServerTest):
    def test_a_page_past_its_time_out_fails_alone(self):
        # The slow pages render for seconds; each is given one.
        path = write_document(self.scratch, "mixed.pdf",
                              [FAST, pdfmaker.slow_page(), FAST, pdfmaker.slow_page()])
        document = self.loaded(path)
        out = self.folder("mixed")
        self.assertEqual(document.convert(72, 0, 3, out, 1, 0), -4, "the last page's answer")
        self.assertEqual(page_files(out), [page_name(0), page_name(2)])
        # The document goes on.
        self.assertEqual(document.convert(72, 2, 2, self.folder("after"), 1, 0), 0)

    def test_a_conversion_past_its_total_time_out_ends(self):
        document = self.loaded(fixture("slow.pdf"))  # its second page is slow
        out = self.folder("total")
        self.assertEqual(document.convert(72, 0, -1, out, 0, 1), -4)
        self.assertEqual(page_files(out), [page_name(0)])
        self.assertEqual(document.num_pages(), (0, 2))
        self.assertEqual(document.dimension_page(1, 72), (0, 612, 792))


class BrokenDocuments(ServerTest):
    # (document, the load's answer): -7 for what is no PDF, -6 for a PDF or a file that
    # can't be read. Each fails long before its time-out.
    CASES = [
        ("garbage.pdf", -7),
        ("empty.pdf", -7),
        ("truncated.pdf", -6),
        ("nopages.pdf", -6),
        ("missing.pdf", -6),
        ("", -6),  # the fixture folder itself
    ]

    def test_broken_documents_fail_their_load_at_once(self):
        for name, code in self.CASES:
            document = folioshot.PVDocument(self.server, fixture(name))
            self.assertEqual(document.load(60), code, name)
            self.assertEqual(document.num_pages(), (-3, 0), name)
            self.assertEqual(document.dimension_page(0, 72), (-3, 0, 0), name)
            self.assertEqual(document.convert(72, 0, 0, self.folder("never"), 0, 0), -3, name)
            document.close()
        self.assertFalse(os.path.exists(self.folder("never")))


class MemoryCap(ServerTest):
    def test_a_document_past_the_memory_cap_fails_before_it_is_read(self):
        # 600 MiB that take no disk: the kit asks for room for all of it before it reads,
        # and a document's bytes count against its 512 MiB like the rest of its memory.
        path = self.folder("huge.pdf")
        with open(path, "wb") as f:
            f.truncate(600 << 20)
        self.assertEqual(folioshot.PVDocument(self.server, path).load(0), -8)


class PageFiles(ServerTest):
    def test_a_page_that_cannot_be_written_fails_alone(self):
        document = self.loaded(fixture("pages.pdf"))
        out = self.folder("blocked")
        os.makedirs(os.path.join(out, page_name(1)))  # a folder where page 1's file goes
        self.assertEqual(document.convert(72, 0, 2, out, 0, 0), 0, "the last page's answer")
        self.assertEqual(page_files(out), [page_name(p) for p in range(3)])
        self.assertTrue(os.path.isdir(os.path.join(out, page_name(1))))
        self.assertEqual(document.convert(72, 0, 1, out, 0, 0), -1, "the last page failed")


if __name__ == "__main__":
    main()
