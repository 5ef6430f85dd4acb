// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/moduleinfo/ClassIds.h"
#include "scanner/moduleinfo/ModuleInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace
{

// The one sample every document below is made from: the smallest usable file, every required key
// and no classes, and the members of one audio class for the documents that list one.
const std::string factoryKeys = R"("Vendor": "V", "URL": "U", "E-Mail": "E", "Flags": {})";
// Has no outer braces, so that a case can append a member or take one out before closing the
// object. It is built from factoryKeys, which must stay defined above it: within one source file
// such constants are initialised in the order they are written.
const std::string topKeys = R"("Name": "N", "Version": "1", "Factory Info": {)" + factoryKeys + R"(}, "Classes": [])";
// Short values keep the pieces that the cases swap unique here: "N", "1", [] and {} each stand
// once, as replaced() demands. Adding a member with one of these values would make the cases that
// swap it throw.
const std::string minimal = "{" + topKeys + "}";
// The members alone, without braces, for withClass() to wrap. "Class Flags" and "Cardinality" must
// stay next to each other and in this order, because the ClassFlags test replaces both as one
// piece of text.
const std::string classKeys = R"("CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD", "Category": "Audio Module Class", "Name": "C", "Vendor": "CV", "Version": "2", "SDKVersion": "S", "Class Flags": 0, "Cardinality": 1)";

// The text with the one place where `from` stands changed to `to`; a `from` that is not there once
// is a mistake in the test, which stops the run before any test.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    // The parameter is taken by value, so the change is made to a private copy and the shared
    // samples stay as they are.
    const auto at = text.find (from);

    // The second search starts one character after the first hit, so a hit that overlaps the first
    // counts as a repeat too. An empty `from` matches at 0 and again at 1, and so throws for any
    // text that is not empty.
    if (at == std::string::npos || text.find (from, at + 1) != std::string::npos)
        throw std::invalid_argument ("not once in the sample: " + from);

    return text.replace (at, from.size(), to);
}

// Takes the member out together with one comma, so that a missing-key case does not fail over a
// stray comma instead. The comma after the member goes if there is one; a last member loses the
// comma before it. "Flags": {} ends factoryKeys, so there ", "Flags": {}" is cut. A member that is
// the only one in the list has no comma on either side and makes replaced() throw.
std::string withoutMember (const std::string& members, const std::string& member)
{
    return members.find (member + ", ") != std::string::npos ? replaced (members, member + ", ", "")
                                                             : replaced (members, ", " + member, "");
}

std::optional<ModuleInfo> parse (const std::string& text)
{
    auto info = parseModuleInfo (text.data(), text.size());
    // The result is a local about to go, so its content is moved out and not copied.
    return info ? std::optional (std::move (*info)) : std::nullopt;
}

// Gives the UTF-8 bytes behind a string, so that expectations can be written as plain byte
// literals and a mismatch shows as bytes, also where the text is not valid UTF-8.
std::string bytesOf (const juce::String& s)
{
    return s.toStdString();
}

// The value is JSON text as it would stand in the file, with its quotes included. That lets a case
// pass null, 1 or a string that is never closed.
std::string withName (const std::string& nameValue)
{
    return replaced (minimal, R"("Name": "N")", R"("Name": )" + nameValue);
}

// Swaps only what stands between the braces of "Factory Info"; the braces stay, so the argument is
// a list of members and not an object.
std::string withFactory (const std::string& factoryMembers)
{
    return replaced (minimal, factoryKeys, factoryMembers);
}

// Here the argument is the whole value with its own brackets, since the {} of "Flags" is replaced
// entirely. So [] can be passed to try a value of another type.
std::string withFlags (const std::string& flags)
{
    return withFactory (replaced (factoryKeys, "{}", flags));
}

// Turns the empty "Classes" array into one with a single object. Further members can be appended
// to classKeys after a comma, as the cases for optional keys do.
std::string withClass (const std::string& classMembers)
{
    return replaced (minimal, "[]", "[{" + classMembers + "}]");
}

// One audio class whose member (its key and value) is written so instead.
std::string withClassMember (const std::string& member, const std::string& instead)
{
    // The member must match classKeys to the letter, spaces included, or replaced() throws.
    return withClass (replaced (classKeys, member, instead));
}

// Builds `levels` openings, then the inner text, then as many closings: "{"a":" and "}" with 2
// levels and inner "0" give {"a":{"a":0}}. An empty `close` leaves the openings unclosed, or
// repeats a closed piece such as "[]" side by side. The text is built in loops, so a million
// levels cost no stack here.
std::string nested (const std::string& open, const std::string& close, size_t levels, const std::string& inner = {})
{
    std::string text;

    for (size_t i = 0; i < levels; ++i)
        text += open;

    text += inner;

    for (size_t i = 0; i < levels; ++i)
        text += close;

    return text;
}

// The build has to define MODULEINFO_CORPUS_DIR as a string with the folder's path. JUCE gives an
// empty string for a file it cannot open, which the callers notice through their first ASSERT,
// since an empty document is refused.
std::string readCorpusFile (const char* name)
{
    return juce::File (MODULEINFO_CORPUS_DIR).getChildFile (name).loadFileAsString().toStdString();
}

// Works for any case type with a `name` member. gtest uses the result in the test's name, so names
// must be unique within a table and made of letters, digits and underscores.
template <typename Case>
std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

//==============================================================================
struct DocumentCase
{
    // Names the test, and stands for the case in gtest's output through operator<<.
    const char* name;
    std::string document;
    // True if the document must parse, false if it must be refused as a whole; no case expects a
    // partly read result.
    bool usable;
};

// gtest prints a parameter with this operator. Without it the output would show a dump of the
// object's bytes.
std::ostream& operator<< (std::ostream& out, const DocumentCase& c) { return out << c.name; }

// The fixture has no state. It exists because gtest ties a test body to its table by class, so
// Dialect and Schema can share DocumentCase and still run different documents.
class Dialect : public testing::TestWithParam<DocumentCase>
{};

TEST_P (Dialect, DocumentIsAcceptedOrRejectedWhole)
{
    // The document is added to the message because the name alone does not show the text that a
    // helper built.
    EXPECT_EQ (parse (GetParam().document).has_value(), GetParam().usable) << GetParam().document;
}

// What may be written around the keys and values. The dialect is wider than JSON, with comments,
// trailing commas, single quotes and identifier keys, yet narrower than JSON5, which also takes a
// form feed, a no-break space or a byte-order mark as white space. The refused variants of
// `minimal` differ from it in one place, so the refusal can be put down to that place. The NUL
// after the root is added as std::string (1, '\0'), since a literal would end before it.
const DocumentCase dialectCases[] {
    { "plain_json_is_accepted", minimal, true },
    { "comments_anywhere_white_space_may_be_are_accepted",
      "// head\n/* a */{/* b */\"Name\"/* c */: /* d */\"N\" // e\n, \"Version\": \"1\", \"Factory Info\": "
      "{\"Vendor\": \"V\", \"URL\": \"U\", \"E-Mail\": \"E\", \"Flags\": {/**/}}, \"Classes\": [/* none */]}\n// tail\n",
      true },
    { "line_comment_at_end_without_line_break_is_accepted", minimal + " // end", true },
    { "line_comment_ended_by_carriage_return_is_accepted", minimal + " // end\r", true },
    { "block_comment_after_root_is_accepted", minimal + "/* end */", true },
    { "trailing_commas_are_accepted",
      R"({"Name": "N", "Version": "1", "Factory Info": {"Vendor": "V", "URL": "U", "E-Mail": "E", "Flags": {"Unicode": true,},}, "Classes": [],})", true },
    { "identifier_keys_are_accepted",
      R"({Name: "N", Version: "1", "Factory Info": {Vendor: "V", URL: "U", "E-Mail": "E", Flags: {Unicode: true}}, Classes: []})", true },
    { "single_quoted_keys_and_strings_are_accepted",
      [] { auto text = minimal; std::replace (text.begin(), text.end(), '"', '\''); return text; }(), true },
    { "tabs_and_line_breaks_between_tokens_are_accepted",
      "\t\r\n" + replaced (minimal, R"("Name": "N", )", "\"Name\":\t\"N\",\r\n") + "\r\n", true },
    { "byte_order_mark_is_rejected", "\xEF\xBB\xBF" + minimal, false },
    { "second_value_after_root_is_rejected", minimal + " {}", false },
    { "stray_character_after_root_is_rejected", minimal + " x", false },
    { "nul_after_root_is_rejected", minimal + std::string (1, '\0'), false },
    { "missing_comma_between_members_is_rejected", replaced (minimal, R"("N", )", R"("N" )"), false },
    { "missing_comma_between_elements_is_rejected", withClass (classKeys + R"(, "Sub Categories": ["Fx" "EQ"])"), false },
    { "equals_for_colon_is_rejected", replaced (minimal, R"("Name":)", R"("Name" =)"), false },
    { "double_comma_is_rejected", replaced (minimal, R"("N", )", R"("N",, )"), false },
    { "leading_comma_is_rejected", "{, " + topKeys + "}", false },
    { "comma_alone_in_array_is_rejected", replaced (minimal, "[]", "[,]"), false },
    { "unterminated_block_comment_is_rejected", minimal + " /* end", false },
    { "lone_slash_is_rejected", minimal + " /", false },
    { "hash_comment_is_rejected", "# note\n" + minimal, false },
    { "form_feed_between_tokens_is_rejected", "\f" + minimal, false },
    { "no_break_space_between_tokens_is_rejected", "\xC2\xA0" + minimal, false },
    { "identifier_key_with_space_is_not_a_key", replaced (minimal, R"("Factory Info")", "Factory Info"), false },
    { "unclosed_root_is_rejected", minimal.substr (0, minimal.size() - 1), false },
    { "empty_file_is_rejected", "", false },
    { "white_space_and_comments_alone_are_rejected", " // nothing\n", false },
    { "array_root_is_rejected", "[]", false },
    { "string_root_is_rejected", "\"Name\"", false },
    { "literal_glued_to_next_token_is_rejected", withFlags (R"({"Unicode": truex})"), false },
};

// The three names and the case name join into one, such as
// ModuleInfo/Dialect.DocumentIsAcceptedOrRejectedWhole/plain_json_is_accepted, which is what a
// gtest filter has to match.
INSTANTIATE_TEST_SUITE_P (ModuleInfo, Dialect, testing::ValuesIn (dialectCases), caseName<DocumentCase>);

//==============================================================================
struct StringCase
{
    // Must be unique among the string cases only; other tables may use the same name.
    const char* name;
    std::string value;                // the Name value as written in the file
    std::optional<std::string> bytes; // what Name holds; nullopt: the file is rejected
};

std::ostream& operator<< (std::ostream& out, const StringCase& c) { return out << c.name; }

// Tries string values by way of the top-level "Name", the one member these cases change.
class Strings : public testing::TestWithParam<StringCase>
{};

TEST_P (Strings, ValueDecodesToExactBytes)
{
    // Each value is set into the otherwise good `minimal`, so a refusal comes from the string
    // under test.
    const auto info = parse (withName (GetParam().value));

    // Compares the two states first. If one side has a value and the other has none, the test ends
    // here, which makes it valid to dereference both below.
    ASSERT_EQ (info.has_value(), GetParam().bytes.has_value());

    // With a refusal expected and received there is nothing left to compare.
    if (info.has_value())
        EXPECT_EQ (bytesOf (info->name), *GetParam().bytes);
}

// Raw literals leave the backslashes for the parser to decode. A surrogate pair joins into one
// code point: D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600 in hex, which is F0 9F 98 80 in
// UTF-8. Of the raw control characters tried, line feed and carriage return are kept, while NUL,
// 01, tab and 1F are refused; 7F is kept. The octal forms such as \001 stop after three digits,
// whereas \x01 would also swallow the "b" behind it. The raw NUL needs the explicit length 5.
const StringCase stringCases[] {
    { "json_escapes_are_decoded", R"("\" \\ \/ \b \f \n \r \t")", std::string ("\" \\ / \b \f \n \r \t") },
    { "escaped_apostrophe_is_decoded_in_both_quotes", R"("it\'s" )", std::string ("it's") },
    { "other_quote_is_literal_in_single_quotes", R"('say "hi"')", std::string ("say \"hi\"") },
    { "other_quote_is_literal_in_double_quotes", R"("it's")", std::string ("it's") },
    { "unicode_escapes_become_utf8", R"("\u0041\u00e9\u20AC")", std::string ("A\xC3\xA9\xE2\x82\xAC") },
    { "surrogate_pair_becomes_one_code_point", R"("\uD83D\uDE00")", std::string ("\xF0\x9F\x98\x80") },
    { "lone_high_surrogate_is_rejected", R"("\uD83D")", std::nullopt },
    { "high_surrogate_before_other_escape_is_rejected", R"("\uD83D\u0041")", std::nullopt },
    { "high_surrogate_before_plain_text_is_rejected", R"("\uD83Dx")", std::nullopt },
    { "lone_low_surrogate_is_rejected", R"("\uDE00")", std::nullopt },
    { "escaped_nul_is_rejected", R"("a\u0000b")", std::nullopt },
    { "short_unicode_escape_is_rejected", R"("\u12")", std::nullopt },
    { "non_hex_unicode_escape_is_rejected", R"("\u12G4")", std::nullopt },
    { "hex_escape_is_rejected", R"("\x41")", std::nullopt },
    { "vertical_tab_escape_is_rejected", R"("\v")", std::nullopt },
    { "nul_escape_is_rejected", R"("\0")", std::nullopt },
    { "line_continuation_is_rejected", "\"a\\\nb\"", std::nullopt },
    { "backslash_at_end_of_file_is_rejected", "\"a\\", std::nullopt },
    { "raw_line_feed_is_kept", "\"a\nb\"", std::string ("a\nb") },
    { "raw_carriage_return_and_line_feed_are_kept", "'a\r\nb'", std::string ("a\r\nb") },
    { "raw_tab_is_rejected", "\"a\tb\"", std::nullopt },
    { "raw_nul_is_rejected", std::string ("\"a\0b\"", 5), std::nullopt },
    { "raw_control_character_is_rejected", "\"a\001b\"", std::nullopt },
    { "raw_unit_separator_is_rejected", "\"a\037b\"", std::nullopt },
    { "raw_delete_is_kept", "\"a\177b\"", std::string ("a\177b") },
    { "utf8_is_kept", "\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"", std::string ("Caf\xC3\xA9 \xF0\x9F\x98\x80") },
    { "invalid_utf8_is_kept_byte_for_byte", "\"\xFF\xC3(\xE2\x82\"", std::string ("\xFF\xC3(\xE2\x82") },
    { "white_space_is_never_trimmed", R"("  padded  ")", std::string ("  padded  ") },
    { "empty_string_is_kept", R"('')", std::string() },
    { "unterminated_string_is_rejected", R"("abc)", std::nullopt },
    { "mismatched_quotes_are_rejected", R"("abc')", std::nullopt },
    { "null_is_not_a_string", "null", std::nullopt },
    { "number_is_not_a_string", "1", std::nullopt },
    { "identifier_is_not_a_string", "abc", std::nullopt },
};

// ValuesIn copies the array's elements, so the parameters do not point back into the table.
INSTANTIATE_TEST_SUITE_P (ModuleInfo, Strings, testing::ValuesIn (stringCases), caseName<StringCase>);

//==============================================================================
struct NumberCase
{
    // Names the test; the cases of both number tables go through the same caseName template.
    const char* name;
    // The number exactly as it would stand in the file, without quotes, so malformed text such as
    // "1x" or "-" can be given as well.
    std::string text;
    // 64 bits wide because one type has to hold the smallest value of Cardinality, -2147483648, as
    // well as the largest of Class Flags, 4294967295.
    std::optional<juce::int64> value; // nullopt: the file is rejected
};

std::ostream& operator<< (std::ostream& out, const NumberCase& c) { return out << c.name; }

// Separate from ClassFlags although the case type is the same, because the two keys have different
// ranges and so need different tables.
class Cardinality : public testing::TestWithParam<NumberCase>
{};
// Like Cardinality without state; it binds its own test body to classFlagsCases.
class ClassFlags : public testing::TestWithParam<NumberCase>
{};

// The text must first be a whole, well-formed number; its value is then the digits up to the first
// character that is not one. "1e3" is accepted but gives 1, while "1e" is refused.
TEST_P (Cardinality, IsReadAsLeadingDecimalDigitsOfInt32)
{
    // "Cardinality" is the last member of the class, so the closing brace comes right behind the
    // number under test.
    const auto info = parse (withClassMember (R"("Cardinality": 1)", R"("Cardinality": )" + GetParam().text));
    // Ends the test on a mismatch, so that the value is read only when there is one on both sides.
    ASSERT_EQ (info.has_value(), GetParam().value.has_value());

    if (info.has_value())
        EXPECT_EQ (info->classes.at (0).cardinality, *GetParam().value);
}

// The same reading as for Cardinality, with an unsigned range: a minus is refused even in front of
// zero.
TEST_P (ClassFlags, IsReadAsLeadingDecimalDigitsOfUint32)
{
    // Swaps the order of the two members so that the number under test is again followed directly
    // by the closing brace. For "17" the class ends in "Cardinality": 0, "Class Flags": 17}.
    const auto info = parse (withClassMember (R"("Class Flags": 0, "Cardinality": 1)", R"("Cardinality": 0, "Class Flags": )" + GetParam().text));
    ASSERT_EQ (info.has_value(), GetParam().value.has_value());

    // Nothing is left to check when the document was refused as expected.
    if (info.has_value())
        EXPECT_EQ (info->classes.at (0).classFlags, *GetParam().value);
}

// The cut comes after the first run of digits: "19.9E+2" gives 19 and not 1990, and "0x7FFFFFFF"
// gives 0 because the digits end at the x. The range is checked on both sides, with 2147483647 and
// -2147483648 accepted and the next number beyond each refused. A leading plus, a leading point
// and extra leading zeros make the text no number at all. The LL suffix makes the literal 64 bits
// wide before the minus is applied.
const NumberCase cardinalityCases[] {
    { "zero", "0", 0 },
    { "largest_int32", "2147483647", 2147483647 },
    { "smallest_int32", "-2147483648", -2147483648LL },
    { "negative", "-1", -1 },
    { "negative_zero", "-0", 0 },
    { "fraction_is_cut", "1.5", 1 },
    { "trailing_point_is_cut", "5.", 5 },
    { "exponent_is_cut", "1e3", 1 },
    { "signed_exponent_is_cut", "19.9E+2", 19 },
    { "hex_reads_as_zero", "0x7FFFFFFF", 0 },
    { "negative_hex_reads_as_zero", "-0x10", 0 },
    { "above_int32_fails", "2147483648", std::nullopt },
    { "below_int32_fails", "-2147483649", std::nullopt },
    { "plus_zero_fails", "+0", std::nullopt },
    { "plus_one_fails", "+1", std::nullopt },
    { "leading_point_fails", ".5", std::nullopt },
    { "infinity_fails", "Infinity", std::nullopt },
    { "negative_infinity_fails", "-Infinity", std::nullopt },
    { "nan_fails", "NaN", std::nullopt },
    { "leading_zero_fails", "007", std::nullopt },
    { "hex_without_digits_fails", "0x", std::nullopt },
    { "exponent_without_digits_fails", "1e", std::nullopt },
    { "lone_minus_fails", "-", std::nullopt },
    { "double_minus_fails", "--1", std::nullopt },
    { "letters_after_digits_fail", "1x", std::nullopt },
    { "quoted_number_fails", "\"1\"", std::nullopt },
    { "boolean_fails", "true", std::nullopt },
    { "null_fails", "null", std::nullopt },
};

// Gives Cardinality its own table, with the values a signed 32-bit field can and cannot take.
INSTANTIATE_TEST_SUITE_P (ModuleInfo, Cardinality, testing::ValuesIn (cardinalityCases), caseName<NumberCase>);

// Only what differs from Cardinality or sits at a bound is tried again. 4294967295 is the largest
// value accepted and 4294967296 is refused. "-0" fails here, though it reads as 0 for Cardinality.
const NumberCase classFlagsCases[] {
    { "small_value", "17", 17 },
    { "largest_uint32", "4294967295", 4294967295LL },
    { "above_uint32_fails", "4294967296", std::nullopt },
    { "negative_fails", "-1", std::nullopt },
    { "negative_zero_fails", "-0", std::nullopt },
    { "hex_reads_as_zero", "0x10", 0 },
    { "fraction_is_cut", "3.99", 3 },
    { "plus_fails", "+3", std::nullopt },
};

// Shares the name template with Cardinality; the suite's name keeps equal case names such as
// fraction_is_cut apart.
INSTANTIATE_TEST_SUITE_P (ModuleInfo, ClassFlags, testing::ValuesIn (classFlagsCases), caseName<NumberCase>);

//==============================================================================
class Schema : public testing::TestWithParam<DocumentCase>
{};

// The check is the one Dialect makes. The table differs: it varies which keys are there, how
// often, and of what type.
TEST_P (Schema, DocumentIsAcceptedOrRejectedWhole)
{
    EXPECT_EQ (parse (GetParam().document).has_value(), GetParam().usable) << GetParam().document;
}

// Unknown and repeated keys are refused at the top level, in Flags and in a class, and unknown
// ones also in a snapshot and a compatibility entry. "Factory Info" is the exception: other keys
// are ignored there, even a repeated "Extra", but their values must still be well formed and its
// own keys may not repeat. null does not count as leaving a key out. Optional lists may be empty,
// but a compatibility entry needs a "New" that is not empty and at least one "Old". To add a
// required key, extend the samples above first, or the accepting cases will fail.
const DocumentCase schemaCases[] {
    { "keys_in_any_order_are_accepted", R"({"Classes": [], "Factory Info": {"Flags": {}, "E-Mail": "E", "URL": "U", "Vendor": "V"}, "Version": "1", "Name": "N"})", true },
    { "missing_name_fails", "{" + withoutMember (topKeys, R"("Name": "N")") + "}", false },
    { "missing_version_fails", "{" + withoutMember (topKeys, R"("Version": "1")") + "}", false },
    { "missing_factory_info_fails", "{" + withoutMember (topKeys, R"("Factory Info": {)" + factoryKeys + "}") + "}", false },
    { "missing_classes_fails", "{" + withoutMember (topKeys, R"("Classes": [])") + "}", false },
    { "unknown_top_level_key_fails", "{" + topKeys + R"(, "Comment": "x"})", false },
    { "keys_are_case_sensitive", replaced (minimal, R"("Name")", R"("name")"), false },
    { "repeated_name_fails", "{" + topKeys + R"(, "Name": "N"})", false },
    { "repeated_classes_fails", "{" + topKeys + R"(, "Classes": []})", false },
    { "version_as_number_fails", replaced (minimal, R"("1")", "1"), false },
    { "classes_as_object_fails", replaced (minimal, "[]", "{}"), false },
    { "class_as_string_fails", replaced (minimal, "[]", R"(["C"])"), false },

    { "factory_info_as_array_fails", replaced (minimal, "{" + factoryKeys + "}", "[]"), false },
    { "other_factory_info_keys_of_any_kind_are_ignored",
      withFactory (factoryKeys + R"(, "Comment": null, "Extra": {"deep": [1, -2.5e3, 'x', true, {}]}, "Vendor2": 0x10, "Extra": 'again')"), true },
    { "ignored_factory_info_value_must_still_be_well_formed", withFactory (factoryKeys + R"(, "Extra": [1, 2)"), false },
    { "missing_factory_vendor_fails", withFactory (withoutMember (factoryKeys, R"("Vendor": "V")")), false },
    { "missing_factory_url_fails", withFactory (withoutMember (factoryKeys, R"("URL": "U")")), false },
    { "missing_factory_email_fails", withFactory (withoutMember (factoryKeys, R"("E-Mail": "E")")), false },
    { "missing_flags_fails", withFactory (withoutMember (factoryKeys, R"("Flags": {})")), false },
    { "null_factory_vendor_fails", withFactory (replaced (factoryKeys, R"("V")", "null")), false },
    { "repeated_factory_vendor_fails", withFactory (factoryKeys + R"(, "Vendor": "W")"), false },
    { "repeated_flags_fails", withFactory (factoryKeys + R"(, "Flags": {})"), false },
    { "all_three_flags_are_accepted",
      withFlags (R"({"Classes Discardable": true, "Component Non Discardable": false, "Unicode": true})"), true },
    { "unknown_flag_fails", withFlags (R"({"Shell": true})"), false },
    { "flag_as_number_fails", withFlags (R"({"Unicode": 1})"), false },
    { "flag_as_string_fails", withFlags (R"({"Unicode": "true"})"), false },
    { "null_flag_fails", withFlags (R"({"Unicode": null})"), false },
    { "repeated_flag_fails", withFlags (R"({"Unicode": true, "Unicode": true})"), false },
    { "flags_as_array_fails", withFlags (R"([])"), false },

    { "class_with_required_keys_only_is_accepted", withClass (classKeys), true },
    { "missing_cid_fails", withClass (withoutMember (classKeys, R"("CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD")")), false },
    { "missing_category_fails", withClass (withoutMember (classKeys, R"("Category": "Audio Module Class")")), false },
    { "missing_class_name_fails", withClass (withoutMember (classKeys, R"("Name": "C")")), false },
    { "missing_class_vendor_fails", withClass (withoutMember (classKeys, R"("Vendor": "CV")")), false },
    { "missing_class_version_fails", withClass (withoutMember (classKeys, R"("Version": "2")")), false },
    { "missing_sdk_version_fails", withClass (withoutMember (classKeys, R"("SDKVersion": "S")")), false },
    { "missing_class_flags_fails", withClass (withoutMember (classKeys, R"("Class Flags": 0)")), false },
    { "missing_cardinality_fails", withClass (withoutMember (classKeys, R"("Cardinality": 1)")), false },
    { "unknown_class_key_fails", withClass (classKeys + R"(, "Comment": "x")"), false },
    { "repeated_cid_fails", withClass (classKeys + R"(, "CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD")"), false },
    { "null_class_name_fails", withClassMember (R"("Name": "C")", R"("Name": null)"), false },
    { "cid_as_number_fails", withClassMember (R"("CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD")", R"("CID": 1)"), false },
    { "class_flags_as_string_fails", withClassMember (R"("Class Flags": 0)", R"("Class Flags": "0")"), false },
    { "empty_sub_categories_are_accepted", withClass (classKeys + R"(, "Sub Categories": [])"), true },
    { "sub_categories_as_string_fails", withClass (classKeys + R"(, "Sub Categories": "Fx")"), false },
    { "null_sub_category_fails", withClass (classKeys + R"(, "Sub Categories": ["Fx", null])"), false },
    { "numeric_sub_category_fails", withClass (classKeys + R"(, "Sub Categories": [1])"), false },
    { "nested_sub_categories_fail", withClass (classKeys + R"(, "Sub Categories": [["Fx"]])"), false },
    { "repeated_sub_categories_fail", withClass (classKeys + R"(, "Sub Categories": [], "Sub Categories": [])"), false },
    { "snapshots_are_accepted", withClass (classKeys + R"(, "Snapshots": [{"Scale Factor": 1, "Path": "a.png"}, {"Path": "b.png", "Scale Factor": 2.5}])"), true },
    { "empty_snapshots_are_accepted", withClass (classKeys + R"(, "Snapshots": [])"), true },
    { "snapshot_without_path_fails", withClass (classKeys + R"(, "Snapshots": [{"Scale Factor": 1}])"), false },
    { "snapshot_without_scale_factor_fails", withClass (classKeys + R"(, "Snapshots": [{"Path": "a.png"}])"), false },
    { "snapshot_with_other_key_fails", withClass (classKeys + R"(, "Snapshots": [{"Scale Factor": 1, "Path": "a.png", "Size": 3}])"), false },
    { "snapshot_scale_factor_as_string_fails", withClass (classKeys + R"(, "Snapshots": [{"Scale Factor": "1", "Path": "a.png"}])"), false },
    { "null_snapshot_path_fails", withClass (classKeys + R"(, "Snapshots": [{"Scale Factor": 1, "Path": null}])"), false },
    { "snapshot_as_string_fails", withClass (classKeys + R"(, "Snapshots": ["a.png"])"), false },

    { "compatibility_is_accepted", "{" + topKeys + R"(, "Compatibility": [{"New": "A", "Old": ["B", "C"]}, {"Old": ["D"], "New": "E"}]})", true },
    { "empty_compatibility_is_accepted", "{" + topKeys + R"(, "Compatibility": []})", true },
    { "compatibility_as_object_fails", "{" + topKeys + R"(, "Compatibility": {}})", false },
    { "compatibility_without_new_fails", "{" + topKeys + R"(, "Compatibility": [{"Old": ["B"]}]})", false },
    { "compatibility_without_old_fails", "{" + topKeys + R"(, "Compatibility": [{"New": "A"}]})", false },
    { "compatibility_with_empty_new_fails", "{" + topKeys + R"(, "Compatibility": [{"New": "", "Old": ["B"]}]})", false },
    { "compatibility_with_empty_old_fails", "{" + topKeys + R"(, "Compatibility": [{"New": "A", "Old": []}]})", false },
    { "compatibility_new_as_array_fails", "{" + topKeys + R"(, "Compatibility": [{"New": ["A"], "Old": ["B"]}]})", false },
    { "compatibility_old_element_as_null_fails", "{" + topKeys + R"(, "Compatibility": [{"New": "A", "Old": [null]}]})", false },
    { "compatibility_with_other_key_fails", "{" + topKeys + R"(, "Compatibility": [{"New": "A", "Old": ["B"], "Note": "x"}]})", false },
    { "repeated_compatibility_fails", "{" + topKeys + R"(, "Compatibility": [], "Compatibility": []})", false },
};

// Uses DocumentCase again, so caseName is instantiated once for both suites.
INSTANTIATE_TEST_SUITE_P (ModuleInfo, Schema, testing::ValuesIn (schemaCases), caseName<DocumentCase>);

//==============================================================================
TEST (ModuleInfoContent, SdkStyleFileIsReadCompletely)
{
    // Reads a full document from disk, and so covers the values of optional members, which the
    // Schema cases only accept or refuse.
    const auto info = parse (readCorpusFile ("sdk-style.json"));
    // Everything below dereferences `info`, so the test has to stop here if the file is absent or
    // refused.
    ASSERT_TRUE (info.has_value());

    EXPECT_EQ (bytesOf (info->name), "AGain VST3");
    EXPECT_EQ (bytesOf (info->version), "1.3.1.0");
    EXPECT_EQ (bytesOf (info->factoryInfo.vendor), "Steinberg Media Technologies");
    EXPECT_EQ (bytesOf (info->factoryInfo.url), "https://www.steinberg.net");
    EXPECT_EQ (bytesOf (info->factoryInfo.email), "mailto:info@steinberg.de");
    // One flag is expected set and two unset, so a flag stored in the wrong field shows up.
    EXPECT_TRUE (info->factoryInfo.unicode);
    EXPECT_FALSE (info->factoryInfo.classesDiscardable);
    EXPECT_FALSE (info->factoryInfo.componentNonDiscardable);

    // The size is asserted before element 0 is used, because operator[] on a vector does not check
    // its index.
    ASSERT_EQ (info->compatibility.size(), 1u);
    EXPECT_EQ (bytesOf (info->compatibility[0].newCid), "84E8DE5F92554F5396FAE4133C935A18");
    // The array built from a single string has one element, so this checks the number of old CIDs
    // along with the text.
    EXPECT_EQ (info->compatibility[0].oldCids, juce::StringArray ("6B5B8B2E1F3D4C1A9E5D2C7A8B9F0E1D"));

    // Both classes are indexed below, so a wrong count has to end the test.
    ASSERT_EQ (info->classes.size(), 2u);
    // Refers into `info`, which lives until the end of the test.
    const auto& effect = info->classes[0];
    EXPECT_EQ (bytesOf (effect.cid), "84E8DE5F92554F5396FAE4133C935A18");
    EXPECT_EQ (bytesOf (effect.category), "Audio Module Class");
    EXPECT_EQ (bytesOf (effect.name), "AGain VST3");
    EXPECT_EQ (bytesOf (effect.vendor), "Steinberg Media Technologies");
    EXPECT_EQ (bytesOf (effect.version), "1.3.1.0");
    EXPECT_EQ (bytesOf (effect.sdkVersion), "VST 3.7.9");
    EXPECT_EQ (effect.subCategories, juce::StringArray ("Fx"));
    EXPECT_EQ (effect.classFlags, 1u);
    // The largest value the field accepts, as largest_int32 above shows, here in a complete file.
    EXPECT_EQ (effect.cardinality, 2147483647);
    // Asserted for the same reason as the other sizes: two snapshots are indexed next.
    ASSERT_EQ (effect.snapshots.size(), 2u);
    // Exact comparison works for these floating-point values, since 1.0 and 2.0 have exact binary
    // forms.
    EXPECT_EQ (effect.snapshots[0].scaleFactor, 1.0);
    EXPECT_EQ (bytesOf (effect.snapshots[0].path), "Contents/Resources/Snapshots/84E8DE5F92554F5396FAE4133C935A18_snapshot.png");
    EXPECT_EQ (effect.snapshots[1].scaleFactor, 2.0);
    EXPECT_EQ (bytesOf (effect.snapshots[1].path), "Contents/Resources/Snapshots/84E8DE5F92554F5396FAE4133C935A18_snapshot_2.0x.png");

    // The second class has no sub categories and no snapshots. Its lists must come out empty and
    // not keep anything of the class before it.
    const auto& controller = info->classes[1];
    EXPECT_EQ (bytesOf (controller.cid), "D39D5B65D7AF42FA843F4AC841EB04F0");
    EXPECT_EQ (bytesOf (controller.category), "Component Controller Class");
    EXPECT_EQ (bytesOf (controller.name), "AGain VST3Controller");
    EXPECT_TRUE (controller.subCategories.isEmpty());
    EXPECT_EQ (controller.classFlags, 0u);
    EXPECT_TRUE (controller.snapshots.empty());
}

// Cuts the file after each number of bytes up to the last brace, so an early end is tried inside
// every kind of token the file contains.
TEST (ModuleInfoContent, EveryTruncationOfAGoodFileIsRejected)
{
    const auto text = readCorpusFile ("sdk-style.json");
    // Also protects the loop: in an empty text rfind would return npos, and the loop would then
    // run far past the end of the data.
    ASSERT_TRUE (parse (text).has_value());

    // The last bytes are a line break after the closing brace; cutting those leaves a good file.
    const auto lastBrace = text.rfind ('}');

    // A cut to lastBrace bytes holds everything before the brace, so it is the longest one that
    // must fail. For "{}" and a line break lastBrace is 1: lengths 0 and 1 are refused, and length
    // 2 would be whole. The rest of the text still lies in memory behind the cut, so a parser that
    // read past `length` could be caught by accepting.
    for (size_t length = 0; length <= lastBrace; ++length)
        EXPECT_FALSE (parseModuleInfo (text.data(), length)) << "cut to " << length << " bytes";
}

// The empty string and the one with spaces around it would be lost or changed if the list were
// trimmed or cleaned of empty entries.
TEST (ModuleInfoContent, SubCategoriesKeepEmptyElementsAndOrder)
{
    const auto info = parse (withClass (classKeys + R"(, "Sub Categories": ["Fx", "", "Instrument", " Synth "])"));
    ASSERT_TRUE (info.has_value());

    // at() throws on an empty vector, which fails the test instead of reading outside it.
    const auto& sub = info->classes.at (0).subCategories;
    // StringArray::size() returns a signed int, hence 4 here and not 4u as for the vectors.
    ASSERT_EQ (sub.size(), 4);
    EXPECT_EQ (bytesOf (sub[0]), "Fx");
    EXPECT_EQ (bytesOf (sub[1]), "");
    EXPECT_EQ (bytesOf (sub[2]), "Instrument");
    EXPECT_EQ (bytesOf (sub[3]), " Synth ");
}

// Classes are not merged by name or by CID, nor sorted: three entries go in and three come out, in
// the same order.
TEST (ModuleInfoContent, ClassesKeepFileOrderAndDuplicates)
{
    // "C" with both quotes stands once in classKeys, as the class name, so only that is changed.
    const auto one = "{" + replaced (classKeys, R"("C")", R"("Same")") + "}";
    // The CID "short" would be refused by tuidFromCid() for its length, but the parser takes it:
    // it checks only that a CID is a string.
    const auto other = R"({"CID": "short", "Category": "Other", "Name": "Second", "Vendor": "CV", "Version": "3", "SDKVersion": "S", "Class Flags": 0, "Cardinality": 1})";
    // The same class stands first and third, with the other between them, so both sorting and
    // removing duplicates would change the result.
    const auto info = parse (replaced (minimal, "[]", "[" + one + "," + other + "," + one + "]"));
    ASSERT_TRUE (info.has_value());
    ASSERT_EQ (info->classes.size(), 3u);
    EXPECT_EQ (bytesOf (info->classes[0].name), "Same");
    EXPECT_EQ (bytesOf (info->classes[1].name), "Second");
    // The CID is kept as written, without being checked or converted.
    EXPECT_EQ (bytesOf (info->classes[1].cid), "short");
    EXPECT_EQ (bytesOf (info->classes[2].name), "Same");
}

//==============================================================================
using Tuid = std::array<juce::uint8, 16>;

// In plain order each pair of digits is one byte, first pair first: "B9" gives byte 0 and "FD"
// byte 15. Lower-case digits give the same bytes.
TEST (ModuleInfoCid, PairsOfHexDigitsBecomeBytesInPlainOrder)
{
    // An empty optional is unequal to any value, so no separate check is needed. The parentheses
    // around Tuid keep the macro from taking the commas in the braces as separators between its
    // arguments.
    EXPECT_EQ (tuidFromCid ("B9F9ADE1CD9C4B6DA57E61E3123535FD", CidByteOrder::plain),
               (Tuid { 0xB9, 0xF9, 0xAD, 0xE1, 0xCD, 0x9C, 0x4B, 0x6D, 0xA5, 0x7E, 0x61, 0xE3, 0x12, 0x35, 0x35, 0xFD }));
    // The same CID in lower case must give the identical sixteen bytes.
    EXPECT_EQ (tuidFromCid ("b9f9ade1cd9c4b6da57e61e3123535fd", CidByteOrder::plain),
               (Tuid { 0xB9, 0xF9, 0xAD, 0xE1, 0xCD, 0x9C, 0x4B, 0x6D, 0xA5, 0x7E, 0x61, 0xE3, 0x12, 0x35, 0x35, 0xFD }));
}

// The first eight digits are one 32-bit field and the next two groups of four are 16-bit fields,
// each stored lowest byte first: B9F9ADE1 becomes E1 AD F9 B9, CD9C becomes 9C CD and 4B6D becomes
// 6D 4B. The last eight pairs keep their order.
TEST (ModuleInfoCid, ComOrderStoresData1To3LittleEndian)
{
    EXPECT_EQ (tuidFromCid ("B9F9ADE1CD9C4B6DA57E61E3123535FD", CidByteOrder::com),
               (Tuid { 0xE1, 0xAD, 0xF9, 0xB9, 0x9C, 0xCD, 0x6D, 0x4B, 0xA5, 0x7E, 0x61, 0xE3, 0x12, 0x35, 0x35, 0xFD }));
}

// sscanf skips leading spaces, takes a sign and stops at the first character that is no hex digit.
// So "1G" and " 1" give 01, "-1" gives FF and "ZZ" gives 00. Text of this kind is converted and
// not refused, as long as it is 32 bytes long.
TEST (ModuleInfoCid, EachFieldIsReadAsSscanfReadsItAlone)
{
    // Pairs 0 "ZZ", 1 "1G", 2 " 1", 8 "-1", 15 "é" (two bytes); the rest are hex.
    // In COM order the first eight characters are one field, "ZZ1G 1E1", which holds no hex digit.
    EXPECT_EQ (tuidFromCid (juce::String::fromUTF8 ("ZZ1G 1E1CD9C4B6D-17E61E3123535\xC3\xA9"), CidByteOrder::plain),
               (Tuid { 0x00, 0x01, 0x01, 0xE1, 0xCD, 0x9C, 0x4B, 0x6D, 0xFF, 0x7E, 0x61, 0xE3, 0x12, 0x35, 0x35, 0x00 }));
    // The same text gives other bytes here because the fields are wider. In plain order pairs 1 to
    // 3 are read as 01, 01 and E1, but as one field the text fails at its first character, which
    // makes all four bytes 00.
    EXPECT_EQ (tuidFromCid (juce::String::fromUTF8 ("ZZ1G 1E1CD9C4B6D-17E61E3123535\xC3\xA9"), CidByteOrder::com),
               (Tuid { 0x00, 0x00, 0x00, 0x00, 0x9C, 0xCD, 0x6D, 0x4B, 0xFF, 0x7E, 0x61, 0xE3, 0x12, 0x35, 0x35, 0x00 }));
}

// A CID with one odd pair or field, and the two identifiers that must follow from the bytes read.
struct OddCidCase
{
    const char* name;
    // Must be 32 bytes long, because both tests dereference the result of tuidFromCid() unchecked,
    // and any other length gives an empty one.
    const char* cid;
    // Unsigned, so that values with the top bit set, such as 0xf43aa906, can be written in hex.
    juce::uint32 uniqueId, deprecatedUid;
};

// Shows the case by its name; the tests add the CID to the message themselves.
std::ostream& operator<< (std::ostream& out, const OddCidCase& c) { return out << c.name; }

// Bound to oddPairCases, where one pair of digits is odd and plain order reads each pair alone.
class OddPairInPlainOrder : public testing::TestWithParam<OddCidCase>
{};

// Bound to oddFieldCases, whose rows are written for the field widths of COM order and cannot be
// mixed with the pair rows.
class OddFieldInComOrder : public testing::TestWithParam<OddCidCase>
{};

TEST_P (OddPairInPlainOrder, GivesTheIdentifiersOfTheByteSscanfReads)
{
    // Both calls get the same byte order, since the second has to know how the first laid out the
    // bytes.
    const auto ids = idsFromTuid (*tuidFromCid (GetParam().cid, CidByteOrder::plain), CidByteOrder::plain);
    // The cast compares bit patterns with the unsigned values in the table, whatever the sign of
    // the identifier.
    EXPECT_EQ ((juce::uint32) ids.uniqueId, GetParam().uniqueId) << GetParam().cid;
    EXPECT_EQ ((juce::uint32) ids.deprecatedUid, GetParam().deprecatedUid) << GetParam().cid;
}

TEST_P (OddFieldInComOrder, GivesTheIdentifiersOfTheValueSscanfReads)
{
    // The dereference relies on the rows being 32 bytes long, as in the test for pairs.
    const auto ids = idsFromTuid (*tuidFromCid (GetParam().cid, CidByteOrder::com), CidByteOrder::com);
    EXPECT_EQ ((juce::uint32) ids.uniqueId, GetParam().uniqueId) << GetParam().cid;
    EXPECT_EQ ((juce::uint32) ids.deprecatedUid, GetParam().deprecatedUid) << GetParam().cid;
}

// The worked example's CID with its eighth pair ("6D") replaced; the comment gives the byte read.
const OddCidCase oddPairCases[] {
    { "digit_then_other_letter", "B9F9ADE1CD9C4B1GA57E61E3123535FD", 0x1aaa19bau, 0x1310d25fu }, // 01
    { "space_then_digit", "B9F9ADE1CD9C4B 1A57E61E3123535FD", 0x1aaa19bau, 0x1310d25fu },        // 01
    { "digit_then_space", "B9F9ADE1CD9C4Bf A57E61E3123535FD", 0x1aaa4e48u, 0x2ecee46du },        // 0F
    { "minus_one", "B9F9ADE1CD9C4B-1A57E61E3123535FD", 0x1aadd338u, 0xea87f45du },               // FF
    { "plus_f", "B9F9ADE1CD9C4B+fA57E61E3123535FD", 0x1aaa4e48u, 0x2ecee46du },                  // 0F
    { "minus_f", "B9F9ADE1CD9C4B-FA57E61E3123535FD", 0x1aad9eaau, 0xcec9e24fu },                 // F1
    { "digit_then_minus", "B9F9ADE1CD9C4B1-A57E61E3123535FD", 0x1aaa19bau, 0x1310d25fu },        // 01
    { "zero_x", "B9F9ADE1CD9C4B0xA57E61E3123535FD", 0x1aaa15f9u, 0x7ecc635eu },                  // 00
    { "x_then_digit", "B9F9ADE1CD9C4Bx1A57E61E3123535FD", 0x1aaa15f9u, 0x7ecc635eu },            // 00
    { "plus_minus", "B9F9ADE1CD9C4B+-A57E61E3123535FD", 0x1aaa15f9u, 0x7ecc635eu },              // 00
    { "space_minus", "B9F9ADE1CD9C4B -A57E61E3123535FD", 0x1aaa15f9u, 0x7ecc635eu },             // 00
};

// Rows that read as the same byte must expect the same identifiers: "1G", " 1" and "1-" all read
// as 01 and share 0x1aaa19ba and 0x1310d25f. A new row can be checked against the others this way.
INSTANTIATE_TEST_SUITE_P (ModuleInfoCid, OddPairInPlainOrder, testing::ValuesIn (oddPairCases), caseName<OddCidCase>);

// The worked example's CID with one field replaced; the comment gives the field's value.
const OddCidCase oddFieldCases[] {
    { "data1_digit_then_other_letter", "1GF9ADE1CD9C4B6DA57E61E3123535FD", 0xf43aa906u, 0x6a2bf534u }, // 00000001
    { "data1_space_minus", " -B9F9ADCD9C4B6DA57E61E3123535FD", 0x6a142974u, 0x9a2b9f21u },             // FF460653
    { "data1_zero_x_prefix", "0xF9ADE1CD9C4B6DA57E61E3123535FD", 0x73abaf26u, 0xe8bc42e8u },           // 00F9ADE1
    { "data1_without_digit", "x1F9ADE1CD9C4B6DA57E61E3123535FD", 0xf43a34a7u, 0x889a1755u },           // 0
    { "data2_digit_then_space", "B9F9ADE1f CD4B6DA57E61E3123535FD", 0x7c5eaf26u, 0xe0c25b41u },        // 000F
    { "data2_minus", "B9F9ADE1-CD94B6DA57E61E3123535FD", 0x0976af26u, 0x09ccc85cu },                   // F327
    { "data2_plus_minus", "B9F9ADE1+-CD4B6DA57E61E3123535FD", 0x440faf26u, 0x6d59aab0u },              // 0
    { "data3_space_then_digits", "B9F9ADE1CD9C 4B6A57E61E3123535FD", 0x19a23a2fu, 0x02eaceb1u },       // 04B6
    { "data3_minus_one", "B9F9ADE1CD9C-1 6A57E61E3123535FD", 0x1d518738u, 0xc685e583u },               // FFFF
    { "data3_zero_x_prefix", "B9F9ADE1CD9C0x4BA57E61E3123535FD", 0x1991a484u, 0xe097e9b8u },           // 004B
    { "pair_after_data3_minus_f", "B9F9ADE1CD9C4B6D-F7E61E3123535FD", 0x4eabaf26u, 0x993ec755u },      // F1
};

// A minus wraps within the width of the field: "-CD9" in the second field is 10000 - CD9 = F327 in
// hex, and " -B9F9AD" in the first is FF460653. "0x" is taken as a prefix, so "0x4B" is 004B. The
// last row has its odd text behind the three fields, where COM order too reads single pairs, and
// "-F" gives F1.
INSTANTIATE_TEST_SUITE_P (ModuleInfoCid, OddFieldInComOrder, testing::ValuesIn (oddFieldCases), caseName<OddCidCase>);

// The length is the one thing that makes tuidFromCid() refuse a CID in these tests; odd characters
// are read as shown above.
TEST (ModuleInfoCid, CidMustBeExactly32Bytes)
{
    // Tried are 0, 31 and 33 bytes, and the form with braces and hyphens, which has 38. The last
    // one has 32 characters, but each é takes two bytes, so it is 34 bytes long: bytes are counted
    // and not characters.
    for (const auto* cid : { "", "B9F9ADE1CD9C4B6DA57E61E3123535F", "B9F9ADE1CD9C4B6DA57E61E3123535FD0",
                             "{B9F9ADE1-CD9C-4B6D-A57E-61E3123535FD}", "B9F9ADE1CD9C4B6DA57E61E3123535\xC3\xA9\xC3\xA9" })
    {
        // fromUTF8 makes the é one character of the string; the plain constructor is not meant for
        // bytes above 7F.
        EXPECT_FALSE (tuidFromCid (juce::String::fromUTF8 (cid), CidByteOrder::plain).has_value()) << cid;
        EXPECT_FALSE (tuidFromCid (juce::String::fromUTF8 (cid), CidByteOrder::com).has_value()) << cid;
    }
}

// One CID in both byte orders gives the same uniqueId but different deprecatedUid values. So
// uniqueId does not depend on the layout of the bytes, while deprecatedUid does.
TEST (ModuleInfoCid, WorkedExampleGivesJuceIdentifiers)
{
    const auto plain = idsFromTuid (*tuidFromCid ("B9F9ADE1CD9C4B6DA57E61E3123535FD", CidByteOrder::plain), CidByteOrder::plain);
    EXPECT_EQ ((juce::uint32) plain.uniqueId, 0x1aabaf26u);
    EXPECT_EQ ((juce::uint32) plain.deprecatedUid, 0x9fefa6cbu);

    // The sixteen bytes differ from the plain ones in the first eight places, yet uniqueId below
    // must be equal.
    const auto com = idsFromTuid (*tuidFromCid ("B9F9ADE1CD9C4B6DA57E61E3123535FD", CidByteOrder::com), CidByteOrder::com);
    EXPECT_EQ ((juce::uint32) com.uniqueId, 0x1aabaf26u);
    EXPECT_EQ ((juce::uint32) com.deprecatedUid, 0xc2657521u);
}

// Covers the extremes, all bits set and none set, and a CID with an unreadable first pair.
TEST (ModuleInfoCid, IdentifiersOfOtherCids)
{
    // Local to this test because its rows need no name: they run in a loop and not as separate
    // tests.
    struct Case
    {
        const char* cid;
        juce::uint32 uniqueId, deprecatedUid;
    };

    // The row with "ZZ" reads its first byte as 00. It has the same uniqueId, 0x73abaf26, as
    // data1_zero_x_prefix above, whose first field is 00F9ADE1 in COM order: the same digits
    // reached by another way.
    for (const auto& c : { Case { "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0xffff87c0u, 0x3082df00u }, // bytes sign-extend
                           Case { "00000000000000000000000000000000", 0u, 0u },
                           Case { "84E8DE5F92554F5396FAE4133C935A18", 0xae615039u, 0xfb213334u },
                           Case { "ZZF9ADE1CD9C4B6DA57E61E3123535FD", 0x73abaf26u, 0x2f642fa4u } })
    {
        // Each CID in the list is 32 bytes long, which the dereference depends on.
        const auto ids = idsFromTuid (*tuidFromCid (c.cid, CidByteOrder::plain), CidByteOrder::plain);
        EXPECT_EQ ((juce::uint32) ids.uniqueId, c.uniqueId) << c.cid;
        EXPECT_EQ ((juce::uint32) ids.deprecatedUid, c.deprecatedUid) << c.cid;
    }
}

//==============================================================================
TEST (ModuleInfoBounds, NestingTo64LevelsIsAcceptedAndDeeperIsRejected)
{
    // Root is level 1 and Factory Info level 2, so an ignored value of n brackets reaches level 2 + n.
    EXPECT_TRUE (parse (withFactory (factoryKeys + ", \"X\": " + nested ("[", "]", 62))).has_value());
    // 63 brackets reach level 65, the first one that is refused, even though the key is ignored
    // and the brackets are balanced.
    EXPECT_FALSE (parse (withFactory (factoryKeys + ", \"X\": " + nested ("[", "]", 63))).has_value());
    // Objects count like arrays. The 0 in the middle adds no level, so 62 objects end at level 64.
    EXPECT_TRUE (parse (withFactory (factoryKeys + ", \"X\": " + nested ("{\"a\":", "}", 62, "0"))).has_value());
    EXPECT_FALSE (parse (withFactory (factoryKeys + ", \"X\": " + nested ("{\"a\":", "}", 63, "0"))).has_value());
}

// The value of this test is that it returns at all: a parser that called itself for each level
// without a limit would use up the stack before it could refuse.
TEST (ModuleInfoBounds, MillionLevelsDeepIsRejectedWithoutOverflowingTheStack)
{
    // Balanced brackets under an ignored key, so the depth is the only ground for refusal.
    EXPECT_FALSE (parse (withFactory (factoryKeys + ", \"X\": " + nested ("[", "]", 1000000))).has_value());
    // Opening braces alone, from the root on, without a key between them.
    EXPECT_FALSE (parse (std::string (1000000, '{')).has_value());
}

TEST (ModuleInfoBounds, FileOfMaximumSizeIsReadAndOneByteMoreIsNot)
{
    auto text = minimal;
    // Spaces may follow the root, so the padding changes the size and nothing else.
    text.resize (maxModuleInfoSize, ' ');
    EXPECT_TRUE (parse (text).has_value());

    // With exactly maxModuleInfoSize bytes accepted above, this single extra space is what must
    // turn the result.
    text.push_back (' ');
    EXPECT_FALSE (parse (text).has_value());
}

// Gives each test a fresh folder on disk, for the functions that take a file and not a text.
class ModuleInfoFile : public testing::Test
{
protected:
    // Used only for a path that is not yet taken. The folder is made there in SetUp().
    juce::TemporaryFile folder;

    // A fatal failure in SetUp() makes gtest skip the test's body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    // Deletes what the test left in the folder along with it. It runs before `folder` is
    // destroyed, whose own clean-up is meant for a single file.
    void TearDown() override { folder.getFile().deleteRecursively(); }

    // Uses the same file name on each call, so a later call in one test replaces the earlier text.
    // The result has to be used before the next call.
    juce::File write (const std::string& text)
    {
        auto file = folder.getFile().getChildFile ("moduleinfo.json");
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in
        // functions that return void.
        EXPECT_TRUE (file.replaceWithData (text.data(), text.size()));
        return file;
    }
};

TEST_F (ModuleInfoFile, GoodFileIsRead)
{
    const auto info = readModuleInfo (write (minimal));
    // Prints the parser's reason if the good file is refused, and stops before the result is
    // dereferenced.
    ASSERT_TRUE (info) << info.reason();
    EXPECT_EQ (bytesOf (info->factoryInfo.vendor), "V");
}

// The text would be usable but for its length, one byte over the bound, so the size must be what
// refuses it.
TEST_F (ModuleInfoFile, FileOverMaximumSizeIsNotRead)
{
    auto text = minimal;
    text.resize (maxModuleInfoSize + 1, ' ');
    EXPECT_FALSE (readModuleInfo (write (text)));
}

TEST_F (ModuleInfoFile, MissingFileFolderAndFifoAreNotRead)
{
    // The folder is new for this test and nothing has been written, so this path does not exist
    // yet.
    const auto missing = folder.getFile().getChildFile ("moduleinfo.json");
    EXPECT_FALSE (readModuleInfo (missing));

    // Puts a folder at the very path tried before, so the name stays the same and only the kind of
    // entry changes.
    ASSERT_TRUE (missing.createDirectory());
    EXPECT_FALSE (readModuleInfo (missing));

    // Opening a FIFO nobody writes to would block for ever.
    const auto fifo = folder.getFile().getChildFile ("fifo.json");
    // Mode 0600 lets the user running the test read and write, so the refusal cannot come from
    // missing permission. A result of 0 means the FIFO was made.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readModuleInfo (fifo));
}

// isWithinModuleInfoBounds() looks only at size and depth. Text that the parser would refuse still
// passes if it keeps both bounds.
TEST_F (ModuleInfoFile, FileWithinTheBoundsMayBeUnusable)
{
    EXPECT_TRUE (isWithinModuleInfoBounds (write ("{ not usable")));
    // 64 levels are the deepest accepted, the same limit as for the parser.
    EXPECT_TRUE (isWithinModuleInfoBounds (write (nested ("[", "]", 64))));
    // Brackets in strings of both quotes and in both kinds of comment do not count, though each
    // run of 65 alone would be too deep. Closing brackets without an opening one do no harm
    // either. In the last string the escaped quote does not end it, so its brackets stay inside.
    EXPECT_TRUE (isWithinModuleInfoBounds (write ("\"" + nested ("[", "", 65) + "\" '" + nested ("{", "", 65) + "' // " + nested ("[", "", 65)
                                                  + "\n/* " + nested ("[", "", 65) + " */ ] } \"\\\" [[\"")));
    // Depth is counted and not the number of brackets: a hundred "[]" side by side in one array
    // reach only level 2.
    EXPECT_TRUE (isWithinModuleInfoBounds (write ("[" + nested ("[]", "", 100) + "]")));
}

// The depth is checked through the whole text, also where it is malformed or stands under an
// unknown key.
TEST_F (ModuleInfoFile, FileNestedTooDeepAnywhereIsPastTheBounds)
{
    EXPECT_FALSE (isWithinModuleInfoBounds (write (nested ("[", "]", 65))));
    // The outer object is level 1, so the 64 objects in it reach level 65.
    EXPECT_FALSE (isWithinModuleInfoBounds (write ("{\"Unknown\": " + nested ("{\"a\":", "}", 64, "0") + "}")));
    // Closing brackets at the start must not take the count below zero. If they did, the two here
    // would bring the 65 that follow down to 63, and the text would pass.
    EXPECT_FALSE (isWithinModuleInfoBounds (write ("x } ] " + nested ("[", "", 65))));
    // The string holds one escaped quote and ends at the next. A scan that ended it at the escaped
    // one would take the last quote as the start of a new string and miss the 65 brackets behind
    // it.
    EXPECT_FALSE (isWithinModuleInfoBounds (write ("/* */ '\\'' " + nested ("[", "", 65))));
}

// The file itself is checked as well: it must exist, be a regular file and have at most
// maxModuleInfoSize bytes.
TEST_F (ModuleInfoFile, FileTooLargeMissingOrNotRegularIsPastTheBounds)
{
    auto text = std::string ("{}");
    // Padded to the exact limit, which still counts as within the bounds.
    text.resize (maxModuleInfoSize, ' ');
    EXPECT_TRUE (isWithinModuleInfoBounds (write (text)));

    text.push_back (' ');
    EXPECT_FALSE (isWithinModuleInfoBounds (write (text)));

    // A name that write() does not use, so this file is missing even though moduleinfo.json now
    // exists.
    const auto other = folder.getFile().getChildFile ("other.json");
    EXPECT_FALSE (isWithinModuleInfoBounds (other));

    // The same path is now a folder, which has to be refused like the missing file.
    ASSERT_TRUE (other.createDirectory());
    EXPECT_FALSE (isWithinModuleInfoBounds (other));

    const auto fifo = folder.getFile().getChildFile ("fifo.json");
    // If the function opened this FIFO to read, the test would hang, as nothing ever writes to it.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (isWithinModuleInfoBounds (fifo));
}

} // namespace
