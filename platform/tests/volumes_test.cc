/*
 * Tests Volumes against a fake machine written into a scratch folder: block devices in sys/devices
 * with links under sys/class/block and sys/dev/block, a /proc/partitions table and a mountinfo
 * file. Volumes is constructed with the scratch root and queried for volume names, drive types,
 * mount paths, lists of path names terminated by null characters, and a first/next volume search.
 * Separate tests cover parseMountInfo's field splitting and unescaping, and UTF-8/UTF-16
 * conversion in which bytes that are not valid UTF-8 survive the round trip.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/disk_layout.h"
#include "platform/last_error.h"
#include "platform/mountinfo.h"
#include "platform/tests/scratch_dir.h"
#include "platform/utf16.h"

namespace platform {
namespace {

using testing_support::ScratchDir;

// A fixture machine: block devices in sysfs and /proc/partitions, mounts in mountinfo.
class VolumesTest : public ::testing::Test {
 protected:
  // dev is "major:minor", and kib is the size in KiB; attributes become extra files in the device
  // folder.
  struct Device {
    std::string path;  // under sys/devices/, e.g. "pci/block/sda/sda1"
    std::string dev;
    uint64_t kib;
    std::map<std::string, std::string> attributes;
  };

  void build(const std::vector<Device>& devices, const std::string& mountinfo) {
    std::string partitions = "major minor  #blocks  name\n\n";
    for (const Device& device : devices) {
      std::string dir = "sys/devices/" + device.path;
      // The device name is the last path component, for example "cciss!c0d0".
      std::string name = device.path.substr(device.path.rfind('/') + 1);
      scratch_.writeFile(dir + "/dev", device.dev + "\n");
      // The size file is written as kib * 2, a count of 512-byte sectors.
      scratch_.writeFile(dir + "/size", std::to_string(device.kib * 2) + "\n");
      for (const auto& [attribute, value] : device.attributes) scratch_.writeFile(dir + "/" + attribute, value + "\n");
      // The links are relative to sys/class/block and sys/dev/block, so they climb two levels to
      // sys before descending into devices.
      scratch_.symlink("../../devices/" + device.path, "sys/class/block/" + name);
      scratch_.symlink("../../devices/" + device.path, "sys/dev/block/" + device.dev);
      std::string major = device.dev.substr(0, device.dev.find(':'));
      std::string minor = device.dev.substr(device.dev.find(':') + 1);
      // Each line is major, minor, size in KiB and name, matching the header written above.
      partitions += " " + major + " " + minor + " " + std::to_string(device.kib) + " " + name + "\n";
    }
    scratch_.writeFile("proc/partitions", partitions);
    scratch_.writeFile("proc/self/mountinfo", mountinfo);
  }

  // A machine with a partitioned disk, a whole-disk file system, removable, optical,
  // RAM, network and loop devices.
  void buildMachine() {
    build(
        {
            {"pci/block/sda", "8:0", 1048576, {{"removable", "0"}}},
            {"pci/block/sda/sda1", "8:1", 524288, {{"partition", "1"}}},
            {"pci/block/sda/sda2", "8:2", 1, {{"partition", "2"}}},  // extended container
            {"pci/block/sda/sda5", "8:5", 262144, {{"partition", "5"}}},
            {"virtio/block/vdb", "254:16", 65536, {{"removable", "0"}}},
            {"usb/block/sdb", "8:16", 65536, {{"removable", "1"}}},
            {"ata/block/sr0", "11:0", 4096, {{"removable", "1"}}},
            {"virtual/block/zram0", "253:0", 4096, {}},
            {"virtual/block/nbd0", "43:0", 4096, {}},
            {"virtual/block/loop0", "7:0", 4096, {{"ro", "1"}}},
            {"virtual/block/loop1", "7:1", 4096, {{"ro", "0"}}},
            {"virtual/block/loop2", "7:2", 0, {}},  // unbound
            {"pci/block/cciss!c0d0", "104:0", 4096, {}},
        },
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 27 254:16 / /srv/with\\040space rw master:2 - xfs /dev/vdb rw\n"
        "31 27 8:1 /var/lib/x /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "32 27 8:1 / /mnt/again rw - ext4 /dev/sda1 rw\n"
        "garbage line\n");
  }

  std::vector<std::string> pathsOf(const Volumes& volumes, const std::string& name) {
    std::vector<std::string> paths;
    EXPECT_TRUE(volumes.mountPaths(name, &paths)) << name;
    return paths;
  }

  ScratchDir scratch_;
};

TEST_F(VolumesTest, VolumesAreThePartitionsAndUnpartitionedDevices) {
  buildMachine();
  Volumes volumes(scratch_.path());
  // The whole disk sda, the container sda2 and the empty loop2 are absent. The order follows the
  // order the devices were built in, and "cciss!c0d0" appears with its "!" as "/".
  std::vector<std::string> expected = {"/dev/sda1",  "/dev/sda5",  "/dev/vdb",   "/dev/sdb",  "/dev/sr0",
                                       "/dev/zram0", "/dev/nbd0",  "/dev/loop0", "/dev/loop1", "/dev/cciss/c0d0"};
  EXPECT_EQ(volumes.volumeNames(), expected);
}

TEST_F(VolumesTest, DriveTypesFollowTheWholeDisk) {
  buildMachine();
  Volumes volumes(scratch_.path());
  struct Case {
    const char16_t* name;
    uint32_t type;
  } cases[] = {
      {u"/dev/sda1", kDriveFixed},       {u"/dev/sda5", kDriveFixed},     {u"/dev/vdb", kDriveFixed},
      {u"/dev/sdb", kDriveRemovable},    {u"/dev/sr0", kDriveCdRom},      {u"/dev/zram0", kDriveRamDisk},
      {u"/dev/nbd0", kDriveRemote},      {u"/dev/loop0", kDriveCdRom},    {u"/dev/loop1", kDriveFixed},
      {u"/dev/cciss/c0d0", kDriveFixed}, {u"/dev/nosuch", kDriveNoRootDir}, {u"sda1", kDriveNoRootDir},
      {u"/dev/", kDriveNoRootDir},       {u"/dev/../sda1", kDriveNoRootDir},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumes.getDriveType(c.name), c.type) << utf8FromUtf16(c.name);
  }
}

TEST_F(VolumesTest, MountPathsAreWhereTheVolumeRootIsMounted) {
  buildMachine();
  Volumes volumes(scratch_.path());
  // "/etc/hosts" is left out because that mount's root is /var/lib/x rather than the volume root.
  EXPECT_EQ(pathsOf(volumes, "/dev/sda1"), (std::vector<std::string>{"/", "/mnt/again"}));
  EXPECT_EQ(pathsOf(volumes, "/dev/vdb"), (std::vector<std::string>{"/srv/with space"}));
  // A known volume with no mounts succeeds with an empty list; only an unknown name fails.
  EXPECT_EQ(pathsOf(volumes, "/dev/sda5"), std::vector<std::string>{});
  std::vector<std::string> paths;
  EXPECT_FALSE(volumes.mountPaths("/dev/nosuch", &paths));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST_F(VolumesTest, PathNamesComeAsAListThatMustFit) {
  buildMachine();
  Volumes volumes(scratch_.path());
  // 14 units: "/" and its null (2), "/mnt/again" and its null (11), and the final null (1).
  const std::u16string expected(u"/\0/mnt/again\0\0", 14);
  // Filling with 'x' makes any unit left unwritten show up in the comparison.
  std::u16string list(expected.size(), u'x');
  uint32_t length = 0;
  ASSERT_TRUE(volumes.getVolumePathNames(u"/dev/sda1", list.data(), static_cast<uint32_t>(list.size()), &length));
  EXPECT_EQ(list, expected);
  EXPECT_EQ(length, expected.size());

  length = 0;
  // One unit short fails with kErrorMoreData yet still reports the 14 units needed.
  EXPECT_FALSE(volumes.getVolumePathNames(u"/dev/sda1", list.data(), static_cast<uint32_t>(list.size() - 1), &length));
  EXPECT_EQ(lastError(), kErrorMoreData);
  EXPECT_EQ(length, expected.size());

  char16_t empty[2] = {u'x', u'x'};
  ASSERT_TRUE(volumes.getVolumePathNames(u"/dev/sda5", empty, 2, &length));
  EXPECT_EQ(empty[0], u'\0');
  // An empty list is just the final null, one unit long.
  EXPECT_EQ(length, 1u);

  EXPECT_FALSE(volumes.getVolumePathNames(u"/dev/nosuch", list.data(), 100, &length));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST_F(VolumesTest, SearchWalksTheVolumesOnceThenEnds) {
  buildMachine();
  Volumes volumes(scratch_.path());
  char16_t name[64];
  auto search = volumes.findFirstVolume(name, 64);
  ASSERT_TRUE(search);
  std::vector<std::string> walked = {utf8FromUtf16(name)};
  while (search->findNextVolume(name, 64)) walked.push_back(utf8FromUtf16(name));
  EXPECT_EQ(lastError(), kErrorNoMoreFiles);
  EXPECT_EQ(walked, volumes.volumeNames());
  EXPECT_FALSE(search->findNextVolume(name, 64));

  // A name that doesn't fit fails the call; the search moves on.
  auto small = volumes.findFirstVolume(name, 64);
  ASSERT_TRUE(small);
  // The failed call still advances, so the next call returns /dev/vdb, skipping /dev/sda5.
  EXPECT_FALSE(small->findNextVolume(name, 9));  // "/dev/sda5" needs 10 units
  EXPECT_EQ(lastError(), kErrorFilenameExcedRange);
  ASSERT_TRUE(small->findNextVolume(name, 64));
  EXPECT_EQ(utf8FromUtf16(name), "/dev/vdb");
  // The first name, "/dev/sda1", also needs 10 units, so findFirstVolume fails with 9.
  EXPECT_FALSE(volumes.findFirstVolume(name, 9));
  EXPECT_EQ(lastError(), kErrorFilenameExcedRange);
}

TEST_F(VolumesTest, NoVolumesMeansNoSearch) {
  build({}, "");
  char16_t name[64];
  EXPECT_FALSE(Volumes(scratch_.path()).findFirstVolume(name, 64));
  EXPECT_EQ(lastError(), kErrorNoMoreFiles);
  // A root that does not exist behaves like a machine with no volumes.
  EXPECT_FALSE(Volumes(scratch_.path() + "/missing").findFirstVolume(name, 64));
  EXPECT_EQ(lastError(), kErrorNoMoreFiles);
}

TEST(MountInfoTest, FieldsAreSplitAndUnescaped) {
  // The third line has no " - " separator and the fourth has a major that is not a number, so only
  // the first two lines are kept. Escapes are three octal digits: \011 is a tab, \134 a backslash,
  // \012 a newline and \040 a space.
  std::vector<MountEntry> entries = parseMountInfo(
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 35 0:5 / /a\\011b\\134c\\012 rw - tmpfs my\\040fs rw\n"
      "38 35 8:1 / /short rw\n"
      "39 35 x:1 / /bad rw - ext4 /dev/sda1 rw\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].root, "/mnt1");
  EXPECT_EQ(entries[0].mountPoint, "/mnt2");
  EXPECT_EQ(entries[0].fsType, "ext3");
  EXPECT_EQ(entries[0].source, "/dev/root");
  EXPECT_EQ(entries[1].mountPoint, "/a\tb\\c\n");
  EXPECT_EQ(entries[1].source, "my fs");
}

TEST(Utf16Test, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"\xF0\x9F\x92\xBE", u"\U0001F4BE"},
      {"\xF0\x90\x82\x80", u"\U00010080"},  // its low surrogate is 0xDC80
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
    EXPECT_FALSE(holdsEscapedBytes(c.utf16)) << c.utf8;
  }
}

TEST(Utf16Test, BytesThatAreNoUtf8ComeBackAsThemselves) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string utf16;
  } cases[] = {
      {"stray bytes", "a\xFF" "b\xC3", {u'a', 0xDCFF, u'b', 0xDCC3}},
      {"Latin-1", "caf\xE9", {u'c', u'a', u'f', 0xDCE9}},
      {"overlong", "\xC0\xAF", {0xDCC0, 0xDCAF}},
      {"encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
      {"cut short", "\xF0\x9F\x92", {0xDCF0, 0xDC9F, 0xDC92}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each byte that is not part of valid UTF-8 becomes 0xDC00 plus the byte; for example, 0xFF
    // becomes 0xDCFF. Overlong forms, encoded surrogates and truncated sequences are escaped byte
    // by byte.
    EXPECT_EQ(utf16FromUtf8(c.bytes), c.utf16);
    EXPECT_TRUE(holdsEscapedBytes(c.utf16));
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.bytes);
  }
  // Unpaired surrogates that stand for no byte are no text.
  for (char16_t unit : {char16_t(0xD800), char16_t(0xDC00), char16_t(0xDC7F), char16_t(0xDD00)}) {
    // 0xD800 is an unpaired high surrogate. 0xDC00 to 0xDC7F would stand for ASCII bytes, which
    // are always valid UTF-8, and 0xDD00 lies beyond one byte, so each becomes U+FFFD (EF BF BD).
    EXPECT_EQ(utf8FromUtf16(std::u16string(1, unit)), "\xEF\xBF\xBD") << unit;
    EXPECT_FALSE(holdsEscapedBytes(std::u16string(1, unit))) << unit;
  }
}

}  // namespace
}  // namespace platform
