/*
 * Defines the depth error and the bracket scan that parseBoundedJson runs before handing text to
 * the parser, so nesting too deep is refused without recursion.
 */
#include "core/bounded_json.h"

#include <string>

namespace mossgate {

JsonTooDeepError::JsonTooDeepError(int maxDepth)
    : std::runtime_error("The JSON text is nested deeper than " + std::to_string(maxDepth) + " levels.")
{
}

bool jsonDepthWithin(const char *begin, const char *end, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (const char *p = begin; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                // The escaped character cannot end the string.
                if (++p == end)
                    break;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        // For `[{"k":"[["}]` with maxDepth 2, '[' makes 1 and '{' makes 2, and the quoted brackets
        // are skipped, so the text passes; one more opener would return false at once.
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to reject.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace mossgate
