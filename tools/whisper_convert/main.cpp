// quillmere-whisper-convert: a CTranslate2 Whisper model (as PyPI wheels carry it) into the model
// file whisper.cpp loads.
#include <iostream>
#include <optional>
#include <string_view>

#include "convert.hpp"
#include "text.hpp"

namespace {

using quillmere::whisper_convert::concat;
using quillmere::whisper_convert::ConvertRequest;

constexpr std::string_view usage =
    "usage: quillmere-whisper-convert --model PART [--model PART ...] --config config.json "
    "--vocabulary vocabulary.txt --output OUT.bin";

std::expected<ConvertRequest, std::string> parse_arguments(int argc, char** argv) {
  ConvertRequest request;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    std::filesystem::path* slot = nullptr;
    if (option == "--config") slot = &request.config;
    if (option == "--vocabulary") slot = &request.vocabulary;
    if (option == "--output") slot = &request.output;
    if (!slot && option != "--model") return std::unexpected(concat("unknown option ", option));
    if (i + 1 >= argc) return std::unexpected(concat(option, " needs a value"));
    if (!slot) {
      request.model_parts.emplace_back(argv[i + 1]);
    } else if (!slot->empty()) {
      return std::unexpected(concat(option, " given twice"));
    } else {
      *slot = argv[i + 1];
    }
  }
  if (request.model_parts.empty() || request.config.empty() || request.vocabulary.empty() || request.output.empty()) {
    return std::unexpected("--model, --config, --vocabulary and --output are all needed");
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const auto request = parse_arguments(argc, argv);
  if (!request) {
    std::cerr << "quillmere-whisper-convert: " << request.error() << "\n" << usage << "\n";
    return 1;
  }
  const auto summary = quillmere::whisper_convert::convert(*request);
  if (!summary) {
    std::cerr << "quillmere-whisper-convert: " << summary.error() << "\n";
    return 1;
  }
  const auto& h = summary->hparams;
  std::cout << concat("wrote ", request->output.string(), ": n_vocab ", h.n_vocab, ", audio ", h.n_audio_ctx, " x ",
                      h.n_audio_state, " (", h.n_audio_head, " heads, ", h.n_audio_layer, " layers), text ",
                      h.n_text_ctx, " x ", h.n_text_state, " (", h.n_text_head, " heads, ", h.n_text_layer,
                      " layers), ", h.n_mels, " mels, f16, ", summary->bytes, " bytes\n");
  return 0;
}
