#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::agent {

/// The settings line of a PRINT command: nine tokens cut at every single space (two spaces
/// give an empty token; tokens after the ninth are ignored). Positions 1, 2, 4, 5, 6, 7 and 8
/// are key=value tokens whose keys are never examined; the value is the text after the first
/// "=" up to any second "=". Positions 3 and 9 are switches.
struct PrintParam {
  /// Position 1, with every double quote removed.
  std::string printerName;
  /// Position 4, the leading integer of the value (0 when it has none).
  int copies = 0;
  /// Position 6: copies are collated unless the value is "0" or "false" (in any case).
  bool collate = true;
  /// Position 7: 1 is the printer's first tray; a negative number selects none.
  int trayNumber = -1;
  /// Position 8: 1 one-sided, 2 two-sided on the long edge, 3 on the short edge.
  int duplexMode = 0;
  /// Position 9 is "/delete_file_after": the saved document goes once the job is queued.
  bool deleteFileAfter = false;

  /// The settings of the line, or nullopt with a message for a person in `problem` when the
  /// line cannot be read (fewer than nine tokens, a key=value position without "=").
  static std::optional<PrintParam> parse(std::string_view line, std::string* problem);
};

/// The value of the leading decimal integer of the text, with an optional sign after optional
/// leading white space; 0 when there is none, and the nearest limit when it does not fit.
int leadingInteger(std::string_view text);

}  // namespace tamsel::agent
