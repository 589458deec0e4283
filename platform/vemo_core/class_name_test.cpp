/*
 * Checks that the name comes from the dynamic type, without namespaces or template arguments.
 */
#include "vemo_core/class_name.hpp"

#include <gtest/gtest.h>

namespace outer::inner {
struct Base {
  // A virtual member makes `Base` polymorphic; without one, typeid on a reference would give the
  // static type.
  virtual ~Base() = default;
};
struct Derived : Base {};
template <class T>
struct Holder : Base {};
}  // namespace outer::inner

TEST(ClassName, IsTheUnqualifiedDynamicType) {
  outer::inner::Derived derived;
  const outer::inner::Base& base = derived;
  EXPECT_EQ(vemo_core::class_name(base), "Derived");
  outer::inner::Holder<int> holder;
  EXPECT_EQ(vemo_core::class_name(static_cast<const outer::inner::Base&>(holder)), "Holder");
}
