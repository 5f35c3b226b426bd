// Cleaning of a name from an executable's version resource into one folder
// name. Free of Qt so that the Windows folder lookup builds without it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace mossgate {

// Unicode white space (the White_Space property), for UTF-16 code units.
constexpr bool isWhiteSpaceCodeUnit(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters Windows forbids in file names become "_"; then trailing
// white space and after it a trailing run of "." are removed (so "Radio ."
// keeps its space); at most 255 code units are kept. None when nothing is
// left. `Char` is a UTF-16 code unit type (char16_t, or wchar_t on Windows).
template <typename Char>
std::optional<std::basic_string<Char>> cleanVersionNameUtf16(std::basic_string_view<Char> name)
{
    static_assert(sizeof(Char) == 2, "UTF-16 code units");
    constexpr std::basic_string_view<Char> forbidden = [] {
        if constexpr (std::is_same_v<Char, char16_t>)
            return std::basic_string_view<Char>(u"<>:\"/\\|?*");
        else
            return std::basic_string_view<Char>(L"<>:\"/\\|?*");
    }();
    std::basic_string<Char> cleaned(name);
    for (Char &c : cleaned) {
        if (forbidden.find(c) != std::basic_string_view<Char>::npos)
            c = Char('_');
    }
    std::size_t end = cleaned.size();
    while (end > 0 && isWhiteSpaceCodeUnit(static_cast<char32_t>(cleaned[end - 1])))
        --end;
    while (end > 0 && cleaned[end - 1] == Char('.'))
        --end;
    cleaned.resize(end < 255 ? end : 255);
    if (cleaned.empty())
        return std::nullopt;
    return cleaned;
}

} // namespace mossgate
