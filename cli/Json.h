// Machine output (--json): one document on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velkaro_cli {

// The document as text. Names that are not UTF-8 have their bad bytes
// replaced; C1 controls, DEL and the bidirectional overrides are written as
// \u escapes, so that the document is as safe on a terminal as other output.
std::string JsonText(const nlohmann::ordered_json& document);
// Writes the document and a line end to standard output.
void PrintJson(const nlohmann::ordered_json& document);

}  // namespace velkaro_cli
