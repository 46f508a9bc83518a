// Managed states: one value per type, and error texts that name the type.
#include "launcher/webview/states.h"

#include <gtest/gtest.h>

namespace velorum::launcher::webview::states_test {

// Sits in a named namespace, because its full name is spelled out in the expected error texts.
struct Probe {
  int value = 0;
};

// Before manage(), find() answers null and get() an error. A second Probe is refused and the first
// value, 7, stays, while an int has a place of its own.
TEST(StateRegistry, OneValuePerTypeNamedInTheErrors) {
  StateRegistry states;
  EXPECT_EQ(states.find<Probe>(), nullptr);
  EXPECT_EQ(states.get<Probe>().error(),
            "state() called before manage() for velorum::launcher::webview::states_test::Probe");
  ASSERT_TRUE(states.manage(std::make_shared<Probe>(Probe{7})));
  EXPECT_EQ(states.manage(std::make_shared<Probe>(Probe{8})).error(),
            "state for type 'velorum::launcher::webview::states_test::Probe' is already being managed");
  EXPECT_EQ(states.find<Probe>()->value, 7);
  ASSERT_TRUE(states.manage(std::make_shared<int>(3)));
  EXPECT_EQ(*states.get<int>().value(), 3);
}

// The name carries its namespaces but no "struct" in front.
TEST(StateRegistry, TypeNamesAreTheSourceSpelling) {
  EXPECT_EQ(type_name<int>(), "int");
  EXPECT_EQ(type_name<Probe>(), "velorum::launcher::webview::states_test::Probe");
}

}  // namespace velorum::launcher::webview::states_test
