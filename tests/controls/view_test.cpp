/*
 * Checks how bindings turn into rows for display: their order, names, short labels, default flag
 * and JSON form. The row tests feed default_bindings, or a copy changed through set_binding, to
 * binding_rows and then look rows up by id. The label helpers are tested on their own with single
 * sources.
 */
#include "controls/view.h"

#include <gtest/gtest.h>

#include "controls/edits.h"

namespace velorum::controls {
namespace {

using nlohmann::json;

// The id has to be in rows, because the search result is dereferenced unchecked. The reference
// points into rows, so the vector has to outlive it.
const BindingRow& row_of(const std::vector<BindingRow>& rows, std::string_view id) {
  return *std::ranges::find(rows, id, &BindingRow::id);
}

TEST(BindingRows, TheBuiltInRows) {
  const auto rows = binding_rows(default_bindings());
  ASSERT_EQ(rows.size(), 16u);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"dpad_up", "dpad_right", "dpad_down", "dpad_left", "cross", "circle", "square",
                                      "triangle", "l1", "r1", "l2", "r2", "l3", "r3", "select", "start"}));
  // The key column shows W alone although Enter is bound too: it takes the first source of its
  // family.
  EXPECT_EQ(row_of(rows, "cross"),
            (BindingRow{"cross", "Cross", "A", {"xinput:A", "key:W", "key:Enter"}, "A", "W", true}));
  EXPECT_EQ(row_of(rows, "select").binding, "Select");
  EXPECT_EQ(row_of(rows, "l3").binding, "L3");
  EXPECT_EQ(row_of(rows, "l3").key, std::nullopt);
  EXPECT_EQ(row_of(rows, "dpad_up").binding, "Up");
  EXPECT_EQ(row_of(rows, "dpad_up").name, "D-pad up");
  EXPECT_EQ(row_of(rows, "dpad_right").name, "D-pad right");
  // This column holds the plain key name; the short form 'Bksp' appears only in the binding
  // column, as the next test shows.
  EXPECT_EQ(row_of(rows, "triangle").key, "Backspace");
}

TEST(BindingRows, ChangedAndMissingButtons) {
  Bindings bindings = default_bindings();
  ASSERT_TRUE(set_binding(bindings, "triangle", {"key:Backspace"}));
  ASSERT_TRUE(set_binding(bindings, "l2", {"xinput:LT | deadzone=0.100 curve=linear", "key:F"}));
  bindings.erase("r3");
  const auto rows = binding_rows(bindings);
  EXPECT_EQ(row_of(rows, "triangle").binding, "Bksp");
  EXPECT_FALSE(row_of(rows, "triangle").is_default);
  // The binding column keeps the options of the source, while the xinput column drops them.
  EXPECT_EQ(row_of(rows, "l2").binding, "LT | deadzone=0.100 curve=linear");
  EXPECT_EQ(row_of(rows, "l2").xinput, "LT");
  // A button missing from the bindings keeps its row, with a dash for its binding, and does not
  // count as default.
  EXPECT_EQ(row_of(rows, "r3"), (BindingRow{"r3", "R3", "-", {}, std::nullopt, std::nullopt, false}));
}

TEST(Labels, NamesAndFamilies) {
  // Only the first colon ends the family, so 'key:a:b' is labelled 'a:b'.
  const std::pair<std::optional<std::string>, std::string> labels[] = {
      {std::nullopt, "-"},           {"key:Backspace", "Bksp"},   {"key:W", "W"},         {"xinput:Back", "Select"},
      {"xinput:RThumb", "R3"},       {"xinput:DpadLeft", "Left"}, {"nocolon", "nocolon"}, {"key:a:b", "a:b"},
      {"xinput:DpadRight", "Right"}, {"xinput:DpadDown", "Down"},
  };
  for (const auto& [source, label] : labels) EXPECT_EQ(source_label(source), label);
  EXPECT_EQ(binding_entries({"key:W", "xinput:B | x=y"}, "xinput"), "B");
  // An empty name gives an empty text, but no source of that family gives no value; callers can
  // tell the two apart.
  EXPECT_EQ(binding_entries({"key:"}, "key"), "");
  EXPECT_EQ(binding_entries({"xinput:A"}, "key"), std::nullopt);
  EXPECT_EQ(control_display_name("start"), "Start");
  EXPECT_EQ(control_display_name("lstick_x"), std::nullopt);
  for (const char* id : {"Cross", "lstick_x", "", "cross "}) EXPECT_FALSE(is_rebindable_control(id)) << id;
  for (const auto id : kButtonActions) EXPECT_TRUE(is_rebindable_control(id));
}

// nlohmann::json sorts object members by key, so the dump does not depend on the order they were
// added. An absent key is written as null and not left out.
TEST(BindingRowJson, MembersInKeyOrder) {
  const json row = binding_row_json(binding_rows(default_bindings())[12]);  // l3
  EXPECT_EQ(row.dump(),
            R"({"binding":"L3","id":"l3","is_default":true,"key":null,"name":"L3","sources":["xinput:LThumb"],)"
            R"("xinput":"LThumb"})");
}

}  // namespace
}  // namespace velorum::controls
