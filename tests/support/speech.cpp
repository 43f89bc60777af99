#include "support/speech.hpp"

#include "support/command.hpp"

namespace quillmere::test {

void speak_to_wav(const std::string& text, const std::filesystem::path& wav, const std::string& voice) {
  auto spoken = std::filesystem::path(wav).replace_extension(".espeak.wav");
  run_checked({"espeak-ng", "-v", voice, "-w", spoken.string(), text});
  run_checked({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string()});
  std::filesystem::remove(spoken);
}

}  // namespace quillmere::test
