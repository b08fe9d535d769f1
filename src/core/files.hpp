// Whole-file reads of small files (configuration, manifests).
#pragma once

#include <optional>
#include <string>

namespace storefront {

// The whole content of a regular file, or nothing when it cannot be read for any
// reason (missing, a directory or FIFO, no access).
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace storefront
