// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/StringsFile.h"
#include "i18n/Utf8.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

#include <vector>

namespace zin {

namespace {

// Turns the bytes of a strings file into a table in two passes: decode() makes code points of the
// bytes, then Parser walks them once from front to back and fills the table. The reader's only
// changing state is its position, which each step leaves just past what it consumed; parse() skips
// white space and comments between tokens. Text goes back to UTF-8 as each string is read. An
// error in either pass gives none for the whole file, so a partly filled table never gets out.
constexpr char32_t replacement = 0xFFFD;

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The file's text as code points: UTF-16 when it starts with a UTF-16 byte-order mark,
// otherwise UTF-8 (an initial UTF-8 mark skipped). None when the bytes do not decode.
std::optional<std::vector<char32_t>> decode(QByteArrayView bytes) {
    auto encoding = QStringConverter::Utf8;
    const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        if (static_cast<std::size_t>(bytes.size()) < mark.size()) {
            return false;
        }
        std::size_t i = 0;
        for (unsigned char b : mark) {
            if (static_cast<unsigned char>(bytes[static_cast<qsizetype>(i++)]) != b) {
                return false;
            }
        }
        return true;
    };
    // The mark is cut off here, so the reader gets no mark as its first character. Bytes without a
    // mark are taken as UTF-8.
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        bytes = bytes.sliced(3);
    } else if (startsWith({0xFF, 0xFE})) {
        encoding = QStringConverter::Utf16LE;
        bytes = bytes.sliced(2);
    } else if (startsWith({0xFE, 0xFF})) {
        encoding = QStringConverter::Utf16BE;
        bytes = bytes.sliced(2);
    }
    // Stateless because the whole file comes in one call: a sequence cut short at the end then
    // counts as an error instead of being kept for a next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // toUcs4() joins UTF-16 surrogate pairs, so one element is one code point and the reader can
    // step by single positions.
    std::vector<char32_t> out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        out.push_back(c);
    }
    return out;
}

bool isUnquotedChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// The digit's value, or -1 for anything else. The 0 that peek() gives at the end also yields -1,
// which stops a digit loop there.
int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// A recursive-descent reader over the decoded text; every method returns false (or none)
// on the first syntax error, and the caller then gives up on the whole file.
class Parser {
public:
    // Keeps a reference, so the text must outlive the parser.
    explicit Parser(const std::vector<char32_t>& text)
        : m_text(text) {}

    // Reads entries until the end or, in a braced file, the closing brace. Empty input, or one of
    // only comments, gives an empty table rather than none.
    std::optional<StringsTable> parse() {
        StringsTable table;
        if (!skipSpace()) {
            return std::nullopt;
        }
        const bool braced = peek() == '{';
        if (braced) {
            ++m_pos;
        }
        for (;;) {
            if (!skipSpace()) {
                return std::nullopt;
            }
            // The end also leaves the loop in a braced file; the check after the loop then rejects
            // the missing brace. Without an opening brace a '}' is no end mark and fails in
            // readString().
            if (atEnd() || (braced && peek() == '}')) {
                break;
            }
            std::optional<std::string> key = readString();
            if (!key || !skipSpace()) {
                return std::nullopt;
            }
            std::string value;
            if (peek() == ';') {
                value = *key; // "key"; stands for "key" = "key";
            } else {
                if (peek() != '=') {
                    return std::nullopt;
                }
                ++m_pos;
                if (!skipSpace()) {
                    return std::nullopt;
                }
                std::optional<std::string> v = readString();
                if (!v || !skipSpace()) {
                    return std::nullopt;
                }
                value = std::move(*v);
                // The semicolon is required after the last entry too, even right before '}' or the
                // end.
                if (peek() != ';') {
                    return std::nullopt;
                }
            }
            ++m_pos; // ';'
            table.insert_or_assign(std::move(*key), std::move(value));
        }
        if (braced) {
            if (peek() != '}') {
                return std::nullopt;
            }
            ++m_pos;
            if (!skipSpace()) {
                return std::nullopt;
            }
        }
        // Only white space and comments may follow the closing brace.
        if (!atEnd()) {
            return std::nullopt;
        }
        return table;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Gives 0 past the end, so callers can compare characters without a bounds check. A U+0000 in
    // the text looks the same, which is why the loops ask atEnd() as well.
    char32_t peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : 0;
    }

    // Skips white space and comments; false for a comment that never ends.
    bool skipSpace() {
        while (!atEnd()) {
            const char32_t c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
                ++m_pos;
            } else if (c == '/' && peek(1) == '/') {
                while (!atEnd() && peek() != '\n' && peek() != '\r') {
                    ++m_pos;
                }
            } else if (c == '/' && peek(1) == '*') {
                m_pos += 2;
                while (!(peek() == '*' && peek(1) == '/')) {
                    if (atEnd()) {
                        return false;
                    }
                    ++m_pos;
                }
                m_pos += 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Expects white space to be skipped already. A quoted string may be empty, but an unquoted
    // word needs at least one character.
    std::optional<std::string> readString() {
        const char32_t c = peek();
        if (c == '"' || c == '\'') {
            return readQuoted(c);
        }
        std::string out;
        // A slash counts as part of a word, so a//b is one word; a comment is seen only where
        // skipSpace() runs. The cast to char loses nothing, as isUnquotedChar() accepts ASCII
        // alone.
        while (!atEnd() && isUnquotedChar(peek())) {
            out += static_cast<char>(peek());
            ++m_pos;
        }
        if (out.empty()) {
            return std::nullopt;
        }
        return out;
    }

    // Starts on the opening quote and ends just past the matching one. The other kind of quote and
    // line breaks are plain text inside; reaching the end first is an error.
    std::optional<std::string> readQuoted(char32_t quote) {
        ++m_pos;
        std::string out;
        char32_t pendingHigh = 0; // a high surrogate from \U waiting for its low half
        // Run before anything else is written, so a high surrogate without its low half becomes
        // U+FFFD in its proper place. 0 can mean "none waiting" because no surrogate has that
        // value.
        const auto flushHigh = [&] {
            if (pendingHigh != 0) {
                appendUtf8(out, replacement);
                pendingHigh = 0;
            }
        };
        for (;;) {
            if (atEnd()) {
                return std::nullopt;
            }
            char32_t c = m_text[m_pos++];
            if (c == quote) {
                flushHigh();
                return out;
            }
            if (c != '\\') {
                flushHigh();
                appendUtf8(out, c);
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            c = m_text[m_pos++];
            if (c == 'U' || c == 'u') {
                char32_t unit = 0;
                int digits = 0;
                // Takes one to four hex digits and stops at the first other character: \U41; gives
                // 0x41 and leaves the semicolon, while \U00e9a takes 00e9 and leaves the a.
                while (digits < 4 && hexValue(peek()) >= 0) {
                    unit = unit * 16 + static_cast<char32_t>(hexValue(peek()));
                    ++m_pos;
                    ++digits;
                }
                if (digits == 0) {
                    return std::nullopt;
                }
                if (isLowSurrogate(unit) && pendingHigh != 0) {
                    // Each half carries ten bits. For \UD83D\UDE00, 0x3D shifted by ten is 0xF400,
                    // and 0x10000 + 0xF400 + 0x200 gives U+1F600.
                    appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                } else {
                    // A second high surrogate in a row turns the first into U+FFFD and then waits
                    // itself.
                    flushHigh();
                    if (isHighSurrogate(unit)) {
                        pendingHigh = unit;
                    } else {
                        appendUtf8(out, unit); // a lone low surrogate becomes U+FFFD here
                    }
                }
                continue;
            }
            flushHigh();
            if (c >= '0' && c <= '7') {
                // Up to three octal digits, read as a code point.
                char32_t value = c - '0';
                // \101 runs 1, 8, 65 and gives "A". Three digits reach at most 511, so \777 is
                // U+01FF, written as two bytes of UTF-8.
                for (int n = 1; n < 3 && peek() >= '0' && peek() <= '7'; ++n) {
                    value = value * 8 + (peek() - '0');
                    ++m_pos;
                }
                appendUtf8(out, value);
                continue;
            }
            switch (c) {
            case 'a':
                c = '\a';
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            default:
                break; // \" \' \\ and any other character stand for themselves
            }
            appendUtf8(out, c);
        }
    }

    const std::vector<char32_t>& m_text;
    std::size_t m_pos = 0;
};

} // namespace

// The decoded text is a local that lives until the temporary parser has returned its table, which
// holds strings of its own.
std::optional<StringsTable> StringsFile::parse(QByteArrayView bytes) {
    const std::optional<std::vector<char32_t>> text = decode(bytes);
    if (!text) {
        return std::nullopt;
    }
    return Parser(*text).parse();
}

} // namespace zin
