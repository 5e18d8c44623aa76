"""pyFastFile end to end on real files: blocks and blobs written in parts, flushed
and read back byte for byte, lazily or at once, far into a sparse file."""
import os
import unittest

import vorx
import vorx_fastfile
from fastfile_fixture import FastFileTest

READ, WRITE = vorx_fastfile.OPEN_READ, vorx_fastfile.OPEN_WRITE
GiB = 1 << 30


def write_blob(ffile, blob):
    """Writes blob in the largest parts the file takes; answers the part count."""
    largest = ffile.ffile_bpartsize()[0]
    offset = parts = 0
    while True:
        part = blob[offset:offset + largest]
        done = ffile.ffile_blobwrite(part, len(part), offset, len(blob))
        offset, parts = offset + len(part), parts + 1
        remaining = ffile.ffile_bpartsize()[1]
        assert remaining == len(blob) - offset, (remaining, offset)
        if done:
            return parts


class Records(FastFileTest):
    def test_blocks_and_blobs_read_back_byte_for_byte(self):
        blocks = [os.urandom(1000), '', '\0\0x\0', os.urandom(4064)]
        blob = os.urandom(10000)
        for lazy in (vorx_fastfile.FF_NORMAL, vorx_fastfile.FF_LAZY):
            name = 'lazy.ff' if lazy else 'normal.ff'
            writer = self.fast_file(WRITE, name, lazy=lazy)
            offsets = [writer.ffile_newblk(b, len(b), 100 + i)[0] for i, b in enumerate(blocks)]
            self.assertEqual(write_blob(writer, blob), 3)
            self.assertEqual(writer.ffile_newblk(buf='tail', buflen=4, handle=-1)[0],
                             writer.ffile_flush() - 512)
            writer.close()

            reader = self.fast_file(READ, name)
            records = self.records(reader)
            self.assertEqual([(data, key, at) for data, key, kind, at in records[:4]],
                             [(b, 100 + i, offsets[i]) for i, b in enumerate(blocks)])
            parts = records[4:7]
            self.assertEqual(''.join(data for data, key, kind, at in parts), blob)
            self.assertEqual([key for data, key, kind, at in parts], [0, 4064, 8128])
            self.assertEqual(set(kind for data, key, kind, at in records), {1, 2})
            self.assertEqual(records[7][:2], ('tail', -1))

    def test_a_lazy_writer_keeps_records_until_flushed(self):
        writer = self.fast_file(WRITE, 'lazy.ff', lazy=vorx_fastfile.FF_LAZY)
        writer.ffile_newblk('kept', 4, 1)
        self.assertEqual(os.path.getsize(self.path('lazy.ff')), 0)
        self.assertEqual(writer.ffile_flush(), 512)
        self.assertEqual(os.path.getsize(self.path('lazy.ff')), 512)
        writer.ffile_newblk('on close', 8, 2)
        del writer  # the destructor's close writes what is left
        self.assertEqual([r[0] for r in self.records(self.fast_file(READ, 'lazy.ff'))],
                         ['kept', 'on close'])

    def test_a_region_past_four_gibibytes_of_a_sparse_file(self):
        foff, padoff = 5 * GiB, 5 * GiB + (1 << 20)
        writer = self.fast_file(WRITE, 'sparse.ff', foff, padoff)
        block, blob = os.urandom(3000), os.urandom(9000)
        self.assertEqual(writer.ffile_newblk(block, len(block), 9), (foff, 3072))
        write_blob(writer, blob)
        writer.ffile_flush()
        writer.close()
        stat = os.stat(self.path('sparse.ff'))
        self.assertEqual(stat.st_size, padoff)
        self.assertLess(stat.st_blocks * 512, 1 << 20)
        reader = self.fast_file(READ, 'sparse.ff', foff, padoff)
        records = self.records(reader)
        self.assertEqual(records[0], (block, 9, 1, foff))
        self.assertEqual(''.join(r[0] for r in records[1:]), blob)

    def test_opening_again_finishes_the_earlier_file(self):
        f = self.fast_file(WRITE, 'first.ff', lazy=vorx_fastfile.FF_LAZY)
        f.ffile_newblk('pending', 7, 1)
        f.ffile_open(READ, self.path('first.ff'), 0, 0)
        self.assertEqual(self.records(f), [('pending', 1, 1, 0)])

    def test_the_library_refuses_what_it_cannot_do(self):
        f = vorx_fastfile.pyFastFile(4096, 0)
        self.library_error(vorx.VORX_ENOENT, f.ffile_open, READ, self.path('missing'), 0, 0)
        self.library_error(vorx.VORX_EINVAL, f.ffile_open, WRITE, self.path('x.ff'), 100, 0)
        f.ffile_open(WRITE, self.path('x.ff'), 0, 0)
        self.library_error(vorx.VORX_EINVAL, f.ffile_newblk, 'x' * 4065, 4065, 1)
        f.ffile_blobwrite('ab', 2, 0, 4)
        self.library_error(vorx.VORX_EINVAL, f.ffile_newblk, 'x', 1, 1)  # inside a blob
        self.library_error(vorx.VORX_EINVAL, f.ffile_blobwrite, 'cd', 2, 3, 4)  # out of order
        self.assertEqual(f.ffile_blobwrite('cd', 2, 2, 4), 1)
        with open(self.path('x.ff'), 'r+b') as damaged:
            damaged.write('VORX')
        f.ffile_open(READ, self.path('x.ff'), 0, 0)
        self.library_error(vorx.VORX_EFORMAT, f.ffile_blobread)

    def test_delete_removes_the_file(self):
        self.fast_file(WRITE, 'gone.ff').close()
        self.assertEqual(vorx_fastfile.ffile_delete(self.path('gone.ff')), 0)
        self.assertFalse(os.path.exists(self.path('gone.ff')))


if __name__ == '__main__':
    unittest.main()
