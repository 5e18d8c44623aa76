"""What a crafted disk, or a long pointer chain, costs the disk metadata module.

Times, each in a fresh process (wall seconds, and its peak resident memory):
- PartitionTable and PartitionEntry on MBR images whose extended partition holds a chain
  of one boot record per sector, each with a one-sector logical partition;
- PartitionTable on GPT images whose two headers claim an entry array of the given size
  with a wrong checksum;
- repr of the head of a chain of pointer objects (the runtime _voluscan shares with
  _arcseal, timed through _arcseal's).

--module-dir runs the modules of another build (e.g. one of an earlier commit), so two
builds can be compared on the same images.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

MIB = 1 << 20


def boot_record(slots):
    record = bytearray(512)
    for i, (kind, start, sectors) in enumerate(slots):
        struct.pack_into('<4xB3xII', record, 446 + 16 * i, kind, start, sectors)
    record[510:512] = b'\x55\xaa'
    return bytes(record)


def chain_image(path, records):
    """One boot record per sector from sector 2048 on, each holding the next sector as a
    one-sector logical partition and linking the record after it."""
    base, span = 2048, records + 2
    with open(path, 'wb') as image:
        image.truncate((base + span) * 512)
        image.write(boot_record([(0x05, base, span)]))
        image.seek(base * 512)
        for k in range(records):
            link = (0x05, k + 1, span - k - 1) if k + 1 < records else (0, 0, 0)
            image.write(boot_record([(0x83, 1, 1), link]))
    return path


def gpt_claiming(path, array_bytes):
    """A GPT image whose headers claim an array of array_bytes, with a wrong checksum."""
    size = array_bytes + 16 * MIB
    with open(path, 'wb') as image:
        image.truncate(size)
    sfdisk = subprocess.Popen(['sfdisk', '-q', path], stdin=subprocess.PIPE)
    sfdisk.communicate('label: gpt\nstart=2048, size=2048\n')
    with open(path, 'r+b') as image:
        image.seek(512)
        primary = bytearray(image.read(512))
        for lba in (1, struct.unpack_from('<Q', primary, 32)[0]):
            image.seek(lba * 512)
            header = bytearray(image.read(512))
            struct.pack_into('<III', header, 80, array_bytes // 128, 128, 0x12345678)
            struct.pack_into('<I', header, 16, 0)
            struct.pack_into('<I', header, 16, zlib.crc32(bytes(header[:92])) & 0xffffffff)
            image.seek(lba * 512)
            image.write(header)
    return path


# The child's own peak resident memory in KiB: the figure the kernel keeps for the whole
# process would count its parent's from before the exec.
PEAK = r"""
import re
def peak():
    return re.search(r'VmHWM:\s*(\d+)', open('/proc/self/status').read()).group(1)
"""

QUERY = PEAK + r"""
import sys, time
import _voluscan as vs
storage = vs.new_MetaStorage()
start = time.time()
getattr(vs, 'MetaStorage_' + sys.argv[2])(storage, sys.argv[1])
sys.stderr.write('%f %s\n' % (time.time() - start, peak()))
"""

REPR = PEAK + r"""
import sys, time
import _arcseal
links = [_arcseal.new_ArcSeal('k') for _ in range(int(sys.argv[1]))]
for link, after in zip(links, links[1:]):
    link.append(after)
start = time.time()
repr(links[0])
sys.stderr.write('%f %s\n' % (time.time() - start, peak()))
"""


def timed(module_dir, code, args, limit):
    """Seconds the timed part took and the process's peak memory in MiB; None past limit."""
    env = dict(os.environ, PYTHONPATH=module_dir)
    child = subprocess.Popen([sys.executable, '-c', code] + args, env=env,
                             stdout=open(os.devnull, 'w'), stderr=subprocess.PIPE)
    deadline = time.time() + limit
    while True:
        pid, status = os.waitpid(child.pid, os.WNOHANG)
        if pid:
            break
        if time.time() > deadline:
            child.kill()
            child.wait()
            return None, None
        time.sleep(0.01)
    seconds, peak = child.stderr.read().split()[-2:]
    return float(seconds), int(peak) / 1024.0


def show(what, seconds, peak):
    if seconds is None:
        print('%-52s %10s' % (what, 'over limit'))
    else:
        print('%-52s %10.3f %9.1f' % (what, seconds, peak))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--module-dir', required=True, help='folder holding _voluscan.so and _arcseal.so')
    parser.add_argument('--limit', type=float, default=120, help='seconds before a case is given up')
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='bench-voluscan-')
    try:
        print('%-52s %10s %9s' % ('case', 'seconds', 'peak MiB'))
        for records in (8000, 32000, 64000, 1000000):
            image = chain_image(os.path.join(folder, 'chain.img'), records)
            for query in ('PartitionTable', 'PartitionEntry'):
                show('%s, chain of %d records' % (query, records),
                     *timed(options.module_dir, QUERY, [image, query], options.limit))
            os.remove(image)
        for array in (64 * MIB, 256 * MIB):
            image = gpt_claiming(os.path.join(folder, 'gpt.img'), array)
            show('PartitionTable, GPT claiming a %d MiB array' % (array // MIB),
                 *timed(options.module_dir, QUERY, [image, 'PartitionTable'], options.limit))
            os.remove(image)
        for links in (10000, 20000, 200000):
            show('repr of a chain of %d pointer objects' % links,
                 *timed(options.module_dir, REPR, [str(links)], options.limit))
    finally:
        shutil.rmtree(folder)


if __name__ == '__main__':
    main()
