// FreeFormObject: a JSON object kept whole, for the fields whose keys and
// values a package file leaves free (cookies, environment variables). A JSON
// null is held as an empty value; a repeated key keeps its last value. A
// plain value.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "json/reader.h"

namespace pelk::packages {

using FreeFormObject = std::map<std::string, std::optional<json::Value>>;

}  // namespace pelk::packages
