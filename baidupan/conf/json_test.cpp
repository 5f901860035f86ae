/*
 * Checks parsing with and without a tail, and how decoded keys reach a record's fields. Most
 * decoding tests go through a small record with one field of each supported type.
 */
#include "baidupan/conf/json.h"

#include <gtest/gtest.h>

#include "baidupan/conf/cnf.h"
#include "tests/support/ok.h"

namespace baidupan::conf {
namespace {

struct Record {
  std::string Code;
  int64_t Number = 0;
  uint64_t Id = 0;
  bool Flag = false;

  // The decoder points into this record, so it may be used only while the record lives and stays
  // where it is.
  FieldDecoder Fields() {
    FieldDecoder d;
    d.String("code", &Code).Int64("number", &Number).Uint64("id", &Id).Bool("flag", &Flag);
    return d;
  }
};

TEST(JsonTest, ParseWholeAndFirstValue) {
  EXPECT_OK(ParseJson(" {\"a\":1} \n"));
  auto trailing = ParseJson("{\"a\":1} tail");
  EXPECT_FALSE(trailing.ok());
  EXPECT_NE(trailing.err.text(), "");

  // The nested array and object show that the end of the first value is found by structure, not at
  // the first closing brace; the second line and the garbage are not looked at.
  auto first = ParseFirstJson("{\"a\":[1,{\"b\":2}]}\n{\"old\":true}garbage");
  ASSERT_OK(first);
  EXPECT_EQ(first.value.dump(), "{\"a\":[1,{\"b\":2}]}");

  for (const char* bad : {"", "   ", "<html>", "{\"a\":"}) {
    auto r = ParseFirstJson(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.err.text(), "") << bad;
  }
}

TEST(JsonTest, DecodeMatchesKeysExactlyThenIgnoringCase) {
  Record r;
  // The id is the largest uint64, which would not fit a signed field, and "other" has no field and
  // is passed over.
  ASSERT_TRUE(r.Fields()
                  .DecodeText(R"({"CODE":"x","Number":-7,"id":18446744073709551615,)"
                              R"("flag":true,"other":[1,2]})")
                  .ok());
  EXPECT_EQ(r.Code, "x");
  EXPECT_EQ(r.Number, -7);
  EXPECT_EQ(r.Id, 18446744073709551615ull);
  EXPECT_TRUE(r.Flag);

  Record exact;
  // An exact key and a case variant of it: the later one in the text wins, as both name the field.
  ASSERT_OK(exact.Fields().DecodeText(R"({"Code":"folded","code":"exact"})"));
  EXPECT_EQ(exact.Code, "exact");
}

TEST(JsonTest, DecodeMismatchesAndNulls) {
  Record r;
  // The bad value comes first in the text, so "code" is filled only if decoding goes on after the
  // mismatch.
  platform::Error err = r.Fields().DecodeText(R"({"number":"12","code":"kept","flag":null})");
  EXPECT_FALSE(err.ok());     // the text in "number" is reported ...
  EXPECT_EQ(r.Code, "kept");  // ... after the other keys were applied
  EXPECT_EQ(r.Number, 0);

  // Values close to acceptable ones: 5.0 is whole but written as a float, 9223372036854775808 is
  // one above the int64 maximum, and -1 is below the unsigned range.
  const char* mismatches[] = {R"({"number":5.0})",
                              R"({"number":9223372036854775808})",
                              R"({"id":-1})",
                              R"({"flag":"true"})",
                              "[1]",
                              "\"text\""};
  for (const char* text : mismatches) {
    Record m;
    EXPECT_FALSE(m.Fields().DecodeText(text).ok()) << text;
  }

  Record none;
  // A null document counts as success and leaves the record at its defaults.
  EXPECT_OK(none.Fields().DecodeText("null"));
  EXPECT_EQ(none.Code, "");
}

TEST(JsonTest, ResponseBaseKeysAtTopLevel) {
  CloudDiskResponseBase base;
  FieldDecoder d;
  // The shared head registers its keys with the caller's decoder, so they are read from the same
  // object as the reply's own keys.
  base.AddFields(d);
  ASSERT_OK(d.DecodeText(R"({"errno":-6,"errmsg":"bad","request_id":4242,"total":1})"));
  EXPECT_EQ(base.ErrorCode, -6);
  EXPECT_EQ(base.ErrorMsg, "bad");
  EXPECT_EQ(base.RequestID, 4242u);
}

}  // namespace
}  // namespace baidupan::conf
