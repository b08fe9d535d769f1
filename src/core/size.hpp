// Byte sizes as settings write them: "1048576", "64k", "1m", "1MiB", "2g" (binary
// multiples, any letter case).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace storefront {

// nullopt for anything else or a value that does not fit.
std::optional<std::size_t> ParseByteSize(std::string_view s);

}  // namespace storefront
