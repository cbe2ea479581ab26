// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped English table against its keys and against the code that looks texts up.
#include "base/Bundle.h"
#include "i18n/StringsFile.h"
#include "i18n/Utf8.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zin {
namespace {

// The printf placeholders of a text, in order, e.g. {"%@", "%2$d", "%%"}.
std::vector<std::string> placeholders(const std::string& text) {
    // The bounds test comes first, so the scans below may run to the end of the text: there no set
    // matches, and the lone "%" of "100%" is not reported.
    const auto in = [&](std::size_t i, std::string_view set) {
        return i < text.size() && set.find(text[i]) != std::string_view::npos;
    };
    std::vector<std::string> out;
    for (std::size_t start = text.find('%'); start != std::string::npos;
         start = text.find('%', start)) {
        std::size_t i = start + 1;
        // Digits are an argument number only when "$" follows. In "%2$d" i jumps past "2$"; in
        // "%02d" it stays put and the next loop reads "02" as flag and width.
        std::size_t digits = i;
        while (in(digits, "0123456789")) {
            ++digits;
        }
        if (digits > i && in(digits, "$")) {
            i = digits + 1;
        }
        // A space counts as a flag, so "50% done" yields the placeholder "% d".
        while (in(i, "-+ 0#'0123456789.")) {
            ++i;
        }
        while (in(i, "hlqLztj")) {
            ++i;
        }
        // "%" is a conversion of its own, and start moves past the whole placeholder, so "%%d"
        // gives "%%" and a plain d rather than a second placeholder "%d".
        if (in(i, "@dDiuUxXoOcCfFeEgGaAsS%")) {
            out.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        } else {
            // Step over this "%" alone, so that in "%y %d" the later "%d" is still found.
            start += 1;
        }
    }
    return out;
}

// Reports a missing, malformed or empty table as a test failure and hands back an empty one. The
// calling test keeps running, so its loops over the table may then check nothing, but it is
// already marked as failed.
StringsTable shippedTable() {
    const std::optional<QByteArray> bytes =
        Bundle::main().localizedResource("Localizable", "strings", "en");
    if (!bytes) {
        ADD_FAILURE() << "no compiled-in en.lproj/Localizable.strings";
        return {};
    }
    std::optional<StringsTable> table = StringsFile::parse(*bytes);
    if (!table || table->empty()) {
        ADD_FAILURE() << "the English table does not parse";
        return {};
    }
    return *table;
}

TEST(EnglishTable, ValuesKeepTheirKeysPlaceholdersInOrder) {
    const StringsTable table = shippedTable();
    for (const auto& [key, value] : table) {
        // The lists must match element by element, so a value may not reorder or renumber: "%2$@
        // %1$@" for the key "%@ %@" fails here even though formatString could fill it.
        EXPECT_EQ(placeholders(value), placeholders(key)) << key << " = " << value;
        EXPECT_FALSE(value.empty()) << key;
        if (key.ends_with("#one")) {
            // Cutting the four characters of "#one" gives the plural key, which has to exist for
            // counts other than one.
            EXPECT_TRUE(table.contains(key.substr(0, key.size() - 4)))
                << key << " has no plural entry";
        }
    }
    // Proves the table holds at least one "#one" key; without any, the plural check in the loop
    // would pass without having run.
    EXPECT_TRUE(table.contains("%d lần bấm chuột#one"));
}

// ---- Finding the literal keys passed to L( and LN( in C++ sources ----

struct Token {
    // Numbers, comments and character literals leave no token; literal means a string literal.
    enum Kind { identifier, literal, punctuation } kind;
    std::string text; // a literal's decoded UTF-8 contents
};

bool isIdentifierChar(char c) {
    // isalnum is undefined for negative values, and a byte of UTF-8 text can be negative as a
    // plain char, hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Just enough of C++'s lexical grammar to tell code from comments, string and character
// literals (with escapes and raw strings) and numbers with digit separators.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    // Expects i on the opening quote and leaves it past the closing one. An unterminated literal
    // leaves i beyond the end of s, which the i < s.size() tests of the callers' loop handle.
    const auto readQuoted = [&](char quote) {
        std::string text;
        ++i;
        while (i < s.size() && s[i] != quote) {
            // A backslash that is the last character of s has nothing to escape and is kept as
            // text.
            if (s[i] != '\\' || i + 1 >= s.size()) {
                text += s[i++];
                continue;
            }
            // The escaped character is consumed here, before the loop looks for the closing quote
            // again, so the \" inside a literal does not end it.
            const char e = s[++i];
            ++i;
            // Stops at maxDigits or at the first character that is no hex digit. Eight digits are
            // the most asked for, and they just fit the 32 bits of v.
            const auto hex = [&](std::size_t maxDigits) {
                std::uint32_t v = 0;
                for (std::size_t n = 0; n < maxDigits && i < s.size() &&
                                        std::isxdigit(static_cast<unsigned char>(s[i]));
                     ++n) {
                    v = v * 16 +
                        static_cast<std::uint32_t>(std::stoi(std::string(1, s[i++]), nullptr, 16));
                }
                return v;
            };
            switch (e) {
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            case 'a':
                text += '\a';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'v':
                text += '\v';
                break;
            case 'x':
                text += static_cast<char>(hex(2));
                break;
            case 'u':
                appendUtf8(text, hex(4));
                break;
            case 'U':
                appendUtf8(text, hex(8));
                break;
            default:
                // Up to three octal digits, the first being e itself: \101 goes 1, 8, 65 and adds
                // "A".
                if (e >= '0' && e <= '7') {
                    unsigned v = static_cast<unsigned>(e - '0');
                    for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) {
                        v = v * 8 + static_cast<unsigned>(s[i++] - '0');
                    }
                    text += static_cast<char>(v);
                } else {
                    text += e;
                }
            }
        }
        ++i;
        return text;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            i = i == std::string::npos ? s.size() : i;
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i + 2);
            i = i == std::string::npos ? s.size() : i + 2;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // This branch must precede the identifier one, which accepts digits too. Taking the
            // separator as part of the number keeps the quote in 1'000 from opening a character
            // literal that would swallow the code after it.
            while (i < s.size() && (isIdentifierChar(s[i]) || s[i] == '.' || s[i] == '\'')) {
                ++i;
            }
        } else if (isIdentifierChar(c)) {
            std::size_t start = i;
            while (i < s.size() && isIdentifierChar(s[i])) {
                ++i;
            }
            const std::string word = s.substr(start, i - start);
            // A word is a prefix only when a quote follows at once. L"x" is therefore one wide
            // literal, while L("x") gives the identifier L that literalKeys looks for.
            const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
            const bool raw =
                word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
            if (i < s.size() && s[i] == '"' && raw) {
                const std::size_t open = s.find('(', i);
                // The delimiter between the quote and "(" is part of the end mark: R"x(…)x" closes
                // at )x" and not at an earlier )". The contents are taken as they are, without
                // decoding escapes.
                const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = s.find(close, open);
                tokens.push_back({Token::literal, s.substr(open + 1, end - open - 1)});
                i = end == std::string::npos ? s.size() : end + close.size();
            } else if (i < s.size() && (s[i] == '"' || s[i] == '\'') && prefix) {
                const char quote = s[i];
                std::string text = readQuoted(quote);
                if (quote == '"') {
                    tokens.push_back({Token::literal, std::move(text)});
                }
            } else {
                tokens.push_back({Token::identifier, word});
            }
        } else if (c == '"') {
            tokens.push_back({Token::literal, readQuoted('"')});
        } else if (c == '\'') {
            // Read for its effect on i alone. Without it the quote inside '"' would open a string
            // and turn the following code into text.
            readQuoted('\'');
        } else {
            tokens.push_back({Token::punctuation, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The keys of calls L("…", …) and LN("…", …) whose first argument is a string literal,
// adjacent literals joined as the compiler joins them.
std::vector<std::string> literalKeys(const std::string& source) {
    const std::vector<Token> t = tokenize(source);
    std::vector<std::string> keys;
    // i advances by one token even after a match, so a call nested in another's arguments is found
    // as well.
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind != Token::identifier || (t[i].text != "L" && t[i].text != "LN")) {
            continue;
        }
        if (i > 0 && t[i - 1].kind == Token::punctuation && t[i - 1].text == ".") {
            continue; // a member named L, not ours
        }
        // With a variable as first argument the key is unknown here, so the call is passed over.
        if (t[i + 1].text != "(" || t[i + 2].kind != Token::literal) {
            continue;
        }
        std::string key;
        std::size_t j = i + 2;
        while (j < t.size() && t[j].kind == Token::literal) {
            key += t[j++].text;
        }
        // Anything else after the literals means they are part of a larger expression, such as "a"
        // + suffix, whose value is not the key.
        if (j < t.size() && t[j].kind == Token::punctuation &&
            (t[j].text == "," || t[j].text == ")")) {
            keys.push_back(key);
        }
    }
    return keys;
}

TEST(EnglishTable, LiteralKeysAreFoundInSources) {
    // The source is itself a raw string, so its escapes reach the tokenizer undecoded. Lines a to
    // d and l give keys; the others each show a form that must be ignored.
    const std::string source = R"cpp(
        // L("in a comment") and /* LN("in a block", 2) */
        auto a = L("Mở bản quay…");
        auto b = zin::L("Đang xuất… %d%%", percent);
        auto c = LN("%d lần bấm chuột", n);
        auto d = L("Dòng dài "
                   "tiếp \"trích\" \u00e9", x);
        auto e = L(variable);
        auto f = L("a" + suffix);
        auto g = URL("not ours");
        auto h = object.L("member");
        auto i = 1'000; auto j = '"'; auto k = R"x(L("raw"))x";
        auto l = L(u8"Tím");
    )cpp";
    // Equality on the whole list also catches extra keys, such as those in the comments or inside
    // the raw string.
    EXPECT_EQ(literalKeys(source),
              (std::vector<std::string>{"Mở bản quay…", "Đang xuất… %d%%", "%d lần bấm chuột",
                                        "Dòng dài tiếp \"trích\" é", "Tím"}));
}

TEST(EnglishTable, EveryLiteralKeyInTheSourcesIsInTheTable) {
    const StringsTable table = shippedTable();
    const std::filesystem::path root = std::filesystem::path(ZIN_SOURCE_DIR) / "src";
    std::map<std::string, std::set<std::string>> missing; // key → files
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& key : literalKeys(text.str())) {
            // Counted so that a scan that finds no call, which would leave missing empty, fails
            // below instead of passing.
            ++found;
            if (!table.contains(key)) {
                // Collected per key rather than reported at once: a key used in several files
                // gives one failure that names them, each once.
                missing[key].insert(std::filesystem::relative(entry.path(), root).string());
            }
        }
    }
    EXPECT_GT(found, 0u) << "the scan saw no L(\"…\") call at all under " << root;
    for (const auto& [key, files] : missing) {
        std::string where;
        for (const std::string& file : files) {
            where += " " + file;
        }
        ADD_FAILURE() << "\"" << key << "\" is looked up in" << where
                      << " but has no entry in resources/en.lproj/Localizable.strings";
    }
}

} // namespace
} // namespace zin
