// Where the compilers the build takes and Debian's libstdc++ 12 disagree. The build
// includes this header first in every C++ source, before any standard header.
#pragma once

// Clang 18 and later report libstdc++ 12's own call of the deprecated
// std::get_temporary_buffer (inside std::stable_sort and std::stable_partition) at the
// library's line, as if our code had made it; -Werror turns that into a failed build.
// libstdc++ 13 silences the call in its header. Here that header is read once with the
// warning off, so only the library's own code is exempt: a deprecated call of ours is
// still reported.
#if defined(__clang__) && __clang_major__ >= 18
#include <version>
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
#endif
