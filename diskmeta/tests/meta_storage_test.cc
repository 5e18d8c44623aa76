/*
 * Tests `MetaStorage` against a fake machine and against real disk images. The volume tests write
 * a small sysfs and proc tree into a scratch directory, hand its root to `platform::Volumes`, then
 * walk the volumes and compare each volume text and any printed messages. The device-query tests
 * build partitioned images with `makeImage` and compare the table text, or the one message printed
 * on each failure.
 */
#include "diskmeta/meta_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/scratch_dir.h"
#include "platform/utf16.h"

namespace diskmeta {
namespace {

using platform::testing_support::ScratchDir;

// Maps null to "(none)", so an ended or failed call still compares as a string.
std::string text(const char16_t* units) { return units ? platform::utf8FromUtf16(units) : "(none)"; }

// A mount point of exactly `units` characters.
std::string pathOfLength(size_t units, char fill) { return "/" + std::string(units - 1, fill); }

// A fixture machine: one disk with five partitions and a whole-disk device, mounted as
// each test needs.
class VolumeEnumerationTest : public ::testing::Test {
 protected:
  // For each device this writes its dev and size files, a removable flag where one is given, and a
  // partition number for sda1 to sda4. It also links the device under sys/class/block and adds a
  // line to proc/partitions. The sdb disk is marked removable and vdb is marked fixed.
  void build(const std::string& mountinfo) {
    std::string partitions = "major minor  #blocks  name\n";
    struct Device {
      const char* path;
      const char* dev;
      const char* removable;
    } devices[] = {
        {"pci/block/sda", "8:0", "0"},        {"pci/block/sda/sda1", "8:1", ""}, {"pci/block/sda/sda2", "8:2", ""},
        {"pci/block/sda/sda3", "8:3", ""},    {"pci/block/sda/sda4", "8:4", ""}, {"usb/block/sdb", "8:16", "1"},
        {"virtio/block/vdb", "254:16", "0"},
    };
    for (const Device& device : devices) {
      std::string path = device.path;
      std::string name = path.substr(path.rfind('/') + 1);
      std::string dir = "sys/devices/" + path;
      scratch_.writeFile(dir + "/dev", std::string(device.dev) + "\n");
      scratch_.writeFile(dir + "/size", "2048\n");
      if (*device.removable) scratch_.writeFile(dir + "/removable", std::string(device.removable) + "\n");
      if (name.compare(0, 3, "sda") == 0 && name.size() == 4) scratch_.writeFile(dir + "/partition", name.substr(3) + "\n");
      scratch_.symlink("../../devices/" + path, "sys/class/block/" + name);
      std::string dev = device.dev;
      // The "major:minor" pair is split into two fields. For example, "8:1" with name sda1 gives
      // "8 1 1024 sda1".
      partitions += dev.substr(0, dev.find(':')) + " " + dev.substr(dev.find(':') + 1) + " 1024 " + name + "\n";
    }
    scratch_.writeFile("proc/partitions", partitions);
    scratch_.writeFile("proc/self/mountinfo", mountinfo);
  }

  // Produces a mountinfo line whose fifth field is the mount point, with the device in the third
  // field.
  static std::string mount(const char* dev, const std::string& point) {
    return "40 1 " + std::string(dev) + " / " + point + " rw - ext4 /dev/x rw\n";
  }

  ScratchDir scratch_;
};

// sda1 is mounted twice, so it gets both paths in mount order. sdb's mount does not appear because
// sdb is removable.
TEST_F(VolumeEnumerationTest, FixedVolumesComeWithTheirMountPaths) {
  build(mount("8:1", "/") + mount("8:16", "/media/stick") + mount("8:1", "/mnt/again") + mount("254:16", "/srv") +
        mount("254:16", "/srv/caf\xE9"));  // a Latin-1 name: no UTF-8, but a path all the same
  platform::Volumes volumes(scratch_.path());
  MetaStorage storage(volumes);
  std::vector<std::string> walked;
  for (const char16_t* name = storage.FirstVolume(); name; name = storage.NextVolume()) walked.push_back(text(name));
  // The removable disk is skipped; a fixed volume without a mount path comes alone.
  EXPECT_EQ(walked, (std::vector<std::string>{"/dev/sda1|/|/mnt/again", "/dev/sda2", "/dev/sda3", "/dev/sda4",
                                              "/dev/vdb|/srv|/srv/caf\xE9"}));
  EXPECT_EQ(storage.NextVolume(), nullptr);  // and stays ended
}

// "|" separates the paths in a volume's text, so a path holding one would read as two.
TEST_F(VolumeEnumerationTest, MountPathHoldingABarIsLeftOut) {
  // "/mnt/a|b", "|" and "/srv|" are all dropped. sda2 is left with no path, and sda3 keeps only
  // "/srv".
  build(mount("8:1", "/mnt/a|b") + mount("8:1", "/mnt/c") + mount("8:2", "|") + mount("8:3", "/srv|") +
        mount("8:3", "/srv"));
  platform::Volumes volumes(scratch_.path());
  MetaStorage storage(volumes);
  std::vector<std::string> walked;
  ::testing::internal::CaptureStdout();
  for (const char16_t* name = storage.FirstVolume(); name; name = storage.NextVolume()) walked.push_back(text(name));
  // Dropping a path is not a failure, so nothing is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(walked, (std::vector<std::string>{"/dev/sda1|/mnt/c", "/dev/sda2", "/dev/sda3|/srv", "/dev/sda4",
                                              "/dev/vdb"}));
}

// `NextVolume` with no search open returns null, and a second `FirstVolume` walks again from sda1.
TEST_F(VolumeEnumerationTest, NextBeforeFirstEndsAndFirstRestarts) {
  build(mount("8:1", "/"));
  platform::Volumes volumes(scratch_.path());
  MetaStorage storage(volumes);
  EXPECT_EQ(storage.NextVolume(), nullptr);
  EXPECT_EQ(text(storage.FirstVolume()), "/dev/sda1|/");
  EXPECT_EQ(text(storage.NextVolume()), "/dev/sda2");
  EXPECT_EQ(text(storage.FirstVolume()), "/dev/sda1|/");
  EXPECT_EQ(text(storage.NextVolume()), "/dev/sda2");
}

// "/dev/sdaN" (9 units), "|", the path and the NUL must fit 2048 units: 2037 fit, 2038
// don't. A list of paths above 4096 units doesn't fit the path list either. Each volume
// that doesn't fit is reported and skipped, and the enumeration goes on.
TEST_F(VolumeEnumerationTest, VolumeWhoseMountPathsDontFitIsReportedAndSkipped) {
  // The 2037-unit path fits the 2048-unit name exactly and the 2038-unit path does not, as the
  // worked sum in `appendMountPaths` shows.
  std::string fits = pathOfLength(2037, 'a');
  std::string tooLong = pathOfLength(2038, 'b');
  std::string listTooLong;
  // Five paths of 1000 units, each with its NUL, take 5005 units, which exceeds the 4096-unit path
  // list.
  for (int i = 0; i < 5; ++i) listTooLong += mount("8:4", pathOfLength(1000, static_cast<char>('c' + i)));
  // sda3's short "/x" fits alone, but together with `tooLong` the total does not. The whole volume
  // is skipped, and "/x" is not kept.
  build(mount("8:1", fits) + mount("8:2", tooLong) + mount("8:3", "/x") + mount("8:3", tooLong) + listTooLong +
        mount("254:16", "/srv"));
  platform::Volumes volumes(scratch_.path());
  MetaStorage storage(volumes);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(text(storage.FirstVolume()), "/dev/sda1|" + fits);
  EXPECT_EQ(text(storage.NextVolume()), "/dev/vdb|/srv");
  EXPECT_EQ(storage.NextVolume(), nullptr);
  std::string printed = ::testing::internal::GetCapturedStdout();
  // All three skips happen inside the one `NextVolume` call that returns vdb, so every message
  // names `NextVolume`. The code 206 is the one `appendMountPaths` sets itself. The code 234 comes
  // from the path-list call.
  EXPECT_EQ(printed,
            "NextVolume: mount paths of /dev/sda2 failed err 206, volume skipped.\n"
            "NextVolume: mount paths of /dev/sda3 failed err 206, volume skipped.\n"
            "NextVolume: mount paths of /dev/sda4 failed err 234, volume skipped.\n");
}

TEST_F(VolumeEnumerationTest, NoFixedVolumeGivesNone) {
  build("");
  // Only the removable sdb remains listed, so no fixed volume exists.
  scratch_.writeFile("proc/partitions", "major minor  #blocks  name\n8 16 1024 sdb\n");
  platform::Volumes volumes(scratch_.path());
  MetaStorage storage(volumes);
  EXPECT_EQ(storage.FirstVolume(), nullptr);
  EXPECT_EQ(storage.NextVolume(), nullptr);
}

// GPT entries of one sector each: "1 OFFSET 512 N \n" per entry.
std::string gptText(int count) {
  std::string expected = "1 " + std::to_string(count) + " \n";
  for (int i = 0; i < count; ++i) {
    expected += "1 " + std::to_string((2048 + i) * 512) + " 512 " + std::to_string(i + 1) + " \n";
  }
  return expected;
}

// One-sector partitions start at sector 2048 and run on in sequence, matching the offsets in
// `gptText`.
std::string gptScript(int count) {
  std::string script = "label: gpt\n";
  for (int i = 0; i < count; ++i) script += "start=" + std::to_string(2048 + i) + ", size=1\n";
  return script;
}

TEST(DeviceQueryTest, TableTextMustFitItsBufferWhole) {
  // This finds the largest count whose text is shorter than the buffer. The strict "<" leaves room
  // for the NUL. The loop then checks that count and one more.
  int fitting = 1;
  while (gptText(fitting + 1).size() < MetaStorage::kTextBufferSize) ++fitting;
  ScratchDir scratch;
  MetaStorage storage;
  for (int count : {fitting, fitting + 1}) {
    SCOPED_TRACE(count);
    std::string image = scratch.makeImage("disk.img", 4 << 20, gptScript(count));
    ASSERT_FALSE(image.empty());
    bool fits = gptText(count).size() < MetaStorage::kTextBufferSize;
    ::testing::internal::CaptureStdout();
    const char* answer = storage.PartitionTable(image.c_str());
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (fits) {
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer, gptText(count));
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(answer, nullptr);
      EXPECT_EQ(printed, "PartitionTable: partition data for " + image + " does not fit the text.\n");
    }
  }
}

// Each case expects null and exactly one message. The error numbers are whatever the platform
// reports for a null path, a plain image file and /dev/null.
TEST(DeviceQueryTest, FailuresPrintTheirMessageOnce) {
  ScratchDir scratch;
  MetaStorage storage;
  std::string image = scratch.makeImage("blank.img", 1 << 20, "");
  struct Case {
    const char* (MetaStorage::*query)(const char*);
    const char* path;
    std::string printed;
  } cases[] = {
      {&MetaStorage::PartitionTable, nullptr, "PartitionTable: drive open for (null) failed err 2.\n"},
      {&MetaStorage::PartitionEntry, nullptr, "PartitionEntry: drive open for (null) failed err 2.\n"},
      {&MetaStorage::DeviceNumber, nullptr, "DeviceNumber: drive open for (null) failed err 2.\n"},
      {&MetaStorage::DeviceNumber, image.c_str(), "DeviceNumber: get partition data for " + image + " failed err 1.\n"},
      {&MetaStorage::PartitionTable, "/dev/null", "PartitionTable: get partition data for /dev/null failed err 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ((storage.*c.query)(c.path), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace
}  // namespace diskmeta
