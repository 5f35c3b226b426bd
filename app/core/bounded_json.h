#pragma once

#include <cstddef>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mossgate {

// The deepest nesting of arrays and objects accepted from outside or stored
// JSON. Every format of this program needs fewer than ten levels; the bound
// leaves room for ignored extras while keeping the reader's and the writer's
// work per value small and their stacks shallow.
inline constexpr int maxJsonDepth = 128;

// JSON text nested deeper than the bound. A format error like a syntax error.
class JsonTooDeepError : public std::runtime_error
{
public:
    explicit JsonTooDeepError(int maxDepth);
};

// Whether the arrays and objects of the JSON text in [begin, end) nest at
// most `maxDepth` levels. A linear scan that needs no stack; brackets inside
// strings do not count. Text that is not JSON may still pass: the parser
// judges its syntax.
bool jsonDepthWithin(const char *begin, const char *end, int maxDepth = maxJsonDepth);

// Parses JSON text from outside or from storage into `Json` (nlohmann::json
// or nlohmann::ordered_json). Throws JsonTooDeepError when it nests deeper
// than `maxDepth`, and the parser's parse_error for text that is not JSON
// (invalid UTF-8 included).
template <typename Json = nlohmann::json>
Json parseBoundedJson(const char *begin, const char *end, int maxDepth = maxJsonDepth)
{
    if (!jsonDepthWithin(begin, end, maxDepth))
        throw JsonTooDeepError(maxDepth);
    return Json::parse(begin, end);
}

// As parseBoundedJson, but yields a discarded value (is_discarded()) instead
// of throwing, for stored data where bad text simply means "nothing".
template <typename Json = nlohmann::json>
Json tryParseBoundedJson(const char *begin, const char *end, int maxDepth = maxJsonDepth)
{
    if (!jsonDepthWithin(begin, end, maxDepth))
        return Json(Json::value_t::discarded);
    return Json::parse(begin, end, nullptr, /*allow_exceptions=*/false);
}

} // namespace mossgate
