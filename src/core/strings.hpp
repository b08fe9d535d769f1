// Former home of the text helpers, kept so that existing includes still build; new code
// includes core/text.hpp.
#pragma once

#include "core/text.hpp"
