# _voluscan seen from Python: the texts of disk images made by sfdisk, checked against
# sfdisk's own reading of the same images; the failures with their messages; the argument
# errors; ownership through an outer class; and this machine's volumes, checked against
# findmnt.
import ast
import contextlib
import gc
import json
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile
import time
import unittest
import zlib

import _voluscan as vs

MIB = 1 << 20

# Slot 1 bootable, slot 2 empty, slot 3 an extended partition holding two logical ones,
# slot 4 empty. The signature is above 2^31, so it must print unsigned.
MBR_SCRIPT = """label: dos
label-id: 0x8badf00d
disk.img1 : start=2048, size=8192, type=83, bootable
disk.img3 : start=16384, size=65536, type=5
disk.img5 : start=18432, size=8192, type=83
disk.img6 : start=30720, size=8192, type=b
"""

# sfdisk links the boot records of an extended partition in its logical partitions' order,
# laid here from the container's end backwards: p6's record links back to p7's.
BACKWARD_CHAIN_SCRIPT = """label: dos
start=2048, size=200000, type=5
start=150000, size=40000
start=80000, size=40000
start=10000, size=40000
"""

GPT_SCRIPT = """label: gpt
start=2048, size=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name="boot"
start=8192, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
start=20480, size=2048, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F
"""


def gpt_of_tiny_partitions(count):
    return 'label: gpt\n' + ''.join('start=%d, size=1\n' % (2048 + i) for i in range(count))


def make_image(path, size, script):
    with open(path, 'wb') as image:
        image.truncate(size)
    if script:
        partition(path, script)
    return path


def partition(path, script):
    """Writes the partition table an sfdisk script describes to an image or device."""
    sfdisk = subprocess.Popen(['sfdisk', '-q', path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = sfdisk.communicate(script)
    if sfdisk.returncode != 0:
        raise RuntimeError('sfdisk failed on %s: %s' % (path, err))


def sfdisk_table(image):
    """sfdisk's reading of an image, or None when it finds no partition table."""
    sfdisk = subprocess.Popen(['sfdisk', '--json', image], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    out, _ = sfdisk.communicate()
    return json.loads(out)['partitiontable'] if sfdisk.returncode == 0 else None


def extended_records(image):
    """The sectors of an MBR image's extended boot records in chain order: slot 1 holds the
    container, and each record's slot 2 links the next."""
    records = []
    with open(image, 'rb') as disk:
        disk.seek(446 + 8)
        base, = struct.unpack('<I', disk.read(4))
        link = 0
        while link is not None and len(records) < 8:
            records.append(base + link)
            disk.seek(records[-1] * 512 + 446 + 16)
            kind, start = struct.unpack('<4xB3xI', disk.read(12))
            link = start if kind == 0x05 and start else None
    return records


def attach_loop(test, image, *options):
    """A loop device over image, detached when the test ends; skips the test where this
    machine has none to give."""
    try:
        device = subprocess.check_output(['losetup', '--find', '--show'] + list(options) + [image],
                                         stderr=subprocess.STDOUT).strip()
    except (OSError, subprocess.CalledProcessError) as error:
        test.skipTest('no loop device here: %s' % error)
    test.addCleanup(subprocess.call, ['losetup', '--detach', device])
    return device


def add_partition_node(test, device, number, start, sectors):
    """Makes the kernel show a partition of device (in 512-byte units) whatever its table
    says, until the test ends; returns its node once it is there."""
    subprocess.check_call(['addpart', device, str(number), str(start), str(sectors)])
    test.addCleanup(subprocess.call, ['delpart', device, str(number)])
    node = '%sp%d' % (device, number)
    deadline = time.time() + 10
    while not os.path.exists(node):
        test.assertLess(time.time(), deadline, '%s never appeared' % node)
        time.sleep(0.01)
    return node


def as_signed_32(value):
    """A 32-bit field as "%d" prints it."""
    return value - (1 << 32) if value >= 1 << 31 else value


def expected_table_text(image):
    """The PartitionTable text of an image, computed from sfdisk --json alone."""
    table = sfdisk_table(image)
    if table is None:
        return '2 0 \n'
    unit = table['sectorsize']
    numbered = dict((int(re.search(r'(\d+)$', p['node']).group(1)), p) for p in table['partitions'])
    if table['label'] == 'dos':
        logical = sorted(n for n in numbered if n > 4)
        lines = ['0 %d %d\n' % (4 + len(logical), int(table['id'], 16))]
        for number in [1, 2, 3, 4] + logical:
            p = numbered.get(number)
            if p is None:
                lines.append('0 0 0 0 0 0 0\n')
            else:
                lines.append('0 %d %d %d %d %d %d\n' % (
                    p['start'] * unit, p['size'] * unit, number, int(p['type'], 16),
                    1 if p.get('bootable') else 0, as_signed_32(p['start'])))
        return ''.join(lines)
    assert table['label'] == 'gpt'
    lines = ['1 %d \n' % len(numbered)]
    for number in sorted(numbered):
        p = numbered[number]
        lines.append('1 %d %d %d \n' % (p['start'] * unit, p['size'] * unit, number))
    return ''.join(lines)


@contextlib.contextmanager
def captured_stdout():
    """Collects what the module prints on the process's standard output."""
    sys.stdout.flush()
    saved = os.dup(1)
    sink = tempfile.TemporaryFile()
    printed = []
    os.dup2(sink.fileno(), 1)
    try:
        yield printed
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)
        sink.seek(0)
        printed.append(sink.read())
        sink.close()


destroyed = []


def destroy_and_count(pointer):
    destroyed.append(1)
    vs.delete_MetaStorage(pointer)


class MetaStorage(object):
    """The outer class layer, as the product's Python code wraps the module."""
    __swig_destroy__ = destroy_and_count

    def __init__(self):
        self.this = vs.new_MetaStorage()

    def PartitionTable(self, path):
        return vs.MetaStorage_PartitionTable(self, path)

    def PartitionEntry(self, path):
        return vs.MetaStorage_PartitionEntry(self, path)

    def DeviceNumber(self, path):
        return vs.MetaStorage_DeviceNumber(self, path)

    def FirstVolume(self):
        return vs.MetaStorage_FirstVolume(self)

    def NextVolume(self):
        return vs.MetaStorage_NextVolume(self)


vs.MetaStorage_swigregister(MetaStorage)


class ImagesTest(unittest.TestCase):
    longMessage = True  # a message given adds to the values, not replaces them

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='voluscan-test-')
        path = lambda name: os.path.join(cls.dir, name)
        cls.mbr = make_image(path('mbr.img'), 64 * MIB, MBR_SCRIPT)
        cls.gpt = make_image(path('gpt.img'), 16 * MIB, GPT_SCRIPT)
        cls.backward = make_image(path('backward.img'), 128 * MIB, BACKWARD_CHAIN_SCRIPT)
        cls.blank = make_image(path('blank.img'), 4 * MIB, '')
        cls.long_text = make_image(path('long.img'), 4 * MIB, gpt_of_tiny_partitions(60))
        cls.too_many = make_image(path('many.img'), 4 * MIB, gpt_of_tiny_partitions(114))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.storage = MetaStorage()

    def test_partition_table_text_equals_the_one_computed_from_sfdisk(self):
        for image in (self.mbr, self.gpt, self.blank):
            with captured_stdout() as printed:
                text = self.storage.PartitionTable(image)
            self.assertEqual(text, expected_table_text(image), image)
            self.assertEqual(printed, [''])
        self.assertIsNone(sfdisk_table(self.blank))
        self.assertEqual(self.storage.PartitionTable(self.blank), '2 0 \n')
        self.assertTrue(self.storage.PartitionTable(self.mbr).startswith('0 6 2343432205\n'))

    def test_a_chain_linking_back_is_read_as_sfdisk_reads_it(self):
        image = self.backward
        records = extended_records(image)
        self.assertEqual(len(records), 3)
        self.assertLess(records[2], records[1])
        dump = subprocess.check_output(['sfdisk', '-d', image])
        self.assertEqual(re.findall(r'img(\d+) : start=\s*(\d+), size=\s*(\d+), type=83', dump),
                         [('5', '150000', '40000'), ('6', '80000', '40000'), ('7', '10000', '40000')])
        text = self.storage.PartitionTable(image)
        self.assertEqual(text, expected_table_text(image))
        self.assertTrue(text.endswith('0 5120000 20480000 7 131 0 10000\n'), text)

    def test_partition_entry_of_a_logical_partition_linked_back_to(self):
        # The kernel here may read no table itself: each logical partition's node is made
        # where sfdisk reads it.
        device = attach_loop(self, self.backward)
        table = sfdisk_table(device)
        nodes = [add_partition_node(self, device, int(p['node'][len(device) + 1:]), p['start'], p['size'])
                 for p in table['partitions'] if p['type'] == '83']
        self.assertEqual(nodes, [device + 'p5', device + 'p6', device + 'p7'])
        for node in nodes:
            self.assertEqual(self.storage.PartitionEntry(node), expected_entry_line(device, node), node)
        self.assertEqual(self.storage.PartitionEntry(device + 'p7'), '0 5120000 20480000 7 131 0 10000\n')

    def test_partition_entry_of_an_image_covers_all_of_it(self):
        for image, expected in ((self.mbr, '0 0 %d 0 0 0 0\n' % (64 * MIB)),
                                (self.gpt, '1 0 %d 0 \n' % (16 * MIB)),
                                (self.blank, '2 0 %d 0 \n' % (4 * MIB))):
            self.assertEqual(self.storage.PartitionEntry(image), expected)

    def test_a_path_ends_at_its_first_nul(self):
        self.assertEqual(self.storage.PartitionTable(self.gpt + '\0ignored'),
                         expected_table_text(self.gpt))

    def test_failures_give_none_and_print_their_message(self):
        missing = os.path.join(self.dir, 'missing.img')
        long_text, too_many = self.long_text, self.too_many
        cases = [
            ('PartitionTable', missing,
             'PartitionTable: drive open for %s failed err 2.\n' % missing),
            ('PartitionEntry', missing,
             'PartitionEntry: drive open for %s failed err 2.\n' % missing),
            ('DeviceNumber', missing, 'DeviceNumber: drive open for %s failed err 2.\n' % missing),
            ('PartitionTable', '/nonexistent/dir/x',
             'PartitionTable: drive open for /nonexistent/dir/x failed err 3.\n'),
            ('PartitionTable', self.dir,
             'PartitionTable: drive open for %s failed err 5.\n' % self.dir),
            ('PartitionEntry', self.dir,
             'PartitionEntry: drive open for %s failed err 5.\n' % self.dir),
            ('DeviceNumber', self.mbr,
             'DeviceNumber: get partition data for %s failed err 1.\n' % self.mbr),
            ('PartitionEntry', '/dev/null',
             'PartitionEntry: get partition data for /dev/null failed err 1.\n'),
            ('PartitionTable', long_text,
             'PartitionTable: partition data for %s does not fit the text.\n' % long_text),
            ('PartitionTable', too_many,
             'PartitionTable: get partition data for %s failed err 122.\n' % too_many),
            ('PartitionTable', None, 'PartitionTable: drive open for (null) failed err 2.\n'),
            ('PartitionEntry', None, 'PartitionEntry: drive open for (null) failed err 2.\n'),
            ('DeviceNumber', None, 'DeviceNumber: drive open for (null) failed err 2.\n'),
        ]
        for query, path, message in cases:
            with captured_stdout() as printed:
                result = getattr(self.storage, query)(path)
            self.assertIsNone(result, (query, path))
            self.assertEqual(printed, [message])
        # The text that didn't fit is a real table: sfdisk reads it whole.
        self.assertEqual(len(sfdisk_table(long_text)['partitions']), 60)
        self.assertGreater(len(expected_table_text(long_text)), 1023)


def boot_record(slots):
    """An MBR or extended boot record: up to four (type, start, sectors) slots, then 0x55AA."""
    record = bytearray(512)
    for i, (kind, start, sectors) in enumerate(slots):
        struct.pack_into('<4xB3xII', record, 446 + 16 * i, kind, start, sectors)
    record[510:512] = b'\x55\xaa'
    return bytes(record)


def crafted_image(path, sectors, records):
    """A sparse image of 512-byte sectors holding {sector: boot record}."""
    with open(path, 'wb') as image:
        image.truncate(sectors * 512)
        for sector, record in sorted(records.items()):
            image.seek(sector * 512)
            image.write(record)
    return path


def extended_chain(records, data_per_record, base=2048):
    """An MBR whose extended partition at base holds a chain of one boot record per
    sector, each with up to three one-sector logical partitions laid after the chain."""
    span = records + 3 * records + 8
    image = {0: boot_record([(0x05, base, span)])}
    for k in range(records):
        first = records + 3 * k - k  # relative to this record: after the whole chain
        slots = [(0x83, first, 1)]
        link = (0x05, k + 1, span - (k + 1)) if k + 1 < records else (0, 0, 0)
        slots.append(link)
        slots += [(0x83, first + j, 1) for j in range(1, data_per_record)]
        image[base + k] = boot_record(slots)
    return image, base + span


def rewrite_gpt(path, change):
    """Lets change(header, entries) edit both GPT headers (a dict of the fields it may
    change) and the primary entry array (in place, its length too), then writes both
    copies back with their CRCs."""
    with open(path, 'r+b') as image:
        image.seek(512)
        primary = bytearray(image.read(512))
        count, size = struct.unpack_from('<II', primary, 80)
        image.seek(1024)
        entries = bytearray(image.read(count * size))
        header = {'count': count, 'size': size, 'entries_crc': None}
        change(header, entries)
        entries_crc = zlib.crc32(bytes(entries)) & 0xffffffff
        if header['entries_crc'] is not None:
            entries_crc = header['entries_crc']
        image.seek(1024)
        image.write(entries)
        backup_lba = struct.unpack_from('<Q', primary, 32)[0]
        for lba in (1, backup_lba):
            image.seek(lba * 512)
            copy = bytearray(image.read(512))
            struct.pack_into('<IIII', copy, 80, header['count'], header['size'], entries_crc, 0)
            struct.pack_into('<I', copy, 16, 0)
            struct.pack_into('<I', copy, 16, zlib.crc32(bytes(copy[:92])) & 0xffffffff)
            array_lba = struct.unpack_from('<Q', copy, 72)[0]
            if lba != 1:
                image.seek(array_lba * 512)
                image.write(entries)
            image.seek(lba * 512)
            image.write(copy)


# Runs the queries named on the command line on an image, in a process of its own, and
# prints their answers, then its peak resident memory in KiB (its own: the figure the
# kernel keeps for the whole process would count its parent's from before the exec).
RUN_QUERIES = r"""
import re, sys
import _voluscan as vs
storage = vs.new_MetaStorage()
for query in sys.argv[2:]:
    print repr(getattr(vs, 'MetaStorage_' + query)(storage, sys.argv[1]))
vs.delete_MetaStorage(storage)
print re.search(r'VmHWM:\s*(\d+)', open('/proc/self/status').read()).group(1)
"""


def run_queries(image, queries, limit=60):
    """What a fresh process answers and prints for the queries, and its peak resident
    memory in KiB. It must be done within limit seconds, so a hang fails the test."""
    output = tempfile.TemporaryFile()
    child = subprocess.Popen([sys.executable, '-c', RUN_QUERIES, image] + queries,
                             stdout=output, stderr=subprocess.STDOUT)
    deadline = time.time() + limit
    while True:
        pid, status = os.waitpid(child.pid, os.WNOHANG)
        if pid:
            break
        if time.time() > deadline:
            child.kill()
            child.wait()
            raise AssertionError('%s on %s still running after %d s' % (queries, image, limit))
        time.sleep(0.05)
    output.seek(0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, output.read()
    lines = output.read().splitlines(True)
    return ''.join(lines[:-1]), int(lines[-1])


class CraftedTablesTest(unittest.TestCase):
    """Tables built byte by byte, as a crafted disk could hold them."""
    longMessage = True  # a message given adds to the values, not replaces them

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='voluscan-crafted-')
        self.addCleanup(shutil.rmtree, self.dir)
        self.storage = MetaStorage()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_an_extended_chain_is_read_up_to_the_layout_cap_alone(self):
        # 40,000 records holding 120,000 logical partitions: only the first 110 count.
        records, sectors = extended_chain(40000, 3)
        image = crafted_image(self.path('chain.img'), sectors, records)
        printed, _ = run_queries(image, ['PartitionTable', 'PartitionEntry'])
        self.assertEqual(printed, 'PartitionTable: get partition data for %s failed err 122.\n'
                                  'None\n%r\n' % (image, '0 0 %d 0 0 0 0\n' % (sectors * 512)))

    def test_the_layout_holds_113_entries_and_no_more(self):
        # Four primary slots and 109 logical partitions make 113 entries, too long a text;
        # one more is more than the layout holds.
        for logical, message in ((109, 'PartitionTable: partition data for %s does not fit the text.\n'),
                                 (110, 'PartitionTable: get partition data for %s failed err 122.\n')):
            records, sectors = extended_chain(logical, 1)
            image = crafted_image(self.path('chain%d.img' % logical), sectors, records)
            with captured_stdout() as printed:
                self.assertIsNone(self.storage.PartitionTable(image))
            self.assertEqual(printed, [message % image])

    def test_starts_past_2_to_the_32_sectors_are_never_cut_to_32_bits(self):
        # An extended partition from sector 4,000,000,000 on: a logical partition inside
        # 2^32 sectors reads as sfdisk reads it; one past it has a start that the entry's
        # 32-bit hidden sectors can't hold, so the query fails rather than cut it.
        container = (0x05, 4000000000, 1000000000)
        inside = self.path('inside.img')
        crafted_image(inside, 5000000000, {0: boot_record([(0x83, 2048, 4096), container]),
                                           4000000000: boot_record([(0x83, 2048, 100000000)])})
        self.assertEqual(self.storage.PartitionTable(inside), expected_table_text(inside))
        self.assertIn('0 2048001048576 51200000000 5 131 0 -294965248\n', expected_table_text(inside))

        past = self.path('past.img')
        crafted_image(past, 5000000000, {0: boot_record([container]),
                                         4000000000: boot_record([(0x83, 429185024, 4096)])})
        self.assertEqual([p['start'] for p in sfdisk_table(past)['partitions']], [4000000000, 4429185024])
        with captured_stdout() as printed:
            self.assertIsNone(self.storage.PartitionTable(past))
        self.assertEqual(printed, ['PartitionTable: get partition data for %s failed err 534.\n' % past])

    def test_offsets_and_lengths_count_in_the_disks_own_4096_byte_sectors(self):
        # Sector sizes other than 512 bytes need a block device: a loop device over a sparse
        # image, where this machine allows one.
        image = self.path('wide.img')
        try:
            with open(image, 'wb') as backing:
                backing.truncate(6 << 40)
        except IOError as error:
            self.skipTest('no sparse 6 TiB file here: %s' % error)
        device = attach_loop(self, image, '--sector-size', '4096')
        # The second partition starts past 2^32 x 512 bytes and is 3 TiB long.
        partition(device, 'label: dos\nstart=256, size=256, type=83\n'
                          'start=536871168, size=805306368, type=83\n')
        self.assertEqual(sfdisk_table(device)['sectorsize'], 4096)
        text = self.storage.PartitionTable(device)
        self.assertEqual(text, expected_table_text(device))
        self.assertIn('0 2199024304128 3298534883328 2 131 0 536871168\n', text)

    def test_a_gpt_entry_ending_before_its_start_is_left_out(self):
        image = make_image(self.path('gpt.img'), 16 * MIB, GPT_SCRIPT)

        def end_before_start(header, entries):
            struct.pack_into('<Q', entries, 128 + 40, 8192 - 100)  # entry 2 starts at 8192
        rewrite_gpt(image, end_before_start)
        table = sfdisk_table(image)
        self.assertEqual(len(table['partitions']), 3)
        self.assertEqual(self.storage.PartitionTable(image),
                         '1 2 \n1 %d %d 1 \n1 %d %d 3 \n' % (2048 * 512, 4096 * 512, 20480 * 512, 2048 * 512))

    def test_gpt_entries_of_128_bytes_times_a_power_of_two_are_read(self):
        # The same three partitions in an array of 512 KiB, as entries of each size: the
        # first 128 bytes of each hold its fields, the rest is reserved. Entries of other
        # sizes (which sfdisk reads all the same) are no GPT.
        script = GPT_SCRIPT.replace('label: gpt\n', 'label: gpt\ntable-length: 4096\n', 1)
        for size, read in ((256, True), (512, True), (128 << 10, True), (64, False), (384, False)):
            image = make_image(self.path('gpt%d.img' % size), 16 * MIB, script)

            def resize(header, entries):
                count = len(entries) // size
                resized = bytearray(count * size)
                for i in range(min(count, len(entries) // 128)):
                    resized[i * size:i * size + min(size, 128)] = entries[i * 128:i * 128 + min(size, 128)]
                entries[:] = resized
                header['count'], header['size'] = count, size
            rewrite_gpt(image, resize)
            self.assertEqual(len(sfdisk_table(image)['partitions']), 3, size)
            self.assertEqual(self.storage.PartitionTable(image), expected_table_text(image) if read else '2 0 \n',
                             size)

    def test_memory_does_not_follow_the_entry_count_a_gpt_header_claims(self):
        # Both headers claim an array of 2^19 entries (64 MiB) whose checksum is wrong.
        claimed = make_image(self.path('claimed.img'), 96 * MIB, GPT_SCRIPT)

        def huge_array(header, entries):
            header['count'] = 1 << 19
            header['entries_crc'] = 0x12345678
        rewrite_gpt(claimed, huge_array)
        plain = make_image(self.path('plain.img'), 96 * MIB, GPT_SCRIPT)
        printed, plain_peak = run_queries(plain, ['PartitionTable'])
        self.assertEqual(printed, '%r\n' % expected_table_text(plain))
        printed, claimed_peak = run_queries(claimed, ['PartitionTable'])
        self.assertEqual(printed, "'2 0 \\n'\n")
        self.assertLess(claimed_peak - plain_peak, 16 * 1024)


class ArgumentsTest(unittest.TestCase):
    def test_argument_errors_name_function_position_and_native_type(self):
        storage = vs.new_MetaStorage()
        cases = [
            (vs.MetaStorage_PartitionTable, (None, '/x'), 'MetaStorage_PartitionTable', 1,
             'MetaStorage *'),
            (vs.MetaStorage_PartitionTable, (storage, u'/x'), 'MetaStorage_PartitionTable', 2,
             'char const *'),
            (vs.MetaStorage_PartitionEntry, (object(), 5), 'MetaStorage_PartitionEntry', 1,
             'MetaStorage *'),
            (vs.MetaStorage_PartitionEntry, (storage, 5), 'MetaStorage_PartitionEntry', 2,
             'char const *'),
            (vs.MetaStorage_DeviceNumber, (storage, ['/x']), 'MetaStorage_DeviceNumber', 2,
             'char const *'),
            (vs.MetaStorage_FirstVolume, ('storage',), 'MetaStorage_FirstVolume', 1,
             'MetaStorage *'),
            (vs.MetaStorage_NextVolume, (None,), 'MetaStorage_NextVolume', 1, 'MetaStorage *'),
            (vs.delete_MetaStorage, (5,), 'delete_MetaStorage', 1, 'MetaStorage *'),
        ]
        for function, args, name, position, native in cases:
            with self.assertRaises(TypeError) as raised:
                function(*args)
            self.assertEqual(str(raised.exception), "in method '%s', argument %d of type '%s'"
                             % (name, position, native))

    def test_wrong_argument_counts_raise_the_standard_type_error(self):
        storage = vs.new_MetaStorage()
        cases = [
            (vs.new_MetaStorage, (1,), 'new_MetaStorage() takes exactly 0 arguments (1 given)'),
            (vs.MetaStorage_PartitionTable, (storage,),
             'MetaStorage_PartitionTable() takes exactly 2 arguments (1 given)'),
            (vs.MetaStorage_DeviceNumber, (storage, '/x', 1),
             'MetaStorage_DeviceNumber() takes exactly 2 arguments (3 given)'),
            (vs.MetaStorage_FirstVolume, (), 'MetaStorage_FirstVolume() takes exactly 1 argument (0 given)'),
            (vs.delete_MetaStorage, (), 'delete_MetaStorage() takes exactly 1 argument (0 given)'),
            (vs.MetaStorage_swigregister, (), 'swigregister() takes exactly 1 argument (0 given)'),
            (vs.MetaStorage_swigregister, (MetaStorage, MetaStorage),
             'swigregister() takes exactly 1 argument (2 given)'),
        ]
        for function, args, message in cases:
            with self.assertRaises(TypeError) as raised:
                function(*args)
            self.assertEqual(str(raised.exception), message)

    def test_module_exports_the_flat_functions(self):
        self.assertEqual(vs.__name__, '_voluscan')
        for name in ('new_MetaStorage', 'delete_MetaStorage', 'MetaStorage_PartitionTable',
                     'MetaStorage_PartitionEntry', 'MetaStorage_DeviceNumber',
                     'MetaStorage_FirstVolume', 'MetaStorage_NextVolume',
                     'MetaStorage_swigregister'):
            self.assertIsNone(getattr(vs, name).__doc__, name)


class OwnershipTest(unittest.TestCase):
    def test_releasing_the_outer_object_destroys_once(self):
        del destroyed[:]
        with captured_stdout() as printed:
            storage = MetaStorage()
            self.assertIsNone(storage.NextVolume())
            del storage
            gc.collect()
        self.assertEqual(destroyed, [1])
        self.assertEqual(printed, [''])

    def test_delete_through_the_outer_object_disowns_its_pointer(self):
        del destroyed[:]
        storage = MetaStorage()
        self.assertTrue(storage.this.own())
        self.assertIsNone(vs.delete_MetaStorage(storage))
        self.assertFalse(storage.this.own())
        del storage
        gc.collect()
        self.assertEqual(destroyed, [])
        self.assertIsNone(vs.delete_MetaStorage(None))


def partitions_by_device_number():
    names = {}
    with open('/proc/partitions') as lines:
        for line in lines:
            fields = line.split()
            if len(fields) == 4 and fields[0].isdigit():
                names['%s:%s' % (fields[0], fields[1])] = fields[3]
    return names


def looks_fixed(kernel_name):
    """A block device that no rule marks removable, optical, RAM, network or loop."""
    node = os.path.realpath('/sys/class/block/' + kernel_name)
    if os.path.exists(os.path.join(node, 'partition')):
        node = os.path.dirname(node)
    disk = os.path.basename(node)
    try:
        with open(os.path.join(node, 'removable')) as removable:
            if removable.read().strip() == '1':
                return False
    except IOError:
        pass
    return not disk.startswith(('sr', 'ram', 'zram', 'nbd', 'rbd', 'loop'))


def sysfs_read(path, default=''):
    try:
        with open(path) as attribute:
            return attribute.read().strip()
    except IOError:
        return default


def readable(path):
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
        return True
    except OSError:
        return False


def expected_entry_line(disk, device):
    """The PartitionEntry text of a partition, from sfdisk --json of its disk."""
    table = sfdisk_table(disk)
    unit = table['sectorsize']
    for p in table['partitions']:
        if p['node'] == device:
            number = int(re.search(r'(\d+)$', device).group(1))
            if table['label'] == 'dos':
                return '0 %d %d %d %d %d %d\n' % (
                    p['start'] * unit, p['size'] * unit, number, int(p['type'], 16),
                    1 if p.get('bootable') else 0, as_signed_32(p['start']))
            return '1 %d %d %d \n' % (p['start'] * unit, p['size'] * unit, number)
    return None


class MachineDevicesTest(unittest.TestCase):
    def test_readable_block_devices_answer_as_sfdisk_and_sysfs_read_them(self):
        storage = MetaStorage()
        checked = 0
        for name in partitions_by_device_number().values():
            device = '/dev/' + name.replace('!', '/')
            node = os.path.realpath('/sys/class/block/' + name)
            partition = sysfs_read(os.path.join(node, 'partition'))
            disk_node = os.path.dirname(node) if partition else node
            disk = '/dev/' + os.path.basename(disk_node).replace('!', '/')
            if not (readable(device) and readable(disk)) or sysfs_read(os.path.join(node, 'size')) == '0':
                continue
            major, minor = [int(n) for n in sysfs_read(os.path.join(disk_node, 'dev')).split(':')]
            if partition:
                partition_number = int(partition)
            else:
                partitionable = int(sysfs_read(os.path.join(disk_node, 'ext_range'), '1')) > 1
                partition_number = 0 if partitionable else -1
            self.assertEqual(storage.DeviceNumber(device), '%d %d' % (
                (minor & 0xFF) | (major << 8) | ((minor & ~0xFF) << 12), partition_number))
            if partition:
                self.assertEqual(storage.PartitionEntry(device), expected_entry_line(disk, device))
            else:
                self.assertEqual(storage.PartitionTable(device), expected_table_text(device))
            checked += 1
        if checked == 0:
            self.skipTest('no block device can be read here')


def walk(storage):
    """Every fixed volume's text, from FirstVolume to the end."""
    volumes = []
    volume = storage.FirstVolume()
    while volume is not None:
        volumes.append(volume)
        volume = storage.NextVolume()
    return volumes


def is_utf8(data):
    try:
        data.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


def volume_bytes(volume):
    """A volume text as the bytes of its names: a unicode text, or a str when one of its
    mount paths is no UTF-8 (and only then)."""
    if isinstance(volume, unicode):
        return volume.encode('utf-8')
    assert isinstance(volume, str) and not is_utf8(volume), repr(volume)
    return volume


def findmnt_mounts():
    """findmnt's mounts. Its JSON holds mount points as their raw bytes, which need not be
    UTF-8: read as Latin-1, each character is one of those bytes."""
    out = subprocess.check_output(['findmnt', '--json', '--list', '-o', 'SOURCE,TARGET,FSROOT,MAJ:MIN'])
    mounts = json.loads(out.decode('latin-1'))['filesystems']
    for mount in mounts:
        mount['target'] = mount['target'].encode('latin-1')
    return mounts


class MachineVolumesTest(unittest.TestCase):
    def test_volumes_carry_the_mount_paths_findmnt_shows(self):
        storage = MetaStorage()
        volumes = [volume_bytes(v) for v in walk(storage)]
        self.assertIsNone(storage.NextVolume())
        listed = dict((v.split('|')[0], v.split('|')[1:]) for v in volumes)
        self.assertEqual(len(listed), len(volumes), volumes)

        names = partitions_by_device_number()
        expected = {}
        for mount in findmnt_mounts():
            name = names.get(mount['maj:min'])
            # A path holding "|" is left out: the volume text would read it as two.
            if name is not None and mount['fsroot'] == '/' and '|' not in mount['target']:
                device = '/dev/' + name.replace('!', '/')
                expected.setdefault(device, []).append(mount['target'])
        for device, paths in listed.items():
            self.assertEqual(paths, expected.get(device, []), device)
        for device, paths in expected.items():
            if looks_fixed(device[len('/dev/'):].replace('/', '!')):
                self.assertIn(device, listed, 'mounted at %r' % paths)

    def test_first_volume_restarts_the_enumeration(self):
        storage = MetaStorage()
        self.assertIsNone(storage.NextVolume())
        first = storage.FirstVolume()
        all_volumes = walk(storage)
        if first is None:
            self.skipTest('no fixed volume on this machine')
        storage.NextVolume()
        self.assertEqual(storage.FirstVolume(), first)
        self.assertEqual(walk(storage), all_volumes)


# Run in a mount namespace of its own, which ends with it, so no other process ever sees
# the mount: binds a volume's root at a folder whose name is no UTF-8 and prints the
# volume texts. Exit code 77: the bind mount is not allowed here.
BIND_AND_WALK = r"""
import subprocess, sys
import _voluscan as vs
source, target = sys.argv[1:3]
if subprocess.call(['mount', '--bind', source, target]) != 0:
    sys.exit(77)
storage = vs.new_MetaStorage()
volumes = []
volume = vs.MetaStorage_FirstVolume(storage)
while volume is not None:
    volumes.append(volume)
    volume = vs.MetaStorage_NextVolume(storage)
vs.delete_MetaStorage(storage)
print repr(volumes)
"""


class MountPathBytesTest(unittest.TestCase):
    def test_a_mount_path_that_is_no_utf8_comes_back_as_its_bytes(self):
        mounted = [v for v in walk(MetaStorage()) if isinstance(v, unicode) and u'|' in v]
        if not mounted:
            self.skipTest('no fixed volume is mounted here')
        device, source = [name.encode('utf-8') for name in mounted[0].split(u'|')[:2]]
        if subprocess.call(['unshare', '--mount', '--propagation', 'private', 'true']) != 0:
            self.skipTest('mount namespaces are not allowed here')
        # Removed with rmdir alone: never anything recursive near a mount point.
        parent = tempfile.mkdtemp(prefix='voluscan-mount-')
        self.addCleanup(os.rmdir, parent)
        target = os.path.join(parent, 'caf\xe9 \xff')  # Latin-1 and a byte no text has
        os.mkdir(target)
        self.addCleanup(os.rmdir, target)

        child = subprocess.Popen(['unshare', '--mount', '--propagation', 'private', sys.executable,
                                  '-c', BIND_AND_WALK, source, target],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        if child.returncode == 77:
            self.skipTest('bind mounts are not allowed here: %s' % err)
        self.assertEqual(child.returncode, 0, err)
        volumes = dict((volume_bytes(v).split('|')[0], v) for v in ast.literal_eval(out))
        self.assertIsInstance(volumes[device], str)
        self.assertIn(target, volumes[device].split('|')[1:])
        self.assertIn(source, volumes[device].split('|')[1:])
        others = [v for name, v in volumes.items() if name != device]
        self.assertTrue(all(isinstance(v, unicode) for v in others), others)


if __name__ == '__main__':
    unittest.main()
