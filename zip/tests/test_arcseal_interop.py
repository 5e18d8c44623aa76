# _arcseal against real ZIP tools: archives whose entries the module encrypted are read by
# unzip -P and by Python 3's zipfile; entries that zip -P encrypted are decrypted by the
# module and checked against their CRC.
import binascii
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

import _arcseal

PASSWORD = 'p\xe4ss w0rd'


class ArcSeal(object):
    __swig_destroy__ = _arcseal.delete_ArcSeal


def setUpModule():
    _arcseal.ArcSeal_swigregister(ArcSeal)

PYTHON3 = os.environ.get('PYTHON3', 'python3')

# Extracts every entry of argv[1] under the password argv[2] (hex) into the folder argv[3].
EXTRACT_WITH_PYTHON3 = '''
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    for name in archive.namelist():
        with open(os.path.join(sys.argv[3], name), 'wb') as out:
            out.write(archive.read(name, pwd=bytes.fromhex(sys.argv[2])))
'''


def crc32(data):
    return zlib.crc32(data) & 0xffffffff


def deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def sample_data():
    text = ''.join('line %d of a text that deflates well\n' % i for i in range(2000))
    return text + os.urandom(5000) + '\0' * 300 + ''.join(chr(b) for b in range(256))


def encrypted_archive(entries, password):
    """A ZIP archive (bytes) whose entries are encrypted by _arcseal.

    entries: (name, data, method) with method 0 (stored) or 8 (deflated). Each entry
    carries the 12-byte header whose last byte is the CRC's high byte; the whole stream
    goes through one ArcSeal, in a few pieces."""
    local, central = [], []
    offset = 0
    for name, data, method in entries:
        crc = crc32(data)
        body = data if method == 0 else deflate(data)
        header = os.urandom(11) + chr(crc >> 24)
        seal = _arcseal.new_ArcSeal(password)
        stream = header + body
        middle = len(stream) // 3
        sealed = (_arcseal.ArcSeal_encrypt(seal, stream[:12])
                  + _arcseal.ArcSeal_encrypt(seal, stream[12:12 + middle])
                  + _arcseal.ArcSeal_encrypt(seal, stream[12 + middle:]))
        fields = (20, 1, method, 0, 0x21, crc, len(sealed), len(data), len(name), 0)
        record = struct.pack('<4s5H3L2H', 'PK\x03\x04', *fields) + name + sealed
        central.append(struct.pack('<4s6H3L5H2L', 'PK\x01\x02', 20,
                                   *(fields + (0, 0, 0, 0, offset))) + name)
        local.append(record)
        offset += len(record)
    directory = ''.join(central)
    end = struct.pack('<4s4H2LH', 'PK\x05\x06', 0, 0, len(entries), len(entries),
                      len(directory), offset, 0)
    return ''.join(local) + directory + end


class InteropTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='arcseal-')

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_module_encrypted_entries_are_read_by_unzip_and_python3(self):
        data = sample_data()
        entries = [('stored.bin', data, 0), ('deflated.txt', data, 8), ('empty', '', 0)]
        archive = self.path('sealed.zip')
        with open(archive, 'wb') as out:
            out.write(encrypted_archive(entries, PASSWORD))

        extracted = self.path('python3')
        os.mkdir(extracted)
        subprocess.check_call([PYTHON3, '-c', EXTRACT_WITH_PYTHON3, archive,
                               binascii.hexlify(PASSWORD), extracted])
        for name, expected, method in entries:
            unzipped = subprocess.check_output(['unzip', '-p', '-P', PASSWORD, archive, name])
            self.assertEqual(unzipped, expected, 'unzip ' + name)
            with open(os.path.join(extracted, name), 'rb') as read:
                self.assertEqual(read.read(), expected, 'python3 ' + name)
        tested = subprocess.check_output(['unzip', '-t', '-P', PASSWORD, archive])
        self.assertIn('No errors detected', tested)

    def test_unzip_refuses_a_wrong_password(self):
        archive = self.path('sealed.zip')
        with open(archive, 'wb') as out:
            out.write(encrypted_archive([('stored.bin', sample_data(), 0)], PASSWORD))
        with open(os.devnull, 'w') as quiet:
            status = subprocess.call(['unzip', '-t', '-P', 'wrong', archive],
                                     stdout=quiet, stderr=quiet)
        self.assertNotEqual(status, 0)

    def test_entries_encrypted_by_zip_are_decrypted_by_the_module(self):
        data = sample_data()
        source = self.path('source.bin')
        with open(source, 'wb') as out:
            out.write(data)
        for level in ('-0', '-6'):
            archive = self.path('zipped%s.zip' % level)
            subprocess.check_call(['zip', '-q', '-j', level, '-P', PASSWORD, archive, source])
            with zipfile.ZipFile(archive) as listing:
                info = listing.getinfo('source.bin')
            self.assertTrue(info.flag_bits & 1, 'zip did not encrypt')
            with open(archive, 'rb') as raw:
                raw.seek(info.header_offset)
                head = struct.unpack('<4s5H3L2H', raw.read(30))
                raw.seek(head[9] + head[10], os.SEEK_CUR)
                sealed = raw.read(info.compress_size)

            seal = _arcseal.new_ArcSeal(PASSWORD)
            header = _arcseal.ArcSeal_decrypt(seal, sealed[:12])
            # With a data descriptor (bit 3) the check byte is the high byte of the time.
            check = head[4] >> 8 if info.flag_bits & 8 else info.CRC >> 24
            self.assertEqual(ord(header[11]), check, 'password check byte, zip ' + level)
            body = ''.join(_arcseal.ArcSeal_decrypt(seal, sealed[at:at + 4096])
                           for at in range(12, len(sealed), 4096))
            if info.compress_type == zipfile.ZIP_DEFLATED:
                body = zlib.decompress(body, -15)
            else:
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
            self.assertEqual(crc32(body), info.CRC, 'CRC, zip ' + level)
            self.assertEqual(body, data)


if __name__ == '__main__':
    unittest.main()
