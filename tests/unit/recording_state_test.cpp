/*
 * Checks the two text forms of a recording state and the display text of speech-recognition
 * errors. The JSON form writes a plain state as a string and wraps an error message in an object.
 * The log form capitalises the name and quotes the message. Both forms escape quotes, newlines and
 * backslashes, and both accept an empty message.
 */
#include <gtest/gtest.h>

#include "app/types.hpp"
#include "asr/provider.hpp"

namespace quillmere {
namespace {

TEST(RecordingStateText, JsonAndLogFormsEscapeTheMessage) {
  struct Case {
    RecordingState state;
    const char* json_text;
    const char* log_text;
  };
  const Case cases[] = {
      {RecordingState::idle(), R"("idle")", "Idle"},
      {RecordingState::recording(), R"("recording")", "Recording"},
      {RecordingState::transcribing(), R"("transcribing")", "Transcribing"},
      {RecordingState::error("No microphone"), R"({"error":"No microphone"})", R"(Error("No microphone"))"},
      {RecordingState::error("say \"hi\"\nbye\\"), R"({"error":"say \"hi\"\nbye\\"})", R"(Error("say \"hi\"\nbye\\"))"},
      {RecordingState::error(""), R"({"error":""})", R"(Error(""))"},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the case's log text.
    SCOPED_TRACE(c.log_text);
    EXPECT_EQ(c.state.to_json_text(), c.json_text);
    EXPECT_EQ(to_string(c.state), c.log_text);
  }
}

TEST(RecordingStateText, InvalidUtf8StillWrites) {
  // A byte that is not valid UTF-8 is written as the three-byte encoding of U+FFFD rather than
  // making the write fail.
  EXPECT_EQ(RecordingState::error("bad \xff byte").to_json_text(), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(AsrErrorText, DisplayTexts) {
  EXPECT_EQ(to_string(AsrError::network("No input audio device found")), "Network error: No input audio device found");
  EXPECT_EQ(to_string(AsrError::audio_too_short()), "Audio too short (minimum 1 second required)");
}

}  // namespace
}  // namespace quillmere
