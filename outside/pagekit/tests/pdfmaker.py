"""Writes small PDF files for the page kit's tests (and anyone else's): pages of chosen
sizes, crop boxes and rotations filled with rectangles of known colours, plus the broken
documents a renderer must refuse.

Runs under Python 2.7 and Python 3. As a program it writes the fixture set into a folder:

    pdfmaker.py OUTDIR

and beside the documents "rects.txt", one line per rectangle that a test can look for:

    FILE PAGE X Y W H R G B

(page index from 0, the rectangle in PDF user space, the colour as 0-255 components).
"""

import hashlib
import os
import struct
import sys
import zlib


class Page(object):
    """One page: a media box, an optional crop box, a rotation and what is drawn on it."""

    def __init__(self, media, crop=None, rotate=0, rects=(), text=None, content=b"",
                 compress=False, shading=None, forms=(), forms_from="form", fonts=(),
                 resources="", objects=()):
        self.media = media        # (x0, y0, x1, y1) in points
        self.crop = crop          # (x0, y0, x1, y1) or None
        self.rotate = rotate      # 0, 90, 180 or 270
        self.rects = list(rects)  # (x, y, w, h, (r, g, b)) with 0-255 components
        self.text = text          # (font name, size, x, y, string) in a font that is not embedded
        self.content = content    # further raw drawing operators
        self.compress = compress  # store the content stream with FlateDecode
        self.shading = shading    # a PostScript calculator function of x, y to r, g, b: the
                                  # page is filled with it by one shading operator, "/Sh0 sh"
        self.forms = list(forms)  # the contents of form XObjects /X0, /X1, ..., each of which
                                  # may draw any of them
        self.fonts = list(fonts)  # names of further fonts, not embedded: /N0, /N1, ...
        self.forms_from = forms_from  # what draws /X0: "form" (the content, "/X0 Do"),
                                      # "pattern" (the cell of pattern /P0) or "glyph" (the
                                      # glyph "a" of Type 3 font /T3)
        self.resources = resources    # further resource entries, raw
        self.objects = list(objects)  # further objects, raw; "@N" in them and in resources
                                      # stands for the number of objects[N]

    def drawing(self):
        ops = []
        for x, y, w, h, (r, g, b) in self.rects:
            ops.append("%s %s %s rg %s %s %s %s re f" % (
                _num(r / 255.0), _num(g / 255.0), _num(b / 255.0),
                _num(x), _num(y), _num(w), _num(h)))
        if self.text:
            _, size, x, y, string = self.text
            ops.append("0 0 0 rg BT /F1 %s Tf %s %s Td (%s) Tj ET" % (
                _num(size), _num(x), _num(y), string))
        data = ("\n".join(ops) + "\n").encode("ascii") + self.content
        return data


def _num(value):
    text = ("%.4f" % value).rstrip("0").rstrip(".")
    return text if text not in ("", "-0") else "0"


def _put_forms_entry(put, page, number, xobjects):
    """The pattern or Type 3 font (and its glyph) through which a page draws /X0."""
    box = _box(page.media)
    x0, y0, x1, y1 = page.media
    draw = b"/X0 Do\n"
    if page.forms_from == "pattern":
        put(number, ("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox %s "
                     "/XStep %s /YStep %s /Resources << %s >> /Length %d >>\nstream\n" % (
                         box, _num(x1 - x0), _num(y1 - y0), xobjects, len(draw))).encode("ascii")
            + draw + b"\nendstream")
    elif page.forms_from == "glyph":
        put(number, ("<< /Type /Font /Subtype /Type3 /FontBBox %s /FontMatrix [1 0 0 1 0 0] "
                     "/CharProcs << /a %d 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                     "/FirstChar 97 /LastChar 97 /Widths [%s] /Resources << %s >> >>" % (
                         box, number + 1, _num(x1 - x0), xobjects)).encode("ascii"))
        proc = b"%s 0 d0\n" % _num(x1 - x0).encode("ascii") + draw
        put(number + 1, ("<< /Length %d >>\nstream\n" % len(proc)).encode("ascii") + proc
            + b"\nendstream")


def _box(box):
    return "[%s]" % " ".join(_num(v) for v in box)


def build(pages, catalog_last=False):
    """The bytes of a PDF with these pages. With catalog_last the catalog and page tree
    are written after every page, so a copy cut short loses them."""
    objects = {}
    order = []

    def put(number, body):
        objects[number] = body
        order.append(number)

    catalog, tree = 1, 2
    page_numbers = []
    next_number = 3
    page_objects = []
    for page in pages:
        page_number, content_number = next_number, next_number + 1
        next_number += 2
        font_number = shading_number = forms_number = None
        if page.forms:
            forms_number = next_number
            # and a pattern, or a font and its glyph
            next_number += len(page.forms) + {"form": 0, "pattern": 1, "glyph": 2}[page.forms_from]
        if page.text:
            font_number = next_number
            next_number += 1
        if page.shading:
            shading_number = next_number
            next_number += 2  # the shading and its function
        raw_number = next_number
        next_number += len(page.objects)
        page_numbers.append(page_number)
        page_objects.append((page, page_number, content_number, font_number, shading_number,
                             forms_number, raw_number))

    for (page, page_number, content_number, font_number, shading_number, forms_number,
         raw_number) in page_objects:
        def numbered(raw):
            # Highest first, so "@1" never eats the start of "@12".
            for i in reversed(range(len(page.objects))):
                raw = raw.replace(b"@%d" % i, b"%d" % (raw_number + i))
            return raw
        entries = ["/Type /Page", "/Parent %d 0 R" % tree, "/MediaBox %s" % _box(page.media),
                   "/Contents %d 0 R" % content_number]
        if page.crop:
            entries.append("/CropBox %s" % _box(page.crop))
        if page.rotate:
            entries.append("/Rotate %d" % page.rotate)
        resources = []
        fonts = ["/F1 %d 0 R" % font_number] if font_number else []
        fonts += ["/N%d << /Type /Font /Subtype /Type1 /BaseFont /%s >>" % (i, name)
                  for i, name in enumerate(page.fonts)]
        if fonts:
            resources.append("/Font << %s >>" % " ".join(fonts))
        if shading_number:
            resources.append("/Shading << /Sh0 %d 0 R >>" % shading_number)
        xobjects = ""
        if forms_number:
            xobjects = "/XObject << %s >>" % " ".join(
                "/X%d %d 0 R" % (i, forms_number + i) for i in range(len(page.forms)))
            resources.append(xobjects)
            entry_number = forms_number + len(page.forms)
            if page.forms_from == "pattern":
                resources.append("/Pattern << /P0 %d 0 R >>" % entry_number)
            elif page.forms_from == "glyph":
                resources.append("/Font << /T3 %d 0 R >>" % entry_number)
        if page.resources:
            resources.append(numbered(page.resources.encode("ascii")).decode("ascii"))
        if resources:
            entries.append("/Resources << %s >>" % " ".join(resources))
        put(page_number, ("<< %s >>" % " ".join(entries)).encode("ascii"))
        data = page.drawing()
        filters = ""
        if page.compress:
            data = zlib.compress(data, 9)
            filters = " /Filter /FlateDecode"
        put(content_number, ("<< /Length %d%s >>\nstream\n" % (len(data), filters)).encode("ascii")
            + data + b"\nendstream")
        for i, form in enumerate(page.forms):
            put(forms_number + i, ("<< /Type /XObject /Subtype /Form /BBox %s /Resources << %s >> "
                                   "/Length %d >>\nstream\n" % (_box(page.media), xobjects, len(form))
                                   ).encode("ascii") + form + b"\nendstream")
        if page.forms:
            _put_forms_entry(put, page, forms_number + len(page.forms), xobjects)
        if font_number:
            put(font_number, ("<< /Type /Font /Subtype /Type1 /BaseFont /%s >>"
                              % page.text[0]).encode("ascii"))
        if shading_number:
            x0, y0, x1, y1 = page.media
            put(shading_number, ("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] "
                                 "/Matrix [%s 0 0 %s %s %s] /Function %d 0 R >>" % (
                                     _num(x1 - x0), _num(y1 - y0), _num(x0), _num(y0),
                                     shading_number + 1)).encode("ascii"))
            program = page.shading.encode("ascii")
            put(shading_number + 1, ("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] "
                                     "/Length %d >>\nstream\n" % len(program)).encode("ascii")
                + program + b"\nendstream")
        for i, body in enumerate(page.objects):
            put(raw_number + i, numbered(body))

    tree_body = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (
        " ".join("%d 0 R" % n for n in page_numbers), len(page_numbers))).encode("ascii")
    catalog_body = ("<< /Type /Catalog /Pages %d 0 R >>" % tree).encode("ascii")
    if catalog_last:
        put(tree, tree_body)
        put(catalog, catalog_body)
    else:
        order[:0] = [catalog, tree]
        objects[catalog], objects[tree] = catalog_body, tree_body

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in order:
        offsets[number] = len(out)
        out += ("%d 0 obj\n" % number).encode("ascii") + objects[number] + b"\nendobj\n"
    xref = len(out)
    count = max(objects) + 1
    out += ("xref\n0 %d\n" % count).encode("ascii")
    out += b"0000000000 65535 f \n"
    for number in range(1, count):
        out += ("%010d 00000 n \n" % offsets[number]).encode("ascii")
    out += ("trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (count, catalog, xref)).encode("ascii")
    return bytes(out), offsets


RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)
YELLOW, CYAN, MAGENTA = (255, 255, 0), (0, 255, 255), (255, 0, 255)


def fixture_pages():
    """The pages of "pages.pdf": plain sizes, an odd size, a rotation and a crop box."""
    return [
        Page((0, 0, 200, 100), rects=[(20, 20, 60, 60, RED), (120, 20, 60, 60, BLUE)]),
        Page((0, 0, 612, 792), rects=[(50, 600, 200, 150, GREEN), (350, 50, 200, 200, YELLOW)]),
        Page((0, 0, 300, 200), rotate=90,
             rects=[(10, 120, 80, 70, CYAN), (200, 10, 90, 60, MAGENTA)]),
        Page((0, 0, 400, 400), crop=(50, 100, 250, 400),
             rects=[(60, 300, 80, 80, RED), (150, 120, 90, 90, BLUE), (300, 10, 80, 80, GREEN)]),
        Page((0, 0, 123.4, 56.7), rects=[(10, 10, 40, 30, BLUE)]),
        Page((10, 20, 190, 320), rotate=270, crop=(20, 40, 180, 300),
             rects=[(30, 200, 60, 80, GREEN), (100, 60, 70, 50, RED)]),
    ]


def slow_page(fills=20000):
    """A letter page of many overlapping fills, each a fraction of the page: small on disk,
    slow to render, and every drawing operator quick."""
    ops = b"".join(b"%d 0 0 rg %d %d 200 200 re f\n" % (i & 1, (i * 37) % 412, (i * 53) % 592)
                   for i in range(fills))
    return Page((0, 0, 612, 792), content=ops, compress=True)


def stubborn_page(steps=200):
    """A letter page filled by one shading operator whose colour takes a long calculation
    at every pixel: slow to render, and a renderer that stops between operators can't
    stop inside it."""
    program = "{ " + " ".join(["2 copy mul exch pop"] * steps) + " dup dup }"
    return Page((0, 0, 612, 792), content=b"/Sh0 sh\n", shading=program)


def nested_page(depth=12, calls=8, forms_from="form"):
    """A letter page drawn through form XObjects nested depth deep, each calling the next
    calls times and the deepest filling a rectangle: a few hundred bytes that expand to
    calls ** depth rectangles, with no content stream of more than a handful of operators.
    The page reaches the first form as forms_from says (see Page)."""
    forms = [b"".join(b"/X%d Do\n" % (level + 1) for _ in range(calls)) for level in range(depth)]
    forms.append(b"0 0 1 rg 100 100 400 500 re f\n")
    content = {"form": b"/X0 Do\n", "pattern": b"/Pattern cs /P0 scn 0 0 612 792 re f\n",
               "glyph": b"BT /T3 1 Tf 0 0 Td (a) Tj ET\n"}[forms_from]
    return Page((0, 0, 612, 792), content=content, forms=forms, forms_from=forms_from)


def _stream(dictionary, data, compress=False):
    """The body of a stream object: its dictionary's entries (raw) and its data."""
    filters = ""
    if compress:
        data = zlib.compress(data, 9)
        filters = " /Filter /FlateDecode"
    return ("<< %s /Length %d%s >>\nstream\n" % (dictionary, len(data), filters)).encode("ascii") \
        + data + b"\nendstream"


def endless_mask_page():
    """A page that draws an image mask declared 100000 x 2000000000 pixels, with an empty
    stream, into 200 x 200 pt: one operator, in which a renderer scales the whole mask
    down row by row."""
    mask = _stream("/Type /XObject /Subtype /Image /Width 100000 /Height 2000000000 "
                   "/ImageMask true /BitsPerComponent 1", b"")
    return Page((0, 0, 200, 200), content=b"q 200 0 0 200 0 0 cm /Im0 Do Q\n",
                resources="/XObject << /Im0 @0 0 R >>", objects=[mask])


def gouraud_page(triangles=400000):
    """A letter page filled by one free-form Gouraud shading of that many triangles, each
    spanning the page: a few kilobytes compressed, and one operator that draws them all."""
    corners = [(0, 0), (0xffff, 0xffff), (0xffff, 0), (0, 0xffff)]
    vertices = []
    for i in range(triangles + 2):
        x, y = corners[i % 4]
        flag = 0 if i < 3 else 1  # the first triangle whole, then one vertex a triangle
        vertices.append(struct.pack(">BHHBBB", flag, x, y, 60 * (i % 4), 255 - 60 * (i % 4), 128))
    shading = _stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                      "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1]",
                      b"".join(vertices), compress=True)
    return Page((0, 0, 612, 792), content=b"/Sh0 sh\n", resources="/Shading << /Sh0 @0 0 R >>",
                objects=[shading])


def tiny_tiles_page(step=0.01):
    """A letter page filled with a tiling pattern whose cells are step points wide: one
    fill operator that draws every cell."""
    cell = _stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 %s %s] "
                   "/XStep %s /YStep %s /Resources << >>" % ((_num(step),) * 4),
                   ("0 0 1 rg 0 0 %s %s re f\n" % (_num(step / 2), _num(step / 2))).encode("ascii"))
    return Page((0, 0, 612, 792), content=b"/Pattern cs /P0 scn 0 0 612 792 re f\n",
                resources="/Pattern << /P0 @0 0 R >>", objects=[cell])


def slow_tree(count=6000, padding=1024 * 1024):
    """The bytes of a PDF of count letter pages that is slow to parse but small: every page
    takes its media box from one object that a padding of blank comment precedes, which a
    reader reads again for each page (a minute for the whole tree)."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []

    def put(body):
        offsets.append(len(out))
        out.extend(("%d 0 obj\n" % len(offsets)).encode("ascii") + body + b"\nendobj\n")

    put(b"<< /Type /Catalog /Pages 2 0 R >>")
    put(("<< /Type /Pages /Count %d /Kids [%s] >>" % (
        count, " ".join("%d 0 R" % (4 + i) for i in range(count)))).encode("ascii"))
    put(b"%" + b" " * padding + b"\n[0 0 612 792]")
    for _ in range(count):
        put(b"<< /Type /Page /Parent 2 0 R /MediaBox 3 0 R >>")
    xref = len(out)
    out.extend(("xref\n0 %d\n" % (len(offsets) + 1)).encode("ascii") + b"0000000000 65535 f \n")
    for offset in offsets:
        out.extend(("%010d 00000 n \n" % offset).encode("ascii"))
    out.extend(("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
                % (len(offsets) + 1, xref)).encode("ascii"))
    return bytes(out)


def write_fixtures(folder):
    if not os.path.isdir(folder):
        os.makedirs(folder)
    files = {}
    pages = fixture_pages()
    files["pages.pdf"], _ = build(pages)
    files["single.pdf"], _ = build([Page((0, 0, 144, 72), rects=[(36, 18, 72, 36, GREEN)])])
    files["text.pdf"], _ = build([Page(
        (0, 0, 300, 100), rects=[(200, 10, 80, 80, RED)],
        text=("NoSuchFontAnywhere-Bold", 24, 10, 40, "missing font"))])
    # The same line in a font only a fonts directory has, and in the font it was copied from.
    files["fonts.pdf"], _ = build([
        Page((0, 0, 300, 60), text=(font, 30, 10, 20, "iiiiWWWW"))
        for font in ("PagekitFixedFont", "DejaVuSansMono")])
    # A document of 12 MiB: a page whose drawing is mostly comment.
    padding = b"% padding to make the document large\n" * (12 * 1024 * 1024 // 38)
    files["large.pdf"], _ = build([Page((0, 0, 144, 72), rects=[(36, 18, 72, 36, BLUE)],
                                        content=padding)])
    files["nopages.pdf"], _ = build([])
    whole, offsets = build(pages, catalog_last=True)
    files["truncated.pdf"] = whole[:offsets[2]]
    files["garbage.pdf"] = b"".join(
        hashlib.sha256(str(i).encode("ascii")).digest() for i in range(128))
    files["empty.pdf"] = b""
    files["slow.pdf"], _ = build([Page((0, 0, 200, 100), rects=[(20, 20, 60, 60, RED)]),
                                  slow_page()])
    files["stubborn.pdf"], _ = build([Page((0, 0, 200, 100), rects=[(20, 20, 60, 60, RED)]),
                                      stubborn_page()])
    # Page 1 of each never ends drawing; page 0 is quick.
    for forms_from in ("form", "pattern", "glyph"):
        files["nested-%s.pdf" % forms_from], _ = build([
            Page((0, 0, 200, 100), rects=[(20, 20, 60, 60, RED)]), nested_page(forms_from=forms_from)])
    files["slow-tree.pdf"] = slow_tree()
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    with open(os.path.join(folder, "rects.txt"), "w") as out:
        for name, page_list in (("pages.pdf", pages),):
            for index, page in enumerate(page_list):
                for x, y, w, h, (r, g, b) in page.rects:
                    out.write("%s %d %s %s %s %s %d %d %d\n" % (
                        name, index, _num(x), _num(y), _num(w), _num(h), r, g, b))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write("usage: pdfmaker.py OUTDIR\n")
        sys.exit(2)
    write_fixtures(sys.argv[1])
