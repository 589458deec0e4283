/*
 * Checks filled output, the exception type for each kind of malformed template, and the listing of
 * field names, through the public functions alone.
 */
#include "vemo_core/template.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

TEST(FormatTemplate, FillsPlaceholdersWithTextForms) {
  Kwargs values{{"name", "Ann"}, {"n", 2}, {"f", 0.5}, {"none", Value()}, {"d", Dict{{"k", List{1, "x"}}}}};
  struct Case {
    const char* text;
    const char* filled;
  } cases[] = {
      {"Hi {name}!", "Hi Ann!"},
      {"{n} and {f} and {none}", "2 and 0.5 and None"},
      {"{name!r}", "'Ann'"},
      {"{{literal}} {{{name}}}", "{literal} {Ann}"},
      {"{d[k][1]}", "x"},
      {"{d}", "{'k': [1, 'x']}"},
      {"no fields", "no fields"},
      {"", ""},
  };
  // In "{d[k][1]}" the key k is not a number and is looked up as text, while 1 is an index into
  // the list found there.
  for (const auto& c : cases) EXPECT_EQ(format_template(c.text, values), c.filled) << c.text;
  EXPECT_EQ(format_template("{a}", Dict{{"a", true}}), "True");
}

TEST(FormatTemplate, RaisesForMalformedTemplates) {
  Kwargs values{{"a", 1}};
  try {
    // Two names have no value; the error must carry the first, since the scan stops there.
    format_template("{a} {missing} {other}", values);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'missing'");
  }
  EXPECT_THROW(format_template("{}", values), IndexError);
  EXPECT_THROW(format_template("{0}", values), IndexError);
  EXPECT_THROW(format_template("a } b", values), ValueError);
  // Here the brace is the last character; in "{a" below, text follows it but no '}' does. The
  // scanner throws from a different check for each.
  EXPECT_THROW(format_template("a {", values), ValueError);
  EXPECT_THROW(format_template("{a", values), ValueError);
  EXPECT_THROW(format_template("{a:>5}", values), ValueError);
}

TEST(FormatTemplate, ListsFieldNamesOnce) {
  // "{{x}}" is literal text, so x is not a field.
  EXPECT_EQ(template_field_names("{b} {{x}} {a!r} {b}"), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace vemo_core
