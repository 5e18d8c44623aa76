/*
 * Tests DiskDevice on disk images built in a scratch folder from partition scripts: the drive
 * layout for MBR, GPT and images with no table, the buffer size check, partition info of a whole
 * image, and the device number. Open failures are matched to their error codes,
 * deviceNumberFromSysfs is run against a fixture sysfs tree, and a last test opens the block
 * devices the machine lists and checks they answer.
 */
#include "platform/disk_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/mountinfo.h"
#include "platform/tests/scratch_dir.h"

namespace platform {
namespace {

using testing_support::ScratchDir;

// Large enough for the head and every entry of the small layouts built here.
constexpr uint32_t kLayoutBufferSize = 16384;

// An MBR disk: slot 1 bootable, slot 2 empty, slot 3 extended with two logical
// partitions, slot 4 empty.
const char kMbrScript[] =
    "label: dos\n"
    "label-id: 0x8badf00d\n"
    "disk.img1 : start=2048, size=8192, type=83, bootable\n"
    "disk.img3 : start=16384, size=65536, type=5\n"
    "disk.img5 : start=18432, size=8192, type=83\n"
    "disk.img6 : start=30720, size=8192, type=b\n";

// A GPT disk with two partitions: the first with a fixed unique id and a name, the second with
// only a type.
const char kGptScript[] =
    "label: gpt\n"
    "label-id: 01234567-89AB-CDEF-0123-456789ABCDEF\n"
    "start=2048, size=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
    "uuid=11111111-2222-3333-4444-555555555555, name=\"boot\"\n"
    "start=8192, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n";

class DiskDeviceTest : public ::testing::Test {
 protected:
  // The drive layout of an image, or null.
  const DriveLayoutInformationEx* layoutOf(const std::string& path) {
    auto device = DiskDevice::open(path.c_str());
    if (!device) return nullptr;
    // Filled with 0xAB so a field the call leaves unwritten shows up as garbage, not as a
    // plausible zero.
    buffer_.assign(kLayoutBufferSize, 0xAB);
    if (!device->getDriveLayout(buffer_.data(), kLayoutBufferSize)) return nullptr;
    // Points into buffer_, so it stays valid only until the next layoutOf call.
    return reinterpret_cast<const DriveLayoutInformationEx*>(buffer_.data());
  }

  ScratchDir scratch_;
  std::vector<unsigned char> buffer_;
};

// An all-zero row stands for an empty primary slot.
struct ExpectedEntry {
  int64_t startSector;
  int64_t sectors;
  uint32_t number;
  uint8_t type;
  uint8_t boot;
};

TEST_F(DiskDeviceTest, MbrLayoutListsPrimarySlotsThenLogicalPartitions) {
  std::string image = scratch_.makeImage("disk.img", 64 << 20, kMbrScript);
  ASSERT_FALSE(image.empty());
  const DriveLayoutInformationEx* layout = layoutOf(image);
  ASSERT_TRUE(layout) << lastError();
  EXPECT_EQ(layout->PartitionStyle, kPartitionStyleMbr);
  EXPECT_EQ(layout->Mbr.Signature, 0x8badf00du);
  // Six entries: all four primary slots, empty ones included, then logical partitions 5 and 6 in
  // chain order.
  const ExpectedEntry expected[] = {
      {2048, 8192, 1, 0x83, 1}, {0, 0, 0, 0, 0},          {16384, 65536, 3, 0x05, 0},
      {0, 0, 0, 0, 0},          {18432, 8192, 5, 0x83, 0}, {30720, 8192, 6, 0x0b, 0},
  };
  ASSERT_EQ(layout->PartitionCount, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const PartitionInformationEx& entry = layout->PartitionEntry[i];
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(entry.PartitionStyle, kPartitionStyleMbr);
    // Entries are in 512-byte sectors, so offsets and lengths are sector counts times 512.
    EXPECT_EQ(entry.StartingOffset, expected[i].startSector * 512);
    EXPECT_EQ(entry.PartitionLength, expected[i].sectors * 512);
    EXPECT_EQ(entry.PartitionNumber, expected[i].number);
    EXPECT_EQ(entry.Mbr.PartitionType, expected[i].type);
    EXPECT_EQ(entry.Mbr.BootIndicator, expected[i].boot);
    EXPECT_EQ(entry.Mbr.HiddenSectors, static_cast<uint32_t>(expected[i].startSector));
    // Used slots of a non-extended type are expected as recognised; the extended container and
    // empty slots are not.
    EXPECT_EQ(entry.Mbr.RecognizedPartition, expected[i].type != 0 && expected[i].type != 0x05 ? 1 : 0);
  }
}

TEST_F(DiskDeviceTest, GptLayoutListsUsedEntriesWithTheirIdentities) {
  std::string image = scratch_.makeImage("disk.img", 16 << 20, kGptScript);
  ASSERT_FALSE(image.empty());
  const DriveLayoutInformationEx* layout = layoutOf(image);
  ASSERT_TRUE(layout) << lastError();
  EXPECT_EQ(layout->PartitionStyle, kPartitionStyleGpt);
  ASSERT_EQ(layout->PartitionCount, 2u);
  // The GUID fields come from the script's label-id: Data1 is its first eight hex digits, Data2
  // the next four, Data4[7] the final byte.
  EXPECT_EQ(layout->Gpt.DiskId.Data1, 0x01234567u);
  EXPECT_EQ(layout->Gpt.DiskId.Data2, 0x89ABu);
  EXPECT_EQ(layout->Gpt.DiskId.Data4[7], 0xEFu);

  const PartitionInformationEx& boot = layout->PartitionEntry[0];
  EXPECT_EQ(boot.PartitionStyle, kPartitionStyleGpt);
  EXPECT_EQ(boot.StartingOffset, 2048 * 512);
  EXPECT_EQ(boot.PartitionLength, 4096 * 512);
  EXPECT_EQ(boot.PartitionNumber, 1u);
  EXPECT_EQ(boot.Gpt.PartitionType.Data1, 0xC12A7328u);
  EXPECT_EQ(boot.Gpt.PartitionType.Data4[0], 0xBAu);
  EXPECT_EQ(boot.Gpt.PartitionId.Data3, 0x3333u);
  // Name is compared as a NUL-terminated UTF-16 string.
  EXPECT_EQ(std::u16string(boot.Gpt.Name), u"boot");

  const PartitionInformationEx& data = layout->PartitionEntry[1];
  EXPECT_EQ(data.StartingOffset, 8192 * 512);
  EXPECT_EQ(data.PartitionNumber, 2u);
  EXPECT_EQ(data.Gpt.PartitionType.Data1, 0x0FC63DAFu);
}

TEST_F(DiskDeviceTest, ImagesWithoutATableAreRaw) {
  std::string blank = scratch_.makeImage("blank.img", 8 << 20, "");
  // A zero-length image must read as raw too, not fail.
  std::string empty = scratch_.makeImage("empty.img", 0, "");
  for (const std::string& image : {blank, empty}) {
    SCOPED_TRACE(image);
    const DriveLayoutInformationEx* layout = layoutOf(image);
    ASSERT_TRUE(layout) << lastError();
    EXPECT_EQ(layout->PartitionStyle, kPartitionStyleRaw);
    EXPECT_EQ(layout->PartitionCount, 0u);
  }
}

TEST_F(DiskDeviceTest, LayoutThatDoesNotFitTheBufferFails) {
  std::string image = scratch_.makeImage("disk.img", 64 << 20, kMbrScript);
  auto device = DiskDevice::open(image.c_str());
  ASSERT_TRUE(device);
  // Exactly the head plus six entries fits this layout; one byte less must fail with
  // kErrorInsufficientBuffer.
  std::vector<unsigned char> buffer(kDriveLayoutHeadSize + 6 * sizeof(PartitionInformationEx));
  EXPECT_TRUE(device->getDriveLayout(buffer.data(), static_cast<uint32_t>(buffer.size())));
  // Cleared first so the code checked is the one the failing call set.
  setLastError(kErrorSuccess);
  EXPECT_FALSE(device->getDriveLayout(buffer.data(), static_cast<uint32_t>(buffer.size() - 1)));
  EXPECT_EQ(lastError(), kErrorInsufficientBuffer);
}

TEST_F(DiskDeviceTest, PartitionInfoOfAnImageCoversAllOfIt) {
  struct Case {
    const char* script;
    uint32_t style;
  } cases[] = {{kMbrScript, kPartitionStyleMbr}, {kGptScript, kPartitionStyleGpt}, {"", kPartitionStyleRaw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    std::string image = scratch_.makeImage("disk.img", 64 << 20, c.script);
    auto device = DiskDevice::open(image.c_str());
    ASSERT_TRUE(device);
    PartitionInformationEx entry;
    // Filled with 0xAB so fields the call leaves unset show up.
    memset(&entry, 0xAB, sizeof(entry));
    ASSERT_TRUE(device->getPartitionInfo(&entry)) << lastError();
    EXPECT_EQ(entry.PartitionStyle, c.style);
    // On an image file the answer covers the whole image: offset 0, length the full 64 MiB, number
    // 0, whatever table it holds.
    EXPECT_EQ(entry.StartingOffset, 0);
    EXPECT_EQ(entry.PartitionLength, 64 << 20);
    EXPECT_EQ(entry.PartitionNumber, 0u);
    EXPECT_EQ(entry.Mbr.PartitionType, 0);
    EXPECT_EQ(entry.Mbr.HiddenSectors, 0u);
  }
}

TEST_F(DiskDeviceTest, OnlyDisksAnswerTheDeviceNumber) {
  std::string image = scratch_.makeImage("disk.img", 1 << 20, "");
  auto device = DiskDevice::open(image.c_str());
  ASSERT_TRUE(device);
  StorageDeviceNumber number;
  // An image file is not a disk, so it has no device number.
  EXPECT_FALSE(device->getDeviceNumber(&number));
  EXPECT_EQ(lastError(), kErrorInvalidFunction);

  // A character device opens like any file but answers no disk control.
  auto null = DiskDevice::open("/dev/null");
  ASSERT_TRUE(null);
  std::vector<unsigned char> buffer(kLayoutBufferSize);
  PartitionInformationEx entry;
  EXPECT_FALSE(null->getDriveLayout(buffer.data(), kLayoutBufferSize));
  EXPECT_EQ(lastError(), kErrorInvalidFunction);
  EXPECT_FALSE(null->getPartitionInfo(&entry));
  EXPECT_EQ(lastError(), kErrorInvalidFunction);
  EXPECT_FALSE(null->getDeviceNumber(&number));
  EXPECT_EQ(lastError(), kErrorInvalidFunction);
}

TEST_F(DiskDeviceTest, OpenFailuresGiveTheirCodes) {
  std::string file = scratch_.makeImage("file.img", 512, "");
  std::string missingInFolder = scratch_.path() + "/missing.img";
  // A path through a regular file, expected to give kErrorPathNotFound like a missing folder.
  std::string underFile = file + "/inside";
  struct Case {
    const char* what;
    const char* path;
    uint32_t code;
  } cases[] = {
      {"null", nullptr, kErrorFileNotFound},
      {"missing", "/nonexistent-disk-image", kErrorFileNotFound},
      {"missing in a folder", missingInFolder.c_str(), kErrorFileNotFound},
      {"missing folder", "/nonexistent/dir/x", kErrorPathNotFound},
      {"missing folder, trailing slash", "/nonexistent/dir/", kErrorPathNotFound},
      {"file as folder", underFile.c_str(), kErrorPathNotFound},
      {"folder", scratch_.path().c_str(), kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case so a code left from an earlier one can't pass.
    setLastError(kErrorSuccess);
    EXPECT_FALSE(DiskDevice::open(c.path));
    EXPECT_EQ(lastError(), c.code);
  }
}

// A fixture sysfs: each device folder with its attributes, reached through the
// class/block and dev/block links the kernel makes.
class DeviceNumberTest : public ::testing::Test {
 protected:
  // Writes the device's dev attribute, links sys/class/block/<name> and
  // sys/dev/block/<major:minor> to its folder, and writes an optional "name=value" attribute;
  // "partition=5" becomes a file partition holding "5" and a newline.
  void addDevice(const std::string& path, const std::string& dev, const std::string& extra = "") {
    std::string dir = "sys/devices/" + path;
    scratch_.writeFile(dir + "/dev", dev + "\n");
    std::string name = path.substr(path.rfind('/') + 1);
    scratch_.symlink("../../devices/" + path, "sys/class/block/" + name);
    scratch_.symlink("../../devices/" + path, "sys/dev/block/" + dev);
    if (!extra.empty()) {
      size_t equals = extra.find('=');
      scratch_.writeFile(dir + "/" + extra.substr(0, equals), extra.substr(equals + 1) + "\n");
    }
  }

  ScratchDir scratch_;
};

TEST_F(DeviceNumberTest, DisksPartitionsAndUnpartitionableDevices) {
  addDevice("pci/block/sda", "8:0", "ext_range=256");
  addDevice("pci/block/sda/sda5", "8:5", "partition=5");
  addDevice("pci/block/sr0", "11:0", "ext_range=1");
  addDevice("pci/block/nvme0n1", "259:256", "ext_range=256");  // minors above 255 widen the number
  addDevice("pci/block/nvme0n1/nvme0n1p2", "259:258", "partition=2");
  BlockSysfs sysfs(scratch_.path());

  struct Case {
    uint32_t major, minor;
    // DeviceNumber is major << 8 with minor bits above 255 shifted by 12: 259:256 gives 66304 |
    // 1048576 = 1114880; a partition carries its parent disk's number and its own partition
    // attribute, and sr0 is a CD-ROM with partition number 0xFFFFFFFF.
    StorageDeviceNumber expected;
  } cases[] = {
      {8, 0, {kFileDeviceDisk, 8 << 8, 0}},
      {8, 5, {kFileDeviceDisk, 8 << 8, 5}},
      {11, 0, {kFileDeviceCdRom, 11 << 8, 0xFFFFFFFFu}},
      {259, 256, {kFileDeviceDisk, (259 << 8) | (256 << 12), 0}},
      {259, 258, {kFileDeviceDisk, (259 << 8) | (256 << 12), 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
    StorageDeviceNumber number{};
    ASSERT_TRUE(deviceNumberFromSysfs(sysfs, c.major, c.minor, &number));
    EXPECT_EQ(number.DeviceType, c.expected.DeviceType);
    EXPECT_EQ(number.DeviceNumber, c.expected.DeviceNumber);
    EXPECT_EQ(number.PartitionNumber, c.expected.PartitionNumber);
  }
  StorageDeviceNumber number;
  // A device number with no entry in the tree fails with kErrorInvalidFunction.
  EXPECT_FALSE(deviceNumberFromSysfs(sysfs, 9, 9, &number));
  EXPECT_EQ(lastError(), kErrorInvalidFunction);
}

// On a machine whose block devices this process may read, a real disk answers too.
TEST(DiskDeviceMachineTest, ReadableBlockDevicesAnswerTheirNumbers) {
  // Devices listed in /proc/partitions are tried when they have blocks, exist as block devices
  // under /dev and can be opened; the test is skipped when none opens.
  std::string text;
  ASSERT_TRUE(readTextFile("/proc/partitions", &text));
  int answered = 0;
  for (const PartitionLine& line : parsePartitions(text)) {
    std::string path = "/dev/" + line.name;
    struct stat st;
    if (line.blocks == 0 || stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    auto device = DiskDevice::open(path.c_str());
    if (!device) continue;
    StorageDeviceNumber number;
    ASSERT_TRUE(device->getDeviceNumber(&number)) << path;
    PartitionInformationEx entry;
    ASSERT_TRUE(device->getPartitionInfo(&entry)) << path << " " << lastError();
    EXPECT_GT(entry.PartitionLength, 0) << path;
    // For a partition, as opposed to a whole disk (0) or a device that can't be partitioned
    // (0xFFFFFFFF), the partition info must agree on the number and start past the disk's
    // beginning.
    if (number.PartitionNumber != 0 && number.PartitionNumber != 0xFFFFFFFFu) {
      EXPECT_EQ(entry.PartitionNumber, number.PartitionNumber) << path;
      EXPECT_GT(entry.StartingOffset, 0) << path;
    }
    ++answered;
  }
  if (answered == 0) GTEST_SKIP() << "no block device can be opened here";
}

}  // namespace
}  // namespace platform
