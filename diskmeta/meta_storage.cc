/*
 * Answers disk and volume queries from the platform layer as text held inside the object. Each
 * device query opens the device at `path`, asks for one kind of data, and formats it into
 * `textBuffer_` through `TextWriter`. The returned pointer therefore stays valid only until the
 * next device query. The volume calls share `searchHandle_` and `volumeName_`. `FirstVolume`
 * starts a search, `NextVolume` advances it, and `checkVolume` moves past volumes that are not
 * fixed or whose mount paths can't be added. `appendMountPaths` extends the name in place with "|"
 * and each mount path.
 */
#include "diskmeta/meta_storage.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_device.h"
#include "platform/disk_layout.h"
#include "platform/last_error.h"
#include "platform/utf16.h"

namespace diskmeta {

using platform::DiskDevice;
using platform::DriveLayoutInformationEx;
using platform::PartitionInformationEx;
using platform::StorageDeviceNumber;

namespace {

// This is the number of entries that fit in the `kLayoutBufferSize` bytes after the layout header.
// A `PartitionCount` above it would make the entry loop read past the end of `answer`.
constexpr uint32_t kMaxLayoutEntries =
    (MetaStorage::kLayoutBufferSize - platform::kDriveLayoutHeadSize) / sizeof(PartitionInformationEx);

// Messages go to the process's standard output, at once.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// A null path is shown the way C libraries print one.
const char* shown(const char* path) { return path ? path : "(null)"; }

// 32-bit fields print as signed decimal, so 0xFFFFFFFF reads -1.
int asSigned(uint32_t value) { return static_cast<int32_t>(value); }

// Counts UTF-16 units up to the first NUL but never looks past `capacity`. If no NUL is found, it
// returns `capacity`. For example, "ab\0" with capacity 5 gives 2, and with capacity 1 gives 1.
size_t unitsIn(const char16_t* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != u'\0') ++length;
  return length;
}

}  // namespace

// Formats into textBuffer_; a text that would not fit, with its NUL, fails and leaves
// nothing past the buffer.
class MetaStorage::TextWriter {
 public:
  // The buffer is emptied at once, so a writer that fails before any text fits still leaves an
  // empty string.
  explicit TextWriter(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

  // `vsnprintf` returns the length the text needed. A result at or above the room left means the
  // text was cut short. For example, with `used_` at 1000 only 24 bytes remain, so a 30-character
  // text fails. The cut text is then dropped by writing NUL at `used_`, and `fits_` stays false,
  // so every later append does nothing.
  bool append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!fits_) return false;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer_ + used_, kTextBufferSize - used_, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= kTextBufferSize - used_) {
      fits_ = false;
      buffer_[used_] = '\0';
      return false;
    }
    used_ += static_cast<size_t>(written);
    return true;
  }

  // One entry line; false for a style no line exists for.
  bool appendEntry(const PartitionInformationEx& entry) {
    // The results of `append` are not checked here. A failed append leaves `fits_` false, and
    // callers test `fits()` once at the end.
    append("%d %" PRId64 " %" PRId64 " %d ", asSigned(entry.PartitionStyle), entry.StartingOffset,
           entry.PartitionLength, asSigned(entry.PartitionNumber));
    switch (entry.PartitionStyle) {
      case platform::kPartitionStyleMbr:
        append("%u %u %d\n", static_cast<unsigned>(entry.Mbr.PartitionType),
               static_cast<unsigned>(entry.Mbr.BootIndicator), asSigned(entry.Mbr.HiddenSectors));
        return true;
      case platform::kPartitionStyleGpt:
      case platform::kPartitionStyleRaw:
        append("\n");
        return true;
      // The leading fields are already in the buffer by this point. Callers return null on false,
      // so that partial line is never handed out.
      default:
        return false;
    }
  }

  bool fits() const { return fits_; }

 private:
  char* buffer_;
  size_t used_ = 0;
  bool fits_ = true;
};

MetaStorage::MetaStorage(const platform::Volumes& volumes) : volumes_(volumes) {}

MetaStorage::~MetaStorage() { closeSearch(); }

// The text has a header line, "style count", plus the signature for MBR. After it comes one
// `appendEntry` line per partition. For a GPT disk with one partition starting at sector 2048, the
// result is "1 1 \n1 1048576 512 1 \n".
const char* MetaStorage::PartitionTable(const char* path) {
  std::unique_ptr<DiskDevice> device = DiskDevice::open(path);
  if (!device) {
    report("PartitionTable: drive open for %s failed err %d.\n", shown(path), asSigned(platform::lastError()));
    return nullptr;
  }
  std::unique_ptr<unsigned char[]> answer(new (std::nothrow) unsigned char[kLayoutBufferSize]);
  // Setting the error first means the report below prints the out-of-memory code, not a code left
  // over from an earlier call.
  if (!answer) platform::setLastError(platform::kErrorNotEnoughMemory);
  if (!answer || !device->getDriveLayout(answer.get(), kLayoutBufferSize)) {
    report("PartitionTable: get partition data for %s failed err %d.\n", shown(path),
           asSigned(platform::lastError()));
    return nullptr;
  }
  const auto* layout = reinterpret_cast<const DriveLayoutInformationEx*>(answer.get());
  // The count comes from the device. It is checked before any entry is read.
  if (layout->PartitionCount > kMaxLayoutEntries) {
    report("PartitionTable: get partition data for %s failed err %d.\n", shown(path),
           asSigned(platform::kErrorInsufficientBuffer));
    return nullptr;
  }
  TextWriter text(textBuffer_);
  text.append("%d %d ", asSigned(layout->PartitionStyle), asSigned(layout->PartitionCount));
  switch (layout->PartitionStyle) {
    case platform::kPartitionStyleMbr:
      text.append("%u\n", layout->Mbr.Signature);
      break;
    case platform::kPartitionStyleGpt:
    case platform::kPartitionStyleRaw:
      text.append("\n");
      break;
    default:
      report("PartitionTable: invalid partition style %d\n", asSigned(layout->PartitionStyle));
      return nullptr;
  }
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    if (!text.appendEntry(layout->PartitionEntry[i])) {
      report("PartitionTable: invalid partition style %d\n", asSigned(layout->PartitionEntry[i].PartitionStyle));
      return nullptr;
    }
  }
  // One check covers every append: once an append fails, all later ones are skipped.
  if (!text.fits()) {
    report("PartitionTable: partition data for %s does not fit the text.\n", shown(path));
    return nullptr;
  }
  return textBuffer_;
}

// Produces the same entry line that `PartitionTable` writes per partition, with no header line.
const char* MetaStorage::PartitionEntry(const char* path) {
  std::unique_ptr<DiskDevice> device = DiskDevice::open(path);
  if (!device) {
    report("PartitionEntry: drive open for %s failed err %d.\n", shown(path), asSigned(platform::lastError()));
    return nullptr;
  }
  PartitionInformationEx entry{};
  if (!device->getPartitionInfo(&entry)) {
    report("PartitionEntry: get partition data for %s failed err %d.\n", shown(path),
           asSigned(platform::lastError()));
    return nullptr;
  }
  TextWriter text(textBuffer_);
  if (!text.appendEntry(entry)) {
    report("PartitionEntry: invalid partition style %d\n", asSigned(entry.PartitionStyle));
    return nullptr;
  }
  if (!text.fits()) {
    report("PartitionEntry: partition data for %s does not fit the text.\n", shown(path));
    return nullptr;
  }
  return textBuffer_;
}

// The text is "device partition" with no newline. It is the only query that checks `append`
// directly, since it makes a single append.
const char* MetaStorage::DeviceNumber(const char* path) {
  std::unique_ptr<DiskDevice> device = DiskDevice::open(path);
  if (!device) {
    report("DeviceNumber: drive open for %s failed err %d.\n", shown(path), asSigned(platform::lastError()));
    return nullptr;
  }
  StorageDeviceNumber number{};
  if (!device->getDeviceNumber(&number)) {
    report("DeviceNumber: get partition data for %s failed err %d.\n", shown(path),
           asSigned(platform::lastError()));
    return nullptr;
  }
  TextWriter text(textBuffer_);
  if (!text.append("%d %d", asSigned(number.DeviceNumber), asSigned(number.PartitionNumber))) {
    report("DeviceNumber: partition data for %s does not fit the text.\n", shown(path));
    return nullptr;
  }
  return textBuffer_;
}

// Closing the earlier search first makes each `FirstVolume` call a restart from the first volume.
const char16_t* MetaStorage::FirstVolume() {
  closeSearch();
  searchHandle_ = volumes_.findFirstVolume(volumeName_, kVolumeNameUnits);
  if (!searchHandle_) return nullptr;
  return checkVolume("FirstVolume");
}

// Before any `FirstVolume`, or after the walk has ended, `searchHandle_` is null. In that case
// `fetchNextVolume` fails and this returns null.
const char16_t* MetaStorage::NextVolume() {
  if (!fetchNextVolume()) return nullptr;
  return checkVolume("NextVolume");
}

// Moves to the next volume; at the end or on failure the search is closed.
bool MetaStorage::fetchNextVolume() {
  if (searchHandle_ && searchHandle_->findNextVolume(volumeName_, kVolumeNameUnits)) return true;
  closeSearch();
  return false;
}

// Loops until a fixed volume takes its mount paths or the search runs out. `caller` names the
// public call in the skip message.
const char16_t* MetaStorage::checkVolume(const char* caller) {
  for (;;) {
    if (volumes_.getDriveType(volumeName_) == platform::kDriveFixed) {
      if (appendMountPaths()) return volumeName_;
      // One volume whose mount paths can't be given must not end the enumeration.
      report("%s: mount paths of %s failed err %d, volume skipped.\n", caller,
             platform::utf8FromUtf16(volumeName_).c_str(), asSigned(platform::lastError()));
    }
    // On failure this closes the search, so the walk ends and later `NextVolume` calls keep
    // returning null.
    if (!fetchNextVolume()) return nullptr;
  }
}

// Appends "|" and each mount path to volumeName_, or leaves it as it was and fails. A path
// holding "|" is left out: it would read as two paths in the text.
bool MetaStorage::appendMountPaths() {
  // The platform fills `list` with NUL-terminated paths, and an empty string ends the list.
  std::unique_ptr<char16_t[]> list(new (std::nothrow) char16_t[kPathListUnits]);
  uint32_t returned = 0;
  if (!list) {
    platform::setLastError(platform::kErrorNotEnoughMemory);
    return false;
  }
  if (!volumes_.getVolumePathNames(volumeName_, list.get(), kPathListUnits, &returned)) return false;
  std::vector<std::u16string_view> shownPaths;
  // The `at` bound stops the walk even when the list has no final empty string.
  for (size_t at = 0; at < kPathListUnits && list[at] != u'\0';) {
    std::u16string_view path(list.get() + at, unitsIn(list.get() + at, kPathListUnits - at));
    if (path.find(u'|') == std::u16string_view::npos) shownPaths.push_back(path);
    // The extra 1 steps over the path's NUL to the start of the next path.
    at += path.size() + 1;
  }
  size_t end = unitsIn(volumeName_, kVolumeNameUnits);
  size_t needed = end;
  for (std::u16string_view path : shownPaths) needed += 1 + path.size();
  // `needed` counts the name, each "|" and each path, and the 1 adds the final NUL. For example,
  // "/dev/sda1" is 9 units, plus "|" and a 2037-unit path, giving 2047 units. With the NUL that is
  // 2048, which fits. A 2038-unit path would make 2049 and fail.
  if (needed + 1 > kVolumeNameUnits) {
    platform::setLastError(platform::kErrorFilenameExcedRange);
    return false;
  }
  // Nothing is written until the size check has passed. A failure therefore leaves the bare name
  // in `volumeName_`, which is what `checkVolume`'s report prints.
  for (std::u16string_view path : shownPaths) {
    volumeName_[end++] = u'|';
    std::copy(path.begin(), path.end(), volumeName_ + end);
    end += path.size();
  }
  volumeName_[end] = u'\0';
  return true;
}

// Resetting the handle ends the open search. The destructor calls this too, so a search never
// outlives the object.
void MetaStorage::closeSearch() { searchHandle_.reset(); }

}  // namespace diskmeta
