"""Documents and servers from open to close: slots, handles that go stale, documents
that outlive their server, and destructors that close."""
import gc
import StringIO
import sys
import unittest
import weakref

from folioshot_support import ServerTest, fixture, folioshot, main

PAGES = fixture("pages.pdf")
SINGLE = fixture("single.pdf")


def refused(document):
    """What every page call of a document whose handle the server refuses answers."""
    return (document.num_pages(), document.dimension_page(0, 72),
            document.convert(72, 0, 0, "/nonexistent/never-made", 0, 0))


REFUSED = ((-3, -1), (-3, -1, -1), -3)


class Slots(ServerTest):
    slots = 2

    def test_a_full_table_refuses_the_next_open_until_a_close(self):
        first, second = self.loaded(PAGES), self.loaded(SINGLE)
        third = folioshot.PVDocument(self.server, PAGES)
        self.assertEqual(third.load(0), -2)
        self.assertEqual((third.docHandle, third.loaded), (0, 1))
        self.assertEqual(refused(third), REFUSED)
        first.close()
        self.assertEqual(third.load(0), 0)
        self.assertEqual(third.num_pages(), (0, 6))
        self.assertEqual(second.num_pages(), (0, 1))

    def test_a_second_load_closes_the_first_document(self):
        document = self.loaded(PAGES)
        first_handle = document.docHandle
        for _ in range(3):  # more loads than there are slots
            self.assertEqual(document.load(0), 0)
        self.assertNotEqual(document.docHandle, first_handle)
        other = self.loaded(SINGLE)  # one slot was left free
        document.close()
        self.assertEqual(self.loaded(PAGES).num_pages(), (0, 6))
        self.assertEqual(other.num_pages(), (0, 1))

    def test_init_again_closes_the_loaded_document(self):
        document = self.loaded(PAGES)
        document.__init__(self.server, SINGLE)
        self.assertEqual((document.loaded, document.srcpath), (0, SINGLE))
        self.loaded(PAGES), self.loaded(PAGES)  # both slots are free

    def test_a_closed_document_is_refused_and_keeps_its_handle(self):
        document = self.loaded(PAGES)
        handle = document.docHandle
        self.assertNotEqual(handle, 0)
        document.close()
        self.assertEqual((document.docHandle, document.loaded), (handle, 0))
        self.assertEqual(refused(document), REFUSED)
        document.close()  # a second close does nothing

    def test_a_stale_document_never_reaches_the_one_in_its_old_slot(self):
        stale = self.loaded(PAGES)
        stale.close()
        # The two slots are taken anew; one of them is the stale document's old slot.
        newer = [self.loaded(SINGLE), self.loaded(SINGLE)]
        self.assertEqual(refused(stale), REFUSED)
        stale.close()
        for document in newer:
            self.assertEqual(document.num_pages(), (0, 1))
            self.assertEqual(document.dimension_page(0, 72), (0, 144, 72))

    def test_a_document_whose_load_failed_keeps_its_slot_until_closed(self):
        failed = folioshot.PVDocument(self.server, fixture("garbage.pdf"))
        self.assertNotIn(failed.load(0), (0, -2))
        self.assertEqual(failed.num_pages(), (-3, 0))
        held = self.loaded(PAGES)
        self.assertEqual(folioshot.PVDocument(self.server, PAGES).load(0), -2)
        failed.close()
        self.assertEqual(self.loaded(PAGES).num_pages(), (0, 6))
        held.close()


class Servers(unittest.TestCase):
    def test_documents_outlive_their_server(self):
        server = folioshot.PVServer(2, "")
        document = folioshot.PVDocument(server, PAGES)
        self.assertEqual(document.load(0), 0)
        server.close()
        self.assertEqual(server.opened, 0)
        self.assertIs(document.pvserver, server)
        self.assertEqual(refused(document), REFUSED)
        self.assertEqual(document.load(0), -1)
        document.close()
        server.close()
        # A new server doesn't know the old server's handles, in any of its slots.
        newer = folioshot.PVServer(2, "")
        try:
            self.assertEqual(newer.opened, 1)
            fresh = folioshot.PVDocument(newer, PAGES)
            self.assertEqual(fresh.load(0), 0)
            self.assertEqual(refused(document), REFUSED)
            self.assertEqual(fresh.num_pages(), (0, 6))
        finally:
            newer.close()

    def test_one_server_at_a_time(self):
        first = folioshot.PVServer(1, "")
        try:
            second = folioshot.PVServer(1, "")
            self.assertEqual((first.opened, second.opened), (1, 0))
            second.close()  # not its server: nothing happens
            document = folioshot.PVDocument(second, SINGLE)
            self.assertEqual(document.load(0), 0, "the first server runs on")
            first.__init__(1, "")  # a failed start leaves the running one as it is
            self.assertEqual(first.opened, 1)
        finally:
            first.close()
        self.assertEqual(first.opened, 0)

    def test_slot_counts_below_1_start_nothing(self):
        for count in (0, -1, -2 ** 31):
            server = folioshot.PVServer(count, "")
            self.assertEqual(server.opened, 0, count)
            server.close()

    def test_a_document_without_a_server(self):
        document = folioshot.PVDocument(None, PAGES)
        self.assertEqual((document.pvserver, document.loaded, document.docHandle), (None, 0, 0))
        self.assertEqual(document.load(0), -1)
        self.assertEqual(refused(document), REFUSED)

    def test_a_new_object_before_init(self):
        server = folioshot.PVServer(1, "")
        try:
            document = folioshot.PVDocument.__new__(folioshot.PVDocument)
            self.assertEqual((document.pvserver, document.srcpath, document.loaded), (None, None, 0))
            self.assertEqual(document.load(0), -1, "no path")
            document.close()
            self.assertEqual(folioshot.PVDocument(server, SINGLE).load(0), 0, "the slot is free")
        finally:
            server.close()

    def test_attributes_are_read_only(self):
        server = folioshot.PVServer(1, "")
        try:
            document = folioshot.PVDocument(server, SINGLE)
            for target, name in ((server, "opened"), (document, "docHandle"), (document, "loaded"),
                                 (document, "pvserver"), (document, "srcpath")):
                self.assertRaises((AttributeError, TypeError), setattr, target, name, 0)
        finally:
            server.close()

    def test_the_module(self):
        self.assertEqual(folioshot.__test__, {})
        self.assertEqual(folioshot.PVServer.__name__, "PVServer")
        self.assertEqual(repr(folioshot.PVDocument), "<type 'folioshot.PVDocument'>")


class Recorder(folioshot.PVDocument):
    closes = []

    def close(self):
        Recorder.closes.append(self.docHandle)
        folioshot.PVDocument.close(self)


class Failing(folioshot.PVDocument):
    def close(self):
        folioshot.PVDocument.close(self)
        raise RuntimeError("close failed")


class Keeper(folioshot.PVDocument):
    """Stores itself where its close is told to, as a close may."""
    kept = []
    keep = False

    def close(self):
        folioshot.PVDocument.close(self)
        if Keeper.keep:
            Keeper.keep = False
            Keeper.kept.append(self)


class Destructors(ServerTest):
    slots = 1

    def assertSlotFree(self):
        document = folioshot.PVDocument(self.server, SINGLE)
        self.assertEqual(document.load(0), 0)
        document.close()

    def test_dropping_a_document_closes_it(self):
        document = self.loaded(PAGES)
        del document
        self.assertSlotFree()

    def test_a_subclass_close_runs(self):
        del Recorder.closes[:]
        document = Recorder(self.server, PAGES)
        self.assertEqual(document.load(0), 0)
        handle = document.docHandle
        del document
        self.assertEqual(Recorder.closes, [handle])
        self.assertSlotFree()

    def test_a_failing_close_is_reported_and_never_raised(self):
        document = Failing(self.server, PAGES)
        self.assertEqual(document.load(0), 0)
        stderr, sys.stderr = sys.stderr, StringIO.StringIO()
        try:
            try:
                raise KeyError("pending")
            except KeyError:
                del document
                self.assertEqual(str(sys.exc_info()[1]), "'pending'")
            report = sys.stderr.getvalue()
        finally:
            sys.stderr = stderr
        self.assertIn("RuntimeError", report)
        self.assertIn("close failed", report)
        self.assertIn("ignored", report)
        self.assertSlotFree()

    def test_a_close_that_keeps_the_object_leaves_it_alive(self):
        del Keeper.kept[:]
        Keeper.keep = True
        document = Keeper(self.server, PAGES)
        self.assertEqual(document.load(0), 0)
        del document
        kept = Keeper.kept.pop()
        self.assertEqual((kept.srcpath, kept.loaded), (PAGES, 0))
        self.assertIs(kept.pvserver, self.server)
        self.assertSlotFree()
        self.assertEqual(kept.load(0), 0)
        self.assertEqual(kept.num_pages(), (0, 6))
        del kept  # its destructor runs again: closed, and freed this time
        self.assertEqual(Keeper.kept, [])
        self.assertSlotFree()

    def test_what_a_close_attaches_goes_with_the_object(self):
        class Marker(object):
            pass

        gone = []

        class Attaching(folioshot.PVDocument):
            marker = Marker()

            def close(self):
                folioshot.PVDocument.close(self)
                self.marker = Attaching.marker  # into a new instance dictionary
                Attaching.watch = weakref.ref(self, gone.append)

        marker = weakref.ref(Attaching.marker)
        document = Attaching(self.server, PAGES)
        self.assertEqual(document.load(0), 0)
        del document
        Attaching.marker = None
        self.assertIsNone(marker(), "the dictionary the close made is gone")
        self.assertIsNone(Attaching.watch())
        self.assertEqual(gone, [Attaching.watch])
        self.assertSlotFree()

    def test_a_document_in_a_cycle_is_collected_and_closed(self):
        document = Recorder(self.server, PAGES)
        self.assertEqual(document.load(0), 0)
        document.me = document
        del document
        gc.collect()
        self.assertSlotFree()

    def test_a_close_that_stores_the_object_runs_once_and_the_object_goes(self):
        closes = []

        class Storing(folioshot.PVDocument):
            def close(self):  # leaves the document open
                closes.append(self.docHandle)
                self.me = self  # a cycle: only the collector finds it unreachable again

        type_refs = sys.getrefcount(Storing)
        for _ in range(3):
            document = Storing(self.server, PAGES)
            self.assertEqual(document.load(0), 0)
            del document
            for _ in range(5):
                gc.collect()
            self.assertSlotFree()  # the type's own close ran as the object went
        self.assertEqual(len(closes), 3)
        self.assertEqual(sys.getrefcount(Storing), type_refs)

    def test_dropping_a_server_shuts_it_down(self):
        document = self.loaded(PAGES)
        server, self.server = self.server, None
        del server  # the document keeps it alive
        self.assertEqual(document.num_pages(), (0, 6))
        server = document.pvserver
        del document, server
        self.server = folioshot.PVServer(1, "")
        self.assertEqual(self.server.opened, 1)

    def test_a_subclass_of_the_server_closes_through_its_own_close(self):
        closes = []

        class Server(folioshot.PVServer):
            def close(self):
                closes.append(self.opened)
                folioshot.PVServer.close(self)

        self.server.close()
        server = Server(1, "")
        del server
        self.assertEqual(closes, [1])
        self.server = folioshot.PVServer(1, "")
        self.assertEqual(self.server.opened, 1)


if __name__ == "__main__":
    main()
