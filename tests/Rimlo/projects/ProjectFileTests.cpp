/*
 * Checks the JSON record of a project in both directions, using strings in memory only. Encoding
 * must give one exact text per finish, and decoding must give the same value back. A table then
 * pairs faulty texts with the DecodingError kind each must raise, and the last test goes past
 * ProjectFile::kMaxBytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "Rimlo/projects/ProjectFile.h"
#include "foundation/encoding/DecodingError.h"

namespace rimlo {
namespace {

TEST(ProjectFileTest, EveryFinishComesBackAndTheEmptyRecordIsItsTwentySixBytes) {
  EXPECT_EQ(ProjectFile{}.encode(), R"({"deviceFinish":"special"})");
  // The braces and the colon take 3 bytes, "deviceFinish" with quotes 14 and "special" with quotes
  // 9.
  EXPECT_EQ(ProjectFile{}.encode().size(), 26u);
  std::unordered_set<ProjectFile> distinct;
  for (const DeviceFinish finish : allDeviceFinishes()) {
    SCOPED_TRACE(std::string(rawValue(finish)));
    const ProjectFile file{finish};
    EXPECT_EQ(file.encode(), R"({"deviceFinish":")" + std::string(rawValue(finish)) + R"("})");
    const ProjectFile back = ProjectFile::decode(file.encode());
    EXPECT_EQ(back, file);
    // Equal files must hash equally, or the set below could keep duplicates.
    EXPECT_EQ(std::hash<ProjectFile>()(back), std::hash<ProjectFile>()(file));
    distinct.insert(back);
  }
  // Nine entries remain only if no two finishes decode to equal files.
  EXPECT_EQ(distinct.size(), 9u);
  EXPECT_NE(ProjectFile{DeviceFinish::red}, ProjectFile{DeviceFinish::blue});
}

TEST(ProjectFileTest, DecodingRefusesAnythingButOneOfTheNineTextsWithTheDecodersKinds) {
  using Kind = DecodingError::Kind;
  struct Case {
    const char* text;
    std::optional<Kind> failure;  // none: decodes to red
  };
  // Unknown keys are ignored, while case and spaces count. Null under the key is a missing value,
  // but null as the whole text is a wrong type, like an array or a string there.
  const Case cases[] = {
      {R"({"deviceFinish":"red"})", std::nullopt},
      {R"({"deviceFinish":"red","version":3,"extra":{"nested":[1,2]}})", std::nullopt},
      {R"({"deviceFinish":"Red"})", Kind::dataCorrupted},
      {R"({"deviceFinish":" red"})", Kind::dataCorrupted},
      {R"({"deviceFinish":"red "})", Kind::dataCorrupted},
      {R"({"deviceFinish":""})", Kind::dataCorrupted},
      {R"({})", Kind::keyNotFound},
      {R"({"DeviceFinish":"red"})", Kind::keyNotFound},
      {R"({"deviceFinish":null})", Kind::valueNotFound},
      {R"({"deviceFinish":3})", Kind::typeMismatch},
      {R"({"deviceFinish":["red"]})", Kind::typeMismatch},
      {R"([])", Kind::typeMismatch},
      {R"("red")", Kind::typeMismatch},
      {R"(null)", Kind::typeMismatch},
      {"", Kind::dataCorrupted},
      {R"({"deviceFinish":"red")", Kind::dataCorrupted},
      {R"({"deviceFinish":"red"} trailing)", Kind::dataCorrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.failure) {
      EXPECT_EQ(ProjectFile::decode(c.text).deviceFinish, DeviceFinish::red);
      continue;
    }
    try {
      ProjectFile::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), *c.failure) << error.what();
    }
  }
}

TEST(ProjectFileTest, ARecordOverTheLimitIsRefusedAsCorrupted) {
  std::string text = R"({"deviceFinish":"red","padding":")";
  // The text around the padding adds 35 bytes, so the record exceeds the limit by 35. It is valid
  // JSON with an unknown key, which leaves its size as the only reason to refuse it.
  text.append(ProjectFile::kMaxBytes, 'x');
  text += "\"}";
  try {
    ProjectFile::decode(text);
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
  }
}

}  // namespace
}  // namespace rimlo
