// The records of the fault-injection layer's shadow directory, written by the layer in the process
// under test and read by RestoreDurable in its parent:
//   SHADOW/root            the device and inode of the watched root, "DEV_INO\n"
//   SHADOW/data/DEV_INO    the last synced content of a regular file
//   SHADOW/dirs/DEV_INO    the last synced entries of a directory, one ListingLine each
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvora_test::faultfs {

inline std::string InodeKey(dev_t device, ino_t inode)
{
    return std::to_string(static_cast<unsigned long long>(device)) + "_" +
           std::to_string(static_cast<unsigned long long>(inode));
}
inline std::string DataRecord(dev_t device, ino_t inode) { return "data/" + InodeKey(device, inode); }
inline std::string DirRecord(dev_t device, ino_t inode) { return "dirs/" + InodeKey(device, inode); }

// "d KEY NAME\n" for a directory, "f KEY NAME\n" for a regular file (names hold no newline).
inline std::string ListingLine(bool directory, dev_t device, ino_t inode, const std::string& name)
{
    return std::string(directory ? "d " : "f ") + InodeKey(device, inode) + " " + name + "\n";
}

}  // namespace kelvora_test::faultfs
