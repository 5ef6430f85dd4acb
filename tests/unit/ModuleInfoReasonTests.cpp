// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/moduleinfo/ModuleInfo.h"

#include <gtest/gtest.h>

namespace
{

// Every required key and one class, a key to a line, so that a fault's line is plain to see.
const std::string usable = "{\n"
                           "  \"Name\": \"N\",\n"
                           "  \"Version\": \"1\",\n"
                           "  \"Factory Info\": {\"Vendor\": \"V\", \"URL\": \"U\", \"E-Mail\": \"E\", \"Flags\": {}},\n"
                           "  \"Classes\": [\n"
                           "    {\"CID\": \"C\", \"Category\": \"A\", \"Name\": \"N\", \"Vendor\": \"V\", \"Version\": \"1\",\n"
                           "     \"SDKVersion\": \"S\", \"Class Flags\": 0, \"Cardinality\": 1}\n"
                           "  ]\n"
                           "}\n";

std::string replaced (const std::string& what, const std::string& with)
{
    auto text = usable;
    const auto at = text.find (what);
    EXPECT_NE (at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace (at, what.size(), with);
}

struct Refusal
{
    // Becomes the last part of the test's name through the lambda in the instantiation, so it must
    // be unique in the table and hold only letters, digits and underscores.
    const char* name;
    std::string document;
    std::string reason;
};

class ModuleInfoRefusal : public testing::TestWithParam<Refusal>
{
};

TEST_P (ModuleInfoRefusal, SaysWhichKeyLineAndBound)
{
    const auto& document = GetParam().document;
    const auto info = parseModuleInfo (document.data(), document.size());
    // ASSERT leaves the test when the document is accepted, so a reason is compared only for a
    // refused one.
    ASSERT_FALSE (info);
    EXPECT_EQ (info.reason(), GetParam().reason);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Refusals, ModuleInfoRefusal, testing::Values (
    Refusal { "unknown_top_level_key", replaced ("  \"Version\"", "  \"Extra\": 1,\n  \"Version\""), "line 3: unknown key \"Extra\" in the top level" },
    Refusal { "repeated_key", replaced ("  \"Version\"", "  \"Name\": \"M\",\n  \"Version\""), "line 3: key \"Name\" repeated in the top level" },
    Refusal { "missing_key", replaced ("  \"Version\": \"1\",\n", ""), "line 8: key \"Version\" missing in the top level" },
    Refusal { "missing_class_key", replaced (", \"Cardinality\": 1", ""), "line 7: key \"Cardinality\" missing in class 1" },
    Refusal { "unknown_class_key", replaced ("\"Cardinality\": 1", "\"Cardinality\": 1, \"X\": 2"), "line 7: unknown key \"X\" in class 1" },
    Refusal { "unknown_flag", replaced ("\"Flags\": {}", "\"Flags\": {\"Y\": true}"), "line 4: unknown key \"Y\" in Flags" },
    Refusal { "string_of_another_type", replaced ("\"Name\": \"N\",", "\"Name\": 5,"), "line 2: \"Name\" is not a string" },
    Refusal { "integer_out_of_range", replaced ("\"Cardinality\": 1", "\"Cardinality\": 2147483648"), "line 7: \"Cardinality\" is not an integer in range" },
    Refusal { "object_of_another_type", replaced ("\"Flags\": {}", "\"Flags\": []"), "line 4: \"Flags\" is not an object" },
    Refusal { "missing_comma", replaced ("\"Name\": \"N\",", "\"Name\": \"N\""), "line 3: unexpected \"\"\"" },
    Refusal { "control_character", replaced ("\"Name\": \"N\"", "\"Name\": \"N\tM\""), "line 2: control character 9 in a string" },
    Refusal { "string_not_closed", "{\"Name\": \"N", "line 1: a string that is not closed" },
    Refusal { "trailing_text", usable + "x", "line 10: more after the end of the top-level object" },
    Refusal { "byte_order_mark", "\xEF\xBB\xBF" + usable, "line 1: a byte-order mark" },
    Refusal { "too_deep", replaced ("\"Flags\": {}", "\"Flags\": {}, \"Z\": " + std::string (70, '[') + std::string (70, ']')), "line 4: nested deeper than 64 levels" },
    Refusal { "empty", "", "empty" },
    Refusal { "file_ends_early", usable.substr (0, 17), "line 3: the file ends too early" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (ModuleInfoRefusal, TheUsableDocumentIsUsable)
{
    // A control for the table: were the unchanged sample refused, the refusals above could come
    // from the sample and not from the change each case makes.
    EXPECT_TRUE (parseModuleInfo (usable.data(), usable.size()));
}

} // namespace
