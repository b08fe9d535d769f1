// Durations as settings write them: "60" (seconds), "60s", "500ms", "2m".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace storefront {

// nullopt for anything else, a negative value, or more than a year.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view s);

}  // namespace storefront
