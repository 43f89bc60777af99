#include "convert.hpp"

#include "ct2_model.hpp"
#include "ggml_writer.hpp"
#include "mel_filters.hpp"
#include "vocabulary.hpp"

namespace quillmere::whisper_convert {

std::expected<ConvertSummary, std::string> convert(const ConvertRequest& request) {
  auto model = read_ct2_model(request.model_parts);
  if (!model) return std::unexpected(model.error());
  auto weights = map_whisper_weights(*model);
  if (!weights) return std::unexpected(weights.error());
  auto vocabulary =
      read_vocabulary(request.vocabulary, request.config, static_cast<std::size_t>(weights->hparams.n_vocab));
  if (!vocabulary) return std::unexpected(vocabulary.error());

  const WhisperFile file{.hparams = weights->hparams,
                         .filter_mels = weights->hparams.n_mels,
                         .filter_bins = whisper_fft_bins,
                         .filters = mel_filters(weights->hparams.n_mels),
                         .tokens = std::move(vocabulary->ordinary),
                         .tensors = std::move(weights->tensors)};
  auto bytes = write_whisper_file(file, request.output);
  if (!bytes) return std::unexpected(bytes.error());
  return ConvertSummary{weights->hparams, *bytes};
}

}  // namespace quillmere::whisper_convert
