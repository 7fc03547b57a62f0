#include "recordio/fields/fieldlist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rio::FieldKind;

// The program's lists parse at compile time; this one shows the held form.
constexpr auto kEventLine = rio::fieldList(
    "I3, 1X, I8, 2(1X, 2I1), 1X, F4.1, 2(1X, F5.2), I3, 1X, F4.1, I3, 1X, F3.1, 2X, I3, 1X, "
    "3F7.2, 2X, 8A4");

TEST(FieldList, HoldsTheEventLineFlat) {
  static_assert(kEventLine.valid);
  EXPECT_EQ(kEventLine.fields[0].kind, FieldKind::integer);
  EXPECT_EQ(kEventLine.fields[0].width, 3);
  // I3, 1X and I8 take entries 0 to 2, so entry 3 opens 2(1X, 2I1) and carries the group's repeat.
  EXPECT_EQ(kEventLine.fields[3].kind, FieldKind::groupOpen);
  EXPECT_EQ(kEventLine.fields[3].repeat, 2);
  const rio::Field& last = kEventLine.fields[kEventLine.count - 1];
  EXPECT_EQ(last.kind, FieldKind::character);
  EXPECT_EQ(last.repeat, 8);
  EXPECT_EQ(last.width, 4);
  // The last group at the outer level is 2(1X, F5.2).
  EXPECT_EQ(kEventLine.fields[kEventLine.restartAt].kind, FieldKind::groupOpen);
  // One past the opening is 1X, two past is F5.2. The earlier group 2(1X, 2I1) would show an
  // integer here.
  EXPECT_EQ(kEventLine.fields[kEventLine.restartAt + 2].kind, FieldKind::real);
}

TEST(FieldList, LiteralsBecomeCp866) {
  constexpr auto list = rio::fieldList(R"(T40, "Полевая ВРМ ", /, "a""b")");
  EXPECT_EQ(list.fields[0].kind, FieldKind::tab);
  EXPECT_EQ(list.fields[0].width, 40);
  EXPECT_EQ(list.literal(list.fields[1]), "\x8f\xae\xab\xa5\xa2\xa0\xef \x82\x90\x8c ");
  EXPECT_EQ(list.fields[2].kind, FieldKind::slash);
  // A doubled quote inside a literal stands for one quote character.
  EXPECT_EQ(list.literal(list.fields[3]), "a\"b");
}

TEST(FieldList, WalkerExpandsRepeatsAndGroups) {
  constexpr auto list = rio::fieldList("(2(1X, 2I1), F4.1)");
  rio::FieldWalker walker(list);
  std::string kinds;
  for (const rio::Field* field; (field = walker.next());)
    kinds += field->kind == FieldKind::skip ? 'X' : field->kind == FieldKind::integer ? 'I' : 'F';
  EXPECT_EQ(kinds, "XIIXIIF");
  // The inner group opens the list, so going back to it gives the same seven fields again.
  walker.restart();
  kinds.clear();
  for (const rio::Field* field; (field = walker.next());)
    kinds += field->kind == FieldKind::skip ? 'X' : field->kind == FieldKind::integer ? 'I' : 'F';
  EXPECT_EQ(kinds, "XIIXIIF");
}

TEST(FieldList, RejectsMalformedNotation) {
  // The last entry is balanced; its eight nested groups are too deep.
  for (const char* bad : {"I", "F5", "F5.", "3", "0X", "X", "T", "3T5", "I3,", ",I3", "(I3", "I3)",
                          "2()", "\"open", "I3 I4", "Q3", "1(2(3(4(5(6(7(8(I1))))))))"}) {
    EXPECT_FALSE(rio::parseFieldList(bad).valid) << bad;
  }
  for (const char* good : {"", "/", "//", "I3/I4", "(I3, /, 2X)", "110(\"-\")", "T80, 8A4"}) {
    EXPECT_TRUE(rio::parseFieldList(good).valid) << good;
  }
}

}  // namespace
