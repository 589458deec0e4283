/*
 * Checks whether optional packages count as available and what the ImportError says when they do
 * not. The marks that stand in for the build's answer are shared by the whole process, so the
 * tests set them through scoped objects that put the previous mark back.
 */
#include "vemo_core/optional_packages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vemo_testing/optional_package.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

using vemo_testing::ScopedOptionalPackage;

// Returns a plain text when nothing is thrown, so that a missing error shows up as a failed
// comparison.
std::string import_error_of(std::string_view package, std::string_view extras) {
  try {
    check_optional_packages(package, extras);
  } catch (const ImportError& e) {
    return e.what();
  }
  return "no error";
}

TEST(CheckOptionalPackages, RaisesForAnUnknownPackage) {
  EXPECT_FALSE(optional_package_available("llmlingua"));
  EXPECT_EQ(import_error_of("llmlingua", "llmlingua"),
            "Package 'llmlingua' is not available. vemo_ruva has no build option for it (extra: llmlingua).");
}

TEST(CheckOptionalPackages, NamesTheDebianPackageAndOptionOfEachKnownPackage) {
  for (const OptionalPackage& package : optional_packages()) {
    // Marked absent so that the message is the same whether or not this build has the package.
    ScopedOptionalPackage absent(package.name, false);
    // A layer of our own has no Debian package to install.
    const std::string install =
        package.debian_package.empty()
            ? " Rebuild vemo_ruva with -D"
            : " Install the Debian package " + std::string(package.debian_package) + " and rebuild vemo_ruva with -D";
    EXPECT_EQ(import_error_of(package.name, "extra-name"),
              "Package '" + std::string(package.name) + "' is not available." + install +
                  std::string(package.cmake_option) + "=ON (extra: extra-name).");
    EXPECT_TRUE(package.cmake_option.starts_with("VEMO_WITH_")) << package.name;
  }
}

TEST(CheckOptionalPackages, FollowsTheTestMarksAndRestoresThem) {
  // A name no build knows, so that the build's own answer is known: absent.
  {
    ScopedOptionalPackage present("llmlingua", true);
    EXPECT_NO_THROW(check_optional_packages("llmlingua", "llmlingua"));
    {
      ScopedOptionalPackage absent("llmlingua", false);
      EXPECT_THROW(check_optional_packages("llmlingua", "llmlingua"), ImportError);
    }
    // The end of the inner scope brings back the outer mark, true, and does not simply clear it.
    EXPECT_TRUE(optional_package_available("llmlingua"));
  }
  EXPECT_FALSE(optional_package_available("llmlingua"));
  // The call returns the previous mark, so nullopt proves that none was left behind.
  EXPECT_EQ(set_optional_package_override("llmlingua", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vemo_core
