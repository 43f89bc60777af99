#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ct2_model.hpp"

namespace quillmere::whisper_convert {

enum class GgmlType : std::int32_t { f32 = 0, f16 = 1 };

// A tensor of whisper.cpp's file: ne lists the dimensions innermost first, as ggml does. The data
// are float16 from the source model, widened on writing where the tensor is f32.
struct GgmlTensor {
  std::string name;
  std::vector<std::int32_t> ne;
  GgmlType type{};
  std::span<const std::byte> float16_data;
};

// In the order of whisper.cpp's file header.
struct WhisperHparams {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
      n_text_layer, n_mels, ftype;
};

struct WhisperWeights {
  WhisperHparams hparams{};
  std::vector<GgmlTensor> tensors;
};

// Maps a CTranslate2 WhisperSpec model onto whisper.cpp's tensors. Every variable must be used, of
// the shape the model's dimensions imply, in float16 (integers for the scalars).
std::expected<WhisperWeights, std::string> map_whisper_weights(const Ct2Model& model);

}  // namespace quillmere::whisper_convert
