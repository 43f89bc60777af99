#include "whisper_weights.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>

#include "text.hpp"

namespace quillmere::whisper_convert {
namespace {

constexpr std::string_view whisper_spec = "WhisperSpec";
constexpr std::uint32_t whisper_spec_revision = 3;
constexpr std::int32_t ggml_ftype_f16 = 1;
constexpr std::int64_t ct2_activation_gelu = 3;

using Dims = std::vector<std::uint32_t>;

std::string show(const Dims& dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) text += concat(i ? ", " : "", dims[i]);
  return text + "]";
}

// The number of layers under prefix ("encoder/layer_"): one more than the highest index used.
std::uint32_t count_layers(const Ct2Model& model, std::string_view prefix) {
  std::uint32_t layers = 0;
  for (const auto& [name, variable] : model.variables) {
    if (!name.starts_with(prefix)) continue;
    std::uint32_t index = 0;
    const char* first = name.data() + prefix.size();
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), index);
    if (error == std::errc{} && end != first && *end == '/') layers = std::max(layers, index + 1);
  }
  return layers;
}

class Mapper {
 public:
  explicit Mapper(const Ct2Model& model) : model_(model) {}

  std::expected<WhisperWeights, std::string> run() {
    if (model_.spec != whisper_spec || model_.revision != whisper_spec_revision) {
      return std::unexpected(concat("model.bin holds ", model_.spec, " revision ", model_.revision, ", not ",
                                    whisper_spec, " revision ", whisper_spec_revision));
    }
    if (!read_dimensions()) return std::unexpected(error_);
    check_architecture();
    encoder();
    decoder();
    check_aliases();
    check_all_used();
    if (!error_.empty()) return std::unexpected(error_);
    return WhisperWeights{hparams_, std::move(tensors_)};
  }

 private:
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  const Ct2Variable* find(const std::string& name) {
    const auto it = model_.variables.find(name);
    if (it == model_.variables.end()) {
      fail(concat("model.bin has no variable '", name, "'"));
      return nullptr;
    }
    used_.insert(name);
    return &it->second;
  }

  // A float16 variable of exactly the given shape.
  const Ct2Variable* weight(const std::string& name, const Dims& dims) {
    const Ct2Variable* variable = find(name);
    if (!variable) return nullptr;
    if (variable->dims != dims) {
      fail(concat(name, " has shape ", show(variable->dims), ", expected ", show(dims)));
      return nullptr;
    }
    if (variable->type != Ct2Type::float16) {
      fail(concat(name, " is ", ct2_type_name(variable->type), ", expected float16"));
      return nullptr;
    }
    return variable;
  }

  std::int64_t scalar(const std::string& name, Ct2Type type) {
    const Ct2Variable* variable = find(name);
    if (!variable) return 0;
    if (!variable->dims.empty() || variable->type != type) {
      fail(concat(name, " is a ", ct2_type_name(variable->type), " ", show(variable->dims), ", expected a ",
                  ct2_type_name(type), " scalar"));
      return 0;
    }
    const auto data = model_.data(*variable);
    if (type == Ct2Type::int8) return static_cast<std::int8_t>(data[0]);
    std::int16_t value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
  }

  // The leading dimensions of a variable whose shape defines the model's sizes.
  std::optional<Dims> shape_of(const std::string& name, std::size_t rank) {
    const auto it = model_.variables.find(name);
    if (it == model_.variables.end()) {
      fail(concat("model.bin has no variable '", name, "'"));
      return std::nullopt;
    }
    if (it->second.dims.size() != rank || std::ranges::find(it->second.dims, 0U) != it->second.dims.end()) {
      fail(concat(name, " has shape ", show(it->second.dims), ", expected ", rank, " non-zero dimensions"));
      return std::nullopt;
    }
    return it->second.dims;
  }

  bool read_dimensions() {
    const auto conv1 = shape_of("encoder/conv1/weight", 3);
    const auto audio_positions = shape_of("encoder/position_encodings/encodings", 2);
    const auto embeddings = shape_of("decoder/embeddings/weight", 2);
    const auto text_positions = shape_of("decoder/position_encodings/encodings", 2);
    if (!conv1 || !audio_positions || !embeddings || !text_positions) return false;
    state_ = (*conv1)[0];
    mels_ = (*conv1)[1];
    if ((*embeddings)[1] != state_) {
      fail(concat("the decoder is ", (*embeddings)[1], " wide and the encoder ", state_,
                  "; whisper.cpp needs them equal"));
      return false;
    }
    const auto audio_heads = scalar("encoder/num_heads", Ct2Type::int16);
    const auto text_heads = scalar("decoder/num_heads", Ct2Type::int16);
    for (const auto heads : {audio_heads, text_heads}) {
      if (error_.empty() && (heads <= 0 || state_ % static_cast<std::uint64_t>(heads) != 0)) {
        fail(concat(heads, " attention heads do not divide the model's width ", state_));
      }
    }
    encoder_layers_ = count_layers(model_, "encoder/layer_");
    decoder_layers_ = count_layers(model_, "decoder/layer_");
    if (error_.empty() && (encoder_layers_ == 0 || decoder_layers_ == 0)) {
      fail(concat("model.bin has ", encoder_layers_, " encoder and ", decoder_layers_, " decoder layers"));
    }
    const auto i32 = [](std::uint64_t value) { return static_cast<std::int32_t>(value); };
    hparams_ = {.n_vocab = i32((*embeddings)[0]),
                .n_audio_ctx = i32((*audio_positions)[0]),
                .n_audio_state = i32(state_),
                .n_audio_head = i32(static_cast<std::uint64_t>(audio_heads)),
                .n_audio_layer = i32(encoder_layers_),
                .n_text_ctx = i32((*text_positions)[0]),
                .n_text_state = i32(state_),
                .n_text_head = i32(static_cast<std::uint64_t>(text_heads)),
                .n_text_layer = i32(decoder_layers_),
                .n_mels = i32(mels_),
                .ftype = ggml_ftype_f16};
    return error_.empty();
  }

  // The decoder settings whisper.cpp's fixed graph assumes.
  void check_architecture() {
    struct Setting {
      const char* name;
      Ct2Type type;
      std::int64_t value;
    };
    for (const Setting& setting :
         {Setting{"decoder/activation", Ct2Type::int8, ct2_activation_gelu},
          Setting{"decoder/pre_norm", Ct2Type::int8, 1}, Setting{"decoder/alibi", Ct2Type::int8, 0},
          Setting{"decoder/scale_embeddings", Ct2Type::int8, 0},
          Setting{"decoder/start_from_zero_embedding", Ct2Type::int8, 0}}) {
      const auto value = scalar(setting.name, setting.type);
      if (error_.empty() && value != setting.value) {
        fail(concat(setting.name, " is ", value, "; whisper.cpp runs ", setting.value, " only"));
      }
    }
    // Used by CTranslate2 for word timestamps; whisper.cpp keeps its own table.
    scalar("decoder/alignment_heads", Ct2Type::int16);
    scalar("decoder/alignment_layer", Ct2Type::int16);
  }

  void add(std::string name, std::vector<std::int32_t> ne, GgmlType type, std::span<const std::byte> data) {
    tensors_.push_back({std::move(name), std::move(ne), type, data});
  }

  // A [rows, columns] matrix (or [rows] vector) as whisper.cpp's [columns, rows].
  void copy(const std::string& from, const std::string& to, const Dims& dims, GgmlType type) {
    const Ct2Variable* variable = weight(from, dims);
    if (!variable) return;
    std::vector<std::int32_t> ne(dims.rbegin(), dims.rend());
    add(to, std::move(ne), type, model_.data(*variable));
  }

  void layer_norm(const std::string& from, const std::string& to) {
    copy(from + "/gamma", to + ".weight", {state_}, GgmlType::f32);
    copy(from + "/beta", to + ".bias", {state_}, GgmlType::f32);
  }

  void linear(const std::string& from, const std::string& to, std::uint32_t rows, std::uint32_t columns) {
    copy(from + "/weight", to + ".weight", {rows, columns}, GgmlType::f16);
    copy(from + "/bias", to + ".bias", {rows}, GgmlType::f32);
  }

  // A fused projection of stacked d x d blocks; names[i] receives block i. Whisper's key projection
  // has no bias: CTranslate2 stores zeros for it, and a bias on the key would only shift each
  // query's scores by a constant, which softmax ignores.
  void split(const std::string& from, const std::string& to, const std::vector<std::string>& names) {
    const auto parts = static_cast<std::uint32_t>(names.size());
    const Ct2Variable* weights = weight(from + "/weight", {parts * state_, state_});
    const Ct2Variable* biases = weight(from + "/bias", {parts * state_});
    if (!weights || !biases) return;
    const std::size_t block = std::size_t{state_} * state_ * 2, bias_block = std::size_t{state_} * 2;
    const auto d = static_cast<std::int32_t>(state_);
    for (std::size_t i = 0; i < names.size(); ++i) {
      add(concat(to, ".", names[i], ".weight"), {d, d}, GgmlType::f16, model_.data(*weights).subspan(i * block, block));
      if (names[i] == "key") continue;
      add(concat(to, ".", names[i], ".bias"), {d}, GgmlType::f32,
          model_.data(*biases).subspan(i * bias_block, bias_block));
    }
  }

  void feed_forward(const std::string& from, const std::string& to) {
    layer_norm(from + "/layer_norm", to + ".mlp_ln");
    linear(from + "/linear_0", to + ".mlp.0", 4 * state_, state_);
    linear(from + "/linear_1", to + ".mlp.2", state_, 4 * state_);
  }

  void self_attention(const std::string& from, const std::string& to) {
    layer_norm(from + "/layer_norm", to + ".attn_ln");
    split(from + "/linear_0", to + ".attn", {"query", "key", "value"});
    linear(from + "/linear_1", to + ".attn.out", state_, state_);
  }

  void encoder() {
    copy("encoder/position_encodings/encodings", "encoder.positional_embedding",
         {static_cast<std::uint32_t>(hparams_.n_audio_ctx), state_}, GgmlType::f32);
    const auto d = static_cast<std::int32_t>(state_);
    for (const auto& [conv, inputs] : {std::pair{"conv1", mels_}, std::pair{"conv2", state_}}) {
      copy(concat("encoder/", conv, "/weight"), concat("encoder.", conv, ".weight"), {state_, inputs, 3},
           GgmlType::f16);
      // whisper.cpp adds the conv bias as a [1, d] tensor.
      if (const Ct2Variable* bias = weight(concat("encoder/", conv, "/bias"), {state_})) {
        add(concat("encoder.", conv, ".bias"), {1, d}, GgmlType::f32, model_.data(*bias));
      }
    }
    layer_norm("encoder/layer_norm", "encoder.ln_post");
    for (std::uint32_t i = 0; i < encoder_layers_; ++i) {
      const std::string from = concat("encoder/layer_", i), to = concat("encoder.blocks.", i);
      feed_forward(from + "/ffn", to);
      self_attention(from + "/self_attention", to);
    }
  }

  void decoder() {
    copy("decoder/position_encodings/encodings", "decoder.positional_embedding",
         {static_cast<std::uint32_t>(hparams_.n_text_ctx), state_}, GgmlType::f32);
    copy("decoder/embeddings/weight", "decoder.token_embedding.weight",
         {static_cast<std::uint32_t>(hparams_.n_vocab), state_}, GgmlType::f16);
    layer_norm("decoder/layer_norm", "decoder.ln");
    for (std::uint32_t i = 0; i < decoder_layers_; ++i) {
      const std::string from = concat("decoder/layer_", i), to = concat("decoder.blocks.", i);
      feed_forward(from + "/ffn", to);
      self_attention(from + "/self_attention", to);
      layer_norm(from + "/attention/layer_norm", to + ".cross_attn_ln");
      linear(from + "/attention/linear_0", to + ".cross_attn.query", state_, state_);
      split(from + "/attention/linear_1", to + ".cross_attn", {"key", "value"});
      linear(from + "/attention/linear_2", to + ".cross_attn.out", state_, state_);
    }
  }

  // whisper.cpp computes the logits with the token embeddings, so the output projection must be them.
  void check_aliases() {
    const std::string projection = "decoder/projection/weight", embeddings = "decoder/embeddings/weight";
    for (const auto& [alias, target] : model_.aliases) {
      if (alias != projection) fail(concat("model.bin has an unknown alias '", alias, "'"));
    }
    const auto it = model_.aliases.find(projection);
    if (it == model_.aliases.end() || it->second != embeddings) {
      fail(concat(projection, " must be an alias of ", embeddings));
    }
  }

  void check_all_used() {
    for (const auto& [name, variable] : model_.variables) {
      if (!used_.contains(name)) {
        fail(concat("model.bin has an unknown variable '", name, "' ", show(variable.dims)));
      }
    }
  }

  const Ct2Model& model_;
  std::set<std::string> used_;
  std::vector<GgmlTensor> tensors_;
  WhisperHparams hparams_{};
  std::uint32_t state_ = 0, mels_ = 0, encoder_layers_ = 0, decoder_layers_ = 0;
  std::string error_;
};

}  // namespace

std::expected<WhisperWeights, std::string> map_whisper_weights(const Ct2Model& model) { return Mapper(model).run(); }

}  // namespace quillmere::whisper_convert
