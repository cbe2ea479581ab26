// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n/StringsFile.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace zin {
namespace {

// Feeds small byte inputs to StringsFile::parse and compares the whole result, so a single
// assertion covers both a parsed table and a refusal. Rows of parseCases pass through ValuesIn
// into the StringsFileParse fixture, where GetParam hands one row to the test body. The row's name
// serves as the test's suffix and as its printed form. An empty table and no table are different
// answers: empty or comment-only input must give the first, malformed input the second.
struct ParseCase {
    const char* name;
    QByteArray input;
    std::optional<StringsTable> expected; // none: the file must be rejected
};

// Keeps test listings readable: the case's name instead of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Works byte by byte, so the zero half of an ASCII letter is kept: 'P' (0x0050) becomes 50 00 in
// little-endian order and 00 50 in big-endian. A surrogate pair needs no special care, as its two
// units are simply written in turn.
QByteArray utf16(const std::u16string& text, bool bigEndian) {
    QByteArray out;
    out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

class StringsFileParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StringsFileParse, GivesTheTableOrRejectsTheFile) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(StringsFile::parse(c.input), c.expected);
}

// The less obvious results can be worked out by hand: octal 101 is 65, the letter A; the pair D83D
// DE00 is U+1F600, in UTF-8 F0 9F 98 80. In InvalidUtf8, C3 opens a two-byte sequence that 28
// cannot continue.
const ParseCase parseCases[] = {
    {"Empty", "", StringsTable{}},
    {"OnlyComments", "/* nothing */\n// here\n", StringsTable{}},
    {"Pairs", "/* c */ \"Mở bản quay…\" = \"Open Recording…\";\n// line\n\"a\"=\"b\" ;",
     StringsTable{{"Mở bản quay…", "Open Recording…"}, {"a", "b"}}},
    {"CommentMarksInsideStringsAreText", R"("a/*b" = "c//d";)", StringsTable{{"a/*b", "c//d"}}},
    {"Escapes", R"("k" = "q\"b\\n\nt\tr\r";)", StringsTable{{"k", "q\"b\\n\nt\tr\r"}}},
    {"UnicodeEscapes", R"("\U00e9" = "\U1EA1\UD83D\UDE00";)",
     StringsTable{{"é", "ạ\xF0\x9F\x98\x80"}}},
    {"LoneSurrogateBecomesReplacement", R"("k" = "\UD83Dx";)",
     StringsTable{{"k", "\xEF\xBF\xBDx"}}},
    {"OctalAndOtherEscapes", R"("k" = "\101\q\'";)", StringsTable{{"k", "Aq'"}}},
    {"UnquotedAndSingleQuoted", "key_1.a-b = value/2;\n'x' = 'y \"z\"';",
     StringsTable{{"key_1.a-b", "value/2"}, {"x", "y \"z\""}}},
    {"KeyAlone", R"("Gốc";)", StringsTable{{"Gốc", "Gốc"}}},
    {"Braced", "{ \"a\" = \"1\"; }\n", StringsTable{{"a", "1"}}},
    {"DuplicateLastWins", R"("a" = "1"; "a" = "2";)", StringsTable{{"a", "2"}}},
    {"RawNewlineInString", "\"a\" = \"x\ny\";", StringsTable{{"a", "x\ny"}}},
    {"Utf8Bom", "\xEF\xBB\xBF\"a\" = \"b\";", StringsTable{{"a", "b"}}},
    {"Utf16LittleEndian", utf16(u"\"Tím\" = \"Purple\";", false), StringsTable{{"Tím", "Purple"}}},
    {"Utf16BigEndian", utf16(u"\"Tím\" = \"Purple\";", true), StringsTable{{"Tím", "Purple"}}},
    {"MissingSemicolon", R"("a" = "b")", std::nullopt},
    {"MissingSemicolonBeforeNextPair", R"("a" = "b" "c" = "d";)", std::nullopt},
    {"MissingEquals", R"("a" "b";)", std::nullopt},
    {"MissingValue", R"("a" = ;)", std::nullopt},
    {"UnterminatedString", R"("a" = "b;)", std::nullopt},
    {"UnterminatedComment", "\"a\" = \"b\"; /* open", std::nullopt},
    {"StrayCharacter", R"("a" = "b"; #)", std::nullopt},
    {"UnicodeEscapeWithoutDigits", R"("a" = "\Uzz";)", std::nullopt},
    {"NonTextValue", R"("a" = { "b" = "c"; };)", std::nullopt},
    {"UnbalancedBrace", R"("a" = "b"; })", std::nullopt},
    {"InvalidUtf8", "\"a\" = \"\xC3\x28\";", std::nullopt},
    {"GoodPairsBeforeAnErrorAreDropped", "\"a\" = \"b\";\n\"c\" = ", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, StringsFileParse, testing::ValuesIn(parseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             // gtest wants these suffixes unique and made of letters, digits and
                             // underscores, which binds the name of a new row too.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace zin
