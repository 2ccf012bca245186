/*
 * Builds a PrintJobRecord for a finished PRINT. The settings line is parsed again only for its
 * printer and copies, with any parse message dropped, and the reply text gives the outcome.
 */
#include "agent/print_activity.hpp"

#include "agent/print_param.hpp"
#include "http/responses/data_response.hpp"

namespace tamsel::agent {

PrintJobRecord printJobRecord(const std::string& site, const std::optional<std::string>& printParam,
                              const http::Response* reply) {
  std::string ignored;
  const std::optional<PrintParam> param = PrintParam::parse(printParam.value_or(""), &ignored);
  std::string outcome = "no reply";
  // Only a DataResponse carries text, so a null or other reply leaves "no reply"; a reply of
  // "PRINT:OK" becomes "OK".
  if (const auto* text = dynamic_cast<const http::DataResponse*>(reply)) {
    constexpr std::string_view kPrefix = "PRINT:";
    outcome = text->data().starts_with(kPrefix) ? text->data().substr(kPrefix.size())
                                                : text->data();
  }
  return {std::chrono::system_clock::now(), site, param ? param->printerName : "",
          param ? param->copies : 0, std::move(outcome)};
}

}  // namespace tamsel::agent
