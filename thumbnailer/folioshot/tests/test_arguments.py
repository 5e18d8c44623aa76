"""Argument conversion of every constructor and method: what is taken, and the exception
type and text of what is refused, before anything reaches the server."""
import os
import unittest

from folioshot_support import ServerTest, fixture, folioshot, main
from keyword_emptier import call_emptying


class Int:
    """An old-style number, which converts as any object with __int__ does."""

    def __init__(self, value):
        self.__int__ = lambda: value


def takes(name, expected, given):
    return "%s() takes exactly %d positional argument%s (%d given)" % (
        name, expected, "" if expected == 1 else "s", given)


NEGATIVE = "can't convert negative value to unsigned long"
TOO_LARGE = "value too large to convert to unsigned int"
INT_TOO_LARGE = "value too large to convert to int"

# (what is called, positional arguments, keyword arguments, exception, its text or None).
# "doc." and "server." name methods of a loaded document and of its server; DEST is a
# folder that must never come into being.
CASES = [
    ("PVServer", (), {}, TypeError, takes("__init__", 2, 0)),
    ("PVServer", (1, "", 3), {}, TypeError, takes("__init__", 2, 3)),
    ("PVServer", (1,), {}, TypeError, takes("__init__", 2, 1)),
    ("PVServer", (), {"numConverter": 1, "fontpath": "", "fonts": ""}, TypeError,
     "__init__() got an unexpected keyword argument 'fonts'"),
    ("PVServer", (1, ""), {"numConverter": 2}, TypeError,
     "__init__() got multiple values for keyword argument 'numConverter'"),
    ("PVServer", ("1", ""), {}, TypeError, "an integer is required"),
    ("PVServer", (2 ** 31, ""), {}, OverflowError, INT_TOO_LARGE),
    ("PVServer", (-2 ** 31 - 1, ""), {}, OverflowError, INT_TOO_LARGE),
    ("PVServer", (1, None), {}, TypeError, None),
    ("PVServer", (1, 5), {}, TypeError, None),
    ("PVServer", (1, "/fonts\0/x"), {}, TypeError,
     "__init__() argument 'fontpath' must be a path without NUL bytes"),
    ("PVServer", (1, u"/f\xf6nts"), {}, UnicodeEncodeError, None),
    ("PVDocument", (), {}, TypeError, takes("__init__", 2, 0)),
    ("PVDocument", (None, "x"), {"path": "x"}, TypeError,
     "__init__() got an unexpected keyword argument 'path'"),
    ("PVDocument", (None,), {"path": "x"}, TypeError, takes("__init__", 2, 1)),
    ("PVDocument", (1, "x"), {}, TypeError, "Cannot convert int to folioshot.PVServer"),
    ("PVDocument", (object(), "x"), {}, TypeError, "Cannot convert object to folioshot.PVServer"),
    ("PVDocument", (None, 7), {}, TypeError, None),
    ("PVDocument", (None, "a\0b"), {}, TypeError,
     "__init__() argument 'srcpath' must be a path without NUL bytes"),
    ("doc.load", (), {}, TypeError, takes("load", 1, 0)),
    ("doc.load", (1, 2), {}, TypeError, takes("load", 1, 2)),
    ("doc.load", (), {"loadtimeout": 1}, TypeError,
     "load() got an unexpected keyword argument 'loadtimeout'"),
    ("doc.load", (1,), {"timeout": 1}, TypeError, "load() got an unexpected keyword argument 'timeout'"),
    ("doc.load", (-1,), {}, OverflowError, NEGATIVE),
    ("doc.load", (-2 ** 70,), {}, OverflowError, NEGATIVE),
    ("doc.load", (2 ** 32,), {}, OverflowError, TOO_LARGE),
    ("doc.load", (2 ** 70,), {}, OverflowError, TOO_LARGE),
    ("doc.load", (Int(-5),), {}, OverflowError, NEGATIVE),
    ("doc.load", ("5",), {}, TypeError, "an integer is required"),
    ("doc.load", (None,), {}, TypeError, "an integer is required"),
    ("doc.num_pages", (1,), {}, TypeError, takes("num_pages", 0, 1)),
    ("doc.num_pages", (), {"x": 1}, TypeError, "num_pages() got an unexpected keyword argument 'x'"),
    ("doc.dimension_page", (0,), {}, TypeError, takes("dimension_page", 2, 1)),
    ("doc.dimension_page", (0, 72, 1), {}, TypeError, takes("dimension_page", 2, 3)),
    ("doc.dimension_page", (0,), {"pageno": 0, "dpi": 72}, TypeError,
     "dimension_page() got multiple values for keyword argument 'pageno'"),
    ("doc.dimension_page", (), {"page": 0, "dpi": 72}, TypeError, takes("dimension_page", 2, 0)),
    ("doc.dimension_page", (0, 2 ** 31), {}, OverflowError, INT_TOO_LARGE),
    ("doc.dimension_page", (0.5j, 72), {}, TypeError, None),
    ("doc.convert", (72, 0, 0, "DEST", 0), {}, TypeError, takes("convert", 6, 5)),
    ("doc.convert", (72, 0, 0, "DEST", 0, 0, 0), {}, TypeError, takes("convert", 6, 7)),
    ("doc.convert", (72, 0, 0, "DEST", 0, 0), {"dpi": 72}, TypeError,
     "convert() got multiple values for keyword argument 'dpi'"),
    ("doc.convert", (72, 0, 0, "DEST", 0, 0), {u"\xe9": 1}, TypeError,
     "convert() got an unexpected keyword argument '?'"),
    ("doc.convert", ("72", 0, 0, "DEST", 0, 0), {}, TypeError, "an integer is required"),
    ("doc.convert", (72, 2 ** 31, 0, "DEST", 0, 0), {}, OverflowError, INT_TOO_LARGE),
    ("doc.convert", (72, 0, -2 ** 31 - 1, "DEST", 0, 0), {}, OverflowError, INT_TOO_LARGE),
    ("doc.convert", (72, 0, 0, 5, 0, 0), {}, TypeError, None),
    ("doc.convert", (72, 0, 0, "DEST\0x", 0, 0), {}, TypeError,
     "convert() argument 'destPath' must be a path without NUL bytes"),
    ("doc.convert", (72, 0, 0, "DEST", -1, 0), {}, OverflowError, NEGATIVE),
    ("doc.convert", (72, 0, 0, "DEST", 0, -1), {}, OverflowError, NEGATIVE),
    ("doc.convert", (72, 0, 0, "DEST", 2 ** 32, 0), {}, OverflowError, TOO_LARGE),
    ("doc.convert", (72, 0, 0, "DEST", 0, 2 ** 32 + 5), {}, OverflowError, TOO_LARGE),
    ("doc.close", (0,), {}, TypeError, takes("close", 0, 1)),
    ("server.close", (0,), {}, TypeError, takes("close", 0, 1)),
    ("server.close", (), {"now": 1}, TypeError, "close() got an unexpected keyword argument 'now'"),
]


class Arguments(ServerTest):
    def setUp(self):
        ServerTest.setUp(self)
        self.doc = self.loaded(fixture("pages.pdf"))
        self.dest = self.folder("never-made")

    def target(self, name):
        owner, _, method = name.rpartition(".")
        if not owner:
            return getattr(folioshot, method)
        return getattr({"doc": self.doc, "server": self.server}[owner], method)

    def test_refusals(self):
        for name, args, kwargs, exception, text in CASES:
            args = tuple(self.dest + a[4:] if isinstance(a, str) and a.startswith("DEST") else a
                         for a in args)
            try:
                self.target(name)(*args, **kwargs)
            except exception as e:
                if text is not None:
                    self.assertEqual(str(e), text, (name, args, kwargs))
            else:
                self.fail("%s%r %r raised nothing" % (name, args, kwargs))
            # Nothing reached the server: the document is as it was, the folder unmade.
            self.assertEqual(self.doc.num_pages(), (0, 6), name)
            self.assertEqual(self.doc.loaded, 1, name)
            self.assertEqual(self.server.opened, 1, name)
            self.assertFalse(os.path.exists(self.dest), name)

    def test_keywords_must_be_strings(self):
        for method, args in ((self.doc.convert, (72, 0, 0, self.dest, 0, 0)),
                             (self.doc.dimension_page, (0, 72)), (self.doc.load, (0,)),
                             (folioshot.PVDocument, (None, "x"))):
            try:
                method(*args, **{1: 2})
            except TypeError as e:
                self.assertTrue(str(e).endswith("() keywords must be strings"), str(e))
            else:
                self.fail("%r took a keyword that is no string" % method)

    def test_what_converts(self):
        out = self.folder("out")
        # Longs, objects with __int__ or __long__ (new- and old-style), bools; unicode paths.
        self.assertEqual(self.doc.dimension_page(Int(1), 72L), (0, 612, 792))
        self.assertEqual(self.doc.dimension_page(pageno=Int(0), dpi=True), (0, 3, 2))
        self.assertEqual(self.doc.convert(destPath=unicode(out), dpi=Int(72), start=0L, end=Int(0),
                                          totaltimeout=2 ** 32 - 1, pagetimeout=Int(2 ** 32 - 1)), 0)
        self.assertEqual(os.listdir(out), ["page-0000.png"])
        self.assertEqual(self.doc.load(2 ** 32 - 1), 0)
        self.assertEqual(self.doc.load(Int(0L)), 0)

    def test_the_destination_outlives_a_conversion_that_empties_the_keywords(self):
        # Made at run time and long enough to live in malloc's memory, not the host's.
        dest = self.folder("d" * 200, "e" * 200, "f" * 200)
        kwargs = {"dpi": 72, "start": 0, "end": 0, "destPath": "".join(list(dest)),
                  "totaltimeout": 0}
        self.assertEqual(call_emptying(self.doc.convert, kwargs, "pagetimeout", 0), 0)
        self.assertEqual(kwargs, {})  # emptied, as the method saw it
        self.assertEqual(os.listdir(dest), ["page-0000.png"])

    def test_constructors_take_keywords(self):
        self.server.close()
        server = folioshot.PVServer(fontpath=u"/usr/share/fonts", numConverter=Int(1))
        try:
            self.assertEqual(server.opened, 1)
            document = folioshot.PVDocument(srcpath=fixture("single.pdf"), pvserver=server)
            self.assertEqual(document.load(0), 0)
        finally:
            server.close()

    def test_subclasses_of_the_server_are_servers(self):
        class Server(folioshot.PVServer):
            pass

        document = folioshot.PVDocument(Server.__new__(Server), fixture("single.pdf"))
        self.assertIsInstance(document.pvserver, Server)


if __name__ == "__main__":
    main()
