#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamsel::platform {

/// What the printing system tells about one printer.
struct PrinterDescription {
  /// The name by which the printing system knows the printer and takes jobs for it.
  std::string name;
  /// True when the printer can print in colour.
  bool color = false;
  /// The printer's input slots (trays), in the order its description lists them. These are the
  /// exact strings a job names in PrintJobSettings::inputSlot.
  std::vector<std::string> inputSlots;
  /// The document formats (MIME types) the printer accepts.
  std::vector<std::string> mimeTypes;
};

/// How both sides of the sheet are used.
enum class Duplex { OneSided, TwoSidedLongEdge, TwoSidedShortEdge };

/// The settings of one job. They belong to that job alone: nothing carries over to the next.
/// An unset optional leaves the printer's default.
struct PrintJobSettings {
  std::optional<int> copies;
  bool collate = false;
  /// First and last page to print, counting from 1.
  int firstPage = 1;
  int lastPage = 1;
  std::optional<Duplex> duplex;
  /// One of the printer's PrinterDescription::inputSlots.
  std::optional<std::string> inputSlot;
  std::string jobName;
  /// The MIME type of the document file.
  std::string documentFormat;
};

/// The outcome of handing a job to the printing system.
struct PrintStatus {
  /// 0 when the job was queued, else the printing system's status code.
  int code = 0;
  /// The printing system's explanation of a failure; empty on success.
  std::string message;

  bool ok() const { return code == 0; }
};

/// The computer's printing system: its printers and a way to print a file on one of them.
/// Implementations are safe to call from several threads at once.
class PrintSystem {
 public:
  virtual ~PrintSystem() = default;

  /// The names of the printers available to this user, in the printing system's order.
  virtual std::vector<std::string> printerNames() = 0;
  /// The printer of that name, or nullopt when the name opens no printer.
  virtual std::optional<PrinterDescription> printer(const std::string& name) = 0;
  /// Queues the file as one job on the named printer with the given settings.
  virtual PrintStatus printFile(const std::string& printerName, const std::string& path,
                                const PrintJobSettings& settings) = 0;
};

}  // namespace tamsel::platform
