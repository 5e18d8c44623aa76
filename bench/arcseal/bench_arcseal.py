"""Throughput of _arcseal's encrypt and decrypt against zip -0 -P, on the same data, in one run.

Each figure is the median of --runs runs, in MiB/s and in bytes per core cycle; the core
clock comes from clock_probe (a chain of dependent adds, one a cycle). The module is timed
in one call over the whole data, the way a caller hands it a whole entry; its result is a
new str whose pages the kernel maps on first touch. zip is timed as a whole process
(reading the file, CRC, encrypting, writing the archive to a RAM-backed folder when there
is one); zip -0 without a password is timed too, and the difference is zip's cipher alone.
cipher_loop gives the cipher loops alone over buffers already mapped.
"""
import argparse
import os
import resource
import shutil
import subprocess
import tempfile
import time

import _arcseal

PASSWORD = 'bench password'


class ArcSeal(object):
    __swig_destroy__ = _arcseal.delete_ArcSeal


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def core_clock(probe):
    return median([float(subprocess.check_output([probe])) for _ in range(3)])


def time_module(function, data, runs):
    seconds, output = [], None
    for _ in range(runs):
        seal = _arcseal.new_ArcSeal(PASSWORD)
        output = None
        start = time.time()
        output = function(seal, data)
        seconds.append(time.time() - start)
    return median(seconds), output


def time_zip(options, source, archive, runs):
    """Median wall seconds and CPU seconds (user + system) of a zip command."""
    walls, cpus = [], []
    for _ in range(runs):
        if os.path.exists(archive):
            os.remove(archive)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.time()
        subprocess.check_call(['zip', '-q', '-j', '-0'] + options + [archive, source])
        walls.append(time.time() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return median(walls), median(cpus)


def time_cipher_loop(program, mib):
    figures = dict(line.split() for line in subprocess.check_output([program, str(mib)])
                   .splitlines())
    return float(figures['encrypt']), float(figures['decrypt'])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--clock-probe', required=True, help='path of the clock_probe program')
    parser.add_argument('--cipher-loop', help='path of the cipher_loop program')
    parser.add_argument('--mib', type=int, default=64, help='data size in MiB (64)')
    parser.add_argument('--runs', type=int, default=5, help='runs per figure (5)')
    options = parser.parse_args()

    _arcseal.ArcSeal_swigregister(ArcSeal)
    size = options.mib << 20
    data = os.urandom(size)
    hz = core_clock(options.clock_probe)
    folder = tempfile.mkdtemp(prefix='bench-arcseal-',
                              dir='/dev/shm' if os.access('/dev/shm', os.W_OK) else None)
    try:
        source = os.path.join(folder, 'data.bin')
        with open(source, 'wb') as out:
            out.write(data)
        archive = os.path.join(folder, 'out.zip')

        encrypt_seconds, sealed = time_module(_arcseal.ArcSeal_encrypt, data, options.runs)
        decrypt_seconds, opened = time_module(_arcseal.ArcSeal_decrypt, sealed, options.runs)
        if opened != data:
            raise SystemExit('decrypt did not give back the data')
        del sealed, opened
        zip_wall, zip_cpu = time_zip(['-P', PASSWORD], source, archive, options.runs)
        plain_wall, plain_cpu = time_zip([], source, archive, options.runs)
    finally:
        shutil.rmtree(folder)

    rows = [
        ('_arcseal encrypt', encrypt_seconds),
        ('_arcseal decrypt', decrypt_seconds),
        ('zip -0 -P (wall)', zip_wall),
        ('zip -0 -P (cpu)', zip_cpu),
        ('zip -0, no password (cpu)', plain_cpu),
        ('zip -0 -P cipher alone (cpu difference)', zip_cpu - plain_cpu),
    ]
    if options.cipher_loop:
        loop_encrypt, loop_decrypt = time_cipher_loop(options.cipher_loop, options.mib)
        rows += [('cipher loop alone, encrypt (best of 3)', loop_encrypt),
                 ('cipher loop alone, decrypt (best of 3)', loop_decrypt)]
    print('%d MiB, median of %d runs, core clock %.2f GHz (clock_probe)' % (
        options.mib, options.runs, hz / 1e9))
    print('%-42s %8s %8s %12s %13s' % ('what', 'seconds', 'MiB/s', 'bytes/cycle',
                                        'cycles/byte'))
    for name, seconds in rows:
        cycles_per_byte = seconds * hz / size
        print('%-42s %8.3f %8.1f %12.4f %13.1f' % (name, seconds, options.mib / seconds,
                                                   1 / cycles_per_byte, cycles_per_byte))


if __name__ == '__main__':
    main()
