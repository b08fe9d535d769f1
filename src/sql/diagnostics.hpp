// The SQL layer's own diagnostics: plain text lines (failed statements, statements
// slower than 200 ms, failed openings), each line whole, never a password. Lines go
// through the log writer (log/writer.hpp) when one runs.
#pragma once

#include <chrono>
#include <string_view>

namespace storefront::sql {

// Where diagnostics go: standard output by default; a negative descriptor silences them.
void SetDiagnosticsFD(int fd);

// Statements that take longer than this are reported.
inline constexpr std::chrono::milliseconds kSlowStatement{200};

// Writes one line ("sql: ..." with a time stamp in front and a line feed added).
void Diagnose(std::string_view text);

}  // namespace storefront::sql
