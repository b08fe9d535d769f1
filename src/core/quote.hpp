// Text quoted for messages and log lines, as a "%q" format does: whatever the input
// holds, the result is one printable line that cannot pass for other log text.
#pragma once

#include <string>
#include <string_view>

namespace storefront {

// `s` in double quotes. Quotes and backslashes are escaped; \a \b \f \n \r \t \v keep
// their short forms, other control bytes and bytes of invalid UTF-8 become \xNN, and
// code points that print as nothing or move the text (C1 controls, the other spaces,
// separators, format characters) become \uNNNN. Other UTF-8 is kept as it is.
std::string Quote(std::string_view s);

}  // namespace storefront
