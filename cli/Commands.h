// The commands of `velkaro`. Each checks its local arguments, opens the
// device, does its work and throws Failure or Interrupted when it cannot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Device.h"

namespace velkaro_cli {

void Info(Device& device);

enum class ListFilter { All, FilesOnly, DirectoriesOnly };
void List(Device& device, const std::string& dir, ListFilter filter);

// Prints the type and size; throws Failure for a missing path.
void Stat(Device& device, const std::string& path);

void MakeDirectory(Device& device, const std::string& path);
void Remove(Device& device, const std::string& path);

struct TransferOptions {
    bool recursive = false;
    bool progress = false;  // draw the progress line
};

void Pull(Device& device, const std::string& devicePath, const std::string& localDir, const TransferOptions& options);
void Push(Device& device, const std::string& localPath, const std::string& deviceDir, const TransferOptions& options);

void Cat(Device& device, const std::string& devicePath, std::uint64_t offset, std::optional<std::uint64_t> length);

}  // namespace velkaro_cli
