// MetaStorage: the disk and volume metadata object behind the _voluscan module.
//
// The three device queries answer a disk's partition layout, one partition's entry and a
// device's number as text in textBuffer_; the volume calls walk the fixed volumes, each as
// its name followed by "|" and each mount path, in volumeName_. A failing query prints its
// message on standard output and answers null; a volume call answers null at the end of the
// volumes and on failure, and the search is then closed.
//
// One caller at a time: the module calls it with the interpreter lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/volumes.h"

namespace diskmeta {

class MetaStorage {
 public:
  static constexpr size_t kVolumeNameUnits = 2048;
  static constexpr size_t kTextBufferSize = 1024;
  static constexpr uint32_t kLayoutBufferSize = 16384;
  static constexpr uint32_t kPathListUnits = 4096;

  // Enumerates the volumes of `volumes`, the machine's unless a test gives others; they
  // must outlive the object.
  explicit MetaStorage(const platform::Volumes& volumes = platform::Volumes::machine());
  ~MetaStorage();
  MetaStorage(const MetaStorage&) = delete;
  MetaStorage& operator=(const MetaStorage&) = delete;

  // Each returns textBuffer_, or null after printing why. A null path opens nothing.
  const char* PartitionTable(const char* path);
  const char* PartitionEntry(const char* path);
  const char* DeviceNumber(const char* path);

  // Each returns volumeName_ (NUL-terminated), or null when there is no further fixed volume.
  const char16_t* FirstVolume();
  const char16_t* NextVolume();

 private:
  class TextWriter;

  const char16_t* checkVolume(const char* caller);
  bool fetchNextVolume();
  bool appendMountPaths();
  void closeSearch();

  const platform::Volumes& volumes_;
  std::unique_ptr<platform::VolumeSearch> searchHandle_;  // null: no search open
  char16_t volumeName_[kVolumeNameUnits];
  char textBuffer_[kTextBufferSize];
};

}  // namespace diskmeta
