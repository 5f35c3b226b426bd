#include "catalog/manifest_scan.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/bounded_json.h"

namespace mossgate {

void ManifestTracks::add(RadioTrack track)
{
    (isMossgateRadio(track.title) ? m_stations : m_others).append(std::move(track));
}

void ManifestTracks::clear()
{
    m_stations.clear();
    m_others.clear();
}

QString ManifestTracks::artist(std::string_view utf8)
{
    if (const auto it = m_artists.find(utf8); it != m_artists.end())
        return it->second;
    QString artist = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (m_artists.size() < maxSharedArtists)
        m_artists.emplace(std::string(utf8), artist);
    return artist;
}

RadioCatalog ManifestTracks::catalog(bool levelling)
{
    if (!levelling) {
        for (QList<RadioTrack> *group : {&m_stations, &m_others}) {
            for (RadioTrack &track : *group) {
                track.loudnessLufs.reset();
                track.truePeakDbtp.reset();
            }
        }
    }
    // Exactly as long as the catalog: the lists grew by doubling while they
    // were read, and the catalog is kept for the life of the process.
    QList<RadioTrack> tracks;
    if (m_stations.isEmpty()) {
        tracks = std::exchange(m_others, {});
    } else {
        tracks = std::exchange(m_stations, {});
        tracks.reserve(tracks.size() + m_others.size());
        tracks.append(std::exchange(m_others, {}));
    }
    tracks.squeeze();
    return RadioCatalog(std::move(tracks), levelling);
}

namespace {

// Thrown to give the text to the careful reader.
struct Unsure {
};

// What a value was, as far as a track cares.
enum class Kind { Null, True, False, Number, String, Other };

// The bytes that end a run of plain characters in a string: the closing
// quote, the escape and the control characters, which JSON does not allow
// unescaped.
constexpr std::array<bool, 256> stringStops = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c)
        stops[std::size_t(c)] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// A string's text as it stands between its quotes; `escaped` when it holds
// escapes (then it must be decoded to be read).
struct RawString {
    std::string_view text;
    bool escaped = false;
};

class Scanner
{
public:
    Scanner(const char *begin, const char *end) : m_p(begin), m_end(end) {}

    RadioCatalog read()
    {
        skipWhitespace();
        if (peek() != '{')
            throw Unsure{};
        open();
        bool tracksIsArray = false;
        bool levelling = true;
        members('}', [&](std::string_view key) {
            if (key == "tracks") {
                // A later "tracks" replaces an earlier one.
                m_tracks.clear();
                tracksIsArray = peek() == '[';
                if (tracksIsArray)
                    trackList();
                else
                    skipValue();
            } else if (key == "levelling") {
                // Turned off only by exactly false.
                levelling = skipValue() != Kind::False;
            } else {
                skipValue();
            }
        });
        skipWhitespace();
        if (m_p != m_end || !tracksIsArray)
            throw Unsure{};
        return m_tracks.catalog(levelling);
    }

private:
    // One key's last value in the entry being read.
    struct Field {
        bool present = false;
        Kind kind = Kind::Null;
        RawString text;
    };

    char peek() const
    {
        if (m_p == m_end)
            throw Unsure{};
        return *m_p;
    }

    void skipWhitespace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    void expect(char c)
    {
        skipWhitespace();
        if (peek() != c)
            throw Unsure{};
        ++m_p;
    }

    // Enters the array or object at m_p.
    void open()
    {
        if (++m_depth > maxJsonDepth)
            throw Unsure{};
        ++m_p;
    }

    // The members of the object just opened, up to its end: `member` is
    // called with each key and reads the value, which starts at m_p.
    template <typename Member>
    void members(char close, Member member)
    {
        skipWhitespace();
        if (peek() == close) {
            ++m_p;
            --m_depth;
            return;
        }
        for (;;) {
            skipWhitespace();
            if (peek() != '"')
                throw Unsure{};
            const RawString raw = string();
            std::string_view key = raw.text;
            if (raw.escaped) {
                decode(raw.text, m_key);
                key = m_key;
            }
            expect(':');
            skipWhitespace();
            member(key);
            skipWhitespace();
            const char next = peek();
            ++m_p;
            if (next == close)
                break;
            if (next != ',')
                throw Unsure{};
        }
        --m_depth;
    }

    // The elements of the array just opened, up to its end: `element` reads
    // each, which starts at m_p.
    template <typename Element>
    void elements(Element element)
    {
        skipWhitespace();
        if (peek() == ']') {
            ++m_p;
            --m_depth;
            return;
        }
        for (;;) {
            skipWhitespace();
            element();
            skipWhitespace();
            const char next = peek();
            ++m_p;
            if (next == ']')
                break;
            if (next != ',')
                throw Unsure{};
        }
        --m_depth;
    }

    // Reads the value at m_p without keeping it.
    Kind skipValue()
    {
        switch (peek()) {
        case '{':
            open();
            members('}', [&](std::string_view) { skipValue(); });
            return Kind::Other;
        case '[':
            open();
            elements([&] { skipValue(); });
            return Kind::Other;
        case '"':
            string();
            return Kind::String;
        case 't':
            literal("true");
            return Kind::True;
        case 'f':
            literal("false");
            return Kind::False;
        case 'n':
            literal("null");
            return Kind::Null;
        default:
            number();
            return Kind::Number;
        }
    }

    void literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            throw Unsure{};
        m_p += word.size();
    }

    // The string whose opening quote is at m_p, its escapes checked as the
    // careful reader checks them.
    RawString string()
    {
        ++m_p;
        const char *start = m_p;
        bool escaped = false;
        for (;;) {
            while (m_p != m_end && !stringStops[static_cast<unsigned char>(*m_p)])
                ++m_p;
            if (m_p == m_end || *m_p != '\\') {
                if (peek() != '"')
                    throw Unsure{}; // a control character
                const std::string_view text(start, std::size_t(m_p - start));
                ++m_p;
                return {text, escaped};
            }
            escaped = true;
            ++m_p;
            switch (peek()) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++m_p;
                break;
            case 'u': {
                const char32_t unit = hexUnit(m_p + 1);
                m_p += 5;
                // A surrogate only as a high one followed by a low one.
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    throw Unsure{};
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                        throw Unsure{};
                    const char32_t low = hexUnit(m_p + 2);
                    if (low < 0xDC00 || low > 0xDFFF)
                        throw Unsure{};
                    m_p += 6;
                }
                break;
            }
            default:
                throw Unsure{};
            }
        }
    }

    // The four hexadecimal digits at `at`.
    char32_t hexUnit(const char *at) const
    {
        if (m_end - at < 4)
            throw Unsure{};
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at[i]);
            if (digit < 0)
                throw Unsure{};
            unit = unit * 16 + char32_t(digit);
        }
        return unit;
    }

    // The text of a string with escapes (already checked), as UTF-8.
    static void decode(std::string_view raw, std::string &out)
    {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            const char escape = raw[++i];
            switch (escape) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const auto unitAt = [&](std::size_t at) {
                    char32_t unit = 0;
                    for (std::size_t k = at; k < at + 4; ++k)
                        unit = unit * 16 + char32_t(hexValue(raw[k]));
                    return unit;
                };
                char32_t codePoint = unitAt(i + 1);
                i += 4;
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (unitAt(i + 3) - 0xDC00);
                    i += 6;
                }
                appendUtf8(out, codePoint);
                break;
            }
            default: // " \ /
                out += escape;
                break;
            }
        }
    }

    // The number at m_p, and its value when asked for. Gives up on one that
    // might not fit a double (the careful reader refuses those).
    void number(std::optional<double> *value = nullptr)
    {
        const char *start = m_p;
        if (peek() == '-')
            ++m_p;
        qsizetype integerDigits = 0;
        if (peek() == '0') {
            ++m_p;
            integerDigits = 1;
        } else {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
            integerDigits = m_p - start - (*start == '-' ? 1 : 0);
            if (integerDigits == 0)
                throw Unsure{};
        }
        bool integer = true;
        if (m_p != m_end && *m_p == '.') {
            integer = false;
            ++m_p;
            if (!isDigit(peek()))
                throw Unsure{};
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        qint64 exponent = 0;
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integer = false;
            ++m_p;
            bool negative = false;
            if (peek() == '+' || peek() == '-') {
                negative = *m_p == '-';
                ++m_p;
            }
            if (!isDigit(peek()))
                throw Unsure{};
            while (m_p != m_end && isDigit(*m_p)) {
                if (exponent < 100000)
                    exponent = exponent * 10 + (*m_p - '0');
                ++m_p;
            }
            if (negative)
                exponent = -exponent;
        }
        // Below 10^300 in magnitude, far from the largest double.
        if (integerDigits + exponent > 300)
            throw Unsure{};
        if (!value)
            return;
        double parsed = 0;
        const auto [end, error] = std::from_chars(start, m_p, parsed);
        if (error != std::errc() || end != m_p)
            throw Unsure{}; // too close to zero, for one
        // The careful reader takes "-0" as the integer 0.
        if (integer && parsed == 0)
            parsed = 0;
        *value = parsed;
    }

    void trackList()
    {
        open();
        elements([&] {
            if (peek() == '{')
                entry();
            else
                skipValue();
        });
    }

    // One track entry; the last of duplicate keys counts.
    void entry()
    {
        open();
        Field id, title, objectKey, artist;
        std::optional<double> loudness, truePeak;
        const auto field = [&](Field &into) {
            into.present = true;
            if (peek() == '"') {
                into.kind = Kind::String;
                into.text = string();
            } else {
                into.kind = skipValue();
            }
        };
        const auto figure = [&](std::optional<double> &into) {
            const char c = peek();
            into.reset();
            if (c == '-' || isDigit(c))
                number(&into);
            else
                skipValue();
        };
        members('}', [&](std::string_view key) {
            if (key == "id")
                field(id);
            else if (key == "title")
                field(title);
            else if (key == "objectKey")
                field(objectKey);
            else if (key == "artist")
                field(artist);
            else if (key == "loudnessLufs")
                figure(loudness);
            else if (key == "truePeakDbtp")
                figure(truePeak);
            else
                skipValue();
        });

        RadioTrack track;
        track.id = requiredText(id);
        track.title = requiredText(title);
        track.objectKey = requiredText(objectKey);
        if (!artist.present || artist.kind == Kind::Null)
            track.artist = QStringLiteral("Mossgate Radio");
        else if (artist.kind == Kind::String)
            track.artist = m_tracks.artist(utf8Of(artist.text));
        else
            throw Unsure{};
        track.loudnessLufs = loudness;
        track.truePeakDbtp = truePeak;
        m_tracks.add(std::move(track));
    }

    // A bad entry is the careful reader's to report.
    QString requiredText(const Field &field)
    {
        if (!field.present || field.kind != Kind::String)
            throw Unsure{};
        const std::string_view text = utf8Of(field.text);
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    std::string_view utf8Of(const RawString &raw)
    {
        if (!raw.escaped)
            return raw.text;
        decode(raw.text, m_decoded);
        return m_decoded;
    }

    const char *m_p;
    const char *const m_end;
    int m_depth = 0;
    ManifestTracks m_tracks;
    std::string m_key;
    std::string m_decoded;
};

} // namespace

std::optional<RadioCatalog> scanManifest(const char *begin, const char *end)
{
    try {
        return Scanner(begin, end).read();
    } catch (const Unsure &) {
        return std::nullopt;
    }
}

} // namespace mossgate
