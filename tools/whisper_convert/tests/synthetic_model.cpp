#include "synthetic_model.hpp"

#include <cstring>

namespace quillmere::whisper_convert::testing {
namespace {

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else {
    out.push_back(static_cast<char>(0xC0U | (code_point >> 6U)));
    out.push_back(static_cast<char>(0x80U | (code_point & 0x3FU)));
  }
}

template <typename T>
void put(std::vector<std::byte>& out, T value) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void put_string(std::vector<std::byte>& out, const std::string& text) {
  put(out, static_cast<std::uint16_t>(text.size() + 1));
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  out.insert(out.end(), bytes, bytes + text.size());
  out.push_back(std::byte{0});
}

std::string language_code(std::size_t index) {
  return {static_cast<char>('a' + index / 26), static_cast<char>('a' + index % 26)};
}

std::vector<std::string> synthetic_vocabulary(bool multilingual) {
  const std::size_t end_of_text = multilingual ? 50257 : 50256, languages = 99;
  std::vector<std::string> lines;
  for (std::size_t id = 0; id < end_of_text; ++id) {
    if (id < 256) {
      lines.push_back(encode_byte_level(std::string(1, static_cast<char>(id))));
    } else if (multilingual && id == end_of_text - 1) {
      lines.emplace_back();  // the multilingual vocabularies have an empty token there
    } else {
      lines.push_back(encode_byte_level(" w" + std::to_string(id)));
    }
  }
  lines.emplace_back("<|endoftext|>");
  lines.emplace_back("<|startoftranscript|>");
  for (std::size_t i = 0; i < languages; ++i) lines.push_back("<|" + language_code(i) + "|>");
  for (const char* token :
       {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>", "<|notimestamps|>"}) {
    lines.emplace_back(token);
  }
  for (int step = 0; step <= 1500; ++step) {
    lines.push_back("<|" + std::to_string(step / 50) + "." + (step % 50 < 5 ? "0" : "") +
                    std::to_string(step % 50 * 2) + "|>");
  }
  return lines;
}

nlohmann::json synthetic_config(bool multilingual) {
  const std::size_t start_of_transcript = multilingual ? 50258 : 50257;
  nlohmann::json lang_ids = nlohmann::json::array();
  // As the real English-only model's config, which leaves out <|en|>.
  for (std::size_t i = multilingual ? 1 : 2; i <= 99; ++i) lang_ids.push_back(start_of_transcript + i);
  return {{"lang_ids", lang_ids}, {"suppress_ids_begin", {220, start_of_transcript - 1}}};
}

}  // namespace

std::string encode_byte_level(std::string_view bytes) {
  const auto printable = [](unsigned byte) {
    return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
  };
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    unsigned code_point = byte;
    if (!printable(byte)) {
      code_point = 256;
      for (unsigned before = 0; before < byte; ++before) code_point += printable(before) ? 0U : 1U;
    }
    append_utf8(text, code_point);
  }
  return text;
}

SyntheticVariable float16_variable(std::vector<std::uint32_t> dims, std::uint32_t seed) {
  std::size_t elements = 1;
  for (const auto dim : dims) elements *= dim;
  SyntheticVariable variable{std::move(dims), Ct2Type::float16, {}};
  for (std::size_t i = 0; i < elements; ++i) {
    // Finite halves (below the exponent of inf and NaN), of both signs.
    put(variable.data, static_cast<std::uint16_t>(((seed * 7919U + i * 104729U) % 0xF800U) & 0xBBFFU));
  }
  return variable;
}

SyntheticVariable scalar_variable(Ct2Type type, std::int64_t value) {
  SyntheticVariable variable{{}, type, {}};
  if (type == Ct2Type::int8) put(variable.data, static_cast<std::int8_t>(value));
  if (type == Ct2Type::int16) put(variable.data, static_cast<std::int16_t>(value));
  if (type == Ct2Type::int32) put(variable.data, static_cast<std::int32_t>(value));
  return variable;
}

SyntheticModel make_synthetic_model(bool multilingual) {
  constexpr auto d = SyntheticModel::state;
  SyntheticModel model;
  model.vocabulary = synthetic_vocabulary(multilingual);
  model.config = synthetic_config(multilingual);
  auto& v = model.variables;
  std::uint32_t seed = 0;
  const auto float16 = [&](std::vector<std::uint32_t> dims) { return float16_variable(std::move(dims), ++seed); };
  const auto layer_norm = [&](const std::string& prefix) {
    v[prefix + "/gamma"] = float16({d});
    v[prefix + "/beta"] = float16({d});
  };
  const auto linear = [&](const std::string& prefix, std::uint32_t rows, std::uint32_t columns) {
    v[prefix + "/weight"] = float16({rows, columns});
    v[prefix + "/bias"] = float16({rows});
  };
  const auto common_layer = [&](const std::string& prefix) {
    layer_norm(prefix + "/self_attention/layer_norm");
    linear(prefix + "/self_attention/linear_0", 3 * d, d);
    linear(prefix + "/self_attention/linear_1", d, d);
    layer_norm(prefix + "/ffn/layer_norm");
    linear(prefix + "/ffn/linear_0", 4 * d, d);
    linear(prefix + "/ffn/linear_1", d, 4 * d);
  };
  v["encoder/conv1/weight"] = float16({d, SyntheticModel::mels, 3});
  v["encoder/conv1/bias"] = float16({d});
  v["encoder/conv2/weight"] = float16({d, d, 3});
  v["encoder/conv2/bias"] = float16({d});
  v["encoder/position_encodings/encodings"] = float16({SyntheticModel::audio_ctx, d});
  v["encoder/num_heads"] = scalar_variable(Ct2Type::int16, SyntheticModel::heads);
  common_layer("encoder/layer_0");
  layer_norm("encoder/layer_norm");

  v["decoder/embeddings/weight"] = float16({static_cast<std::uint32_t>(model.vocabulary.size()), d});
  v["decoder/position_encodings/encodings"] = float16({SyntheticModel::text_ctx, d});
  v["decoder/num_heads"] = scalar_variable(Ct2Type::int16, SyntheticModel::heads);
  v["decoder/activation"] = scalar_variable(Ct2Type::int8, 3);
  v["decoder/pre_norm"] = scalar_variable(Ct2Type::int8, 1);
  v["decoder/alibi"] = scalar_variable(Ct2Type::int8, 0);
  v["decoder/scale_embeddings"] = scalar_variable(Ct2Type::int8, 0);
  v["decoder/start_from_zero_embedding"] = scalar_variable(Ct2Type::int8, 0);
  v["decoder/alignment_heads"] = scalar_variable(Ct2Type::int16, 1);
  v["decoder/alignment_layer"] = scalar_variable(Ct2Type::int16, -1);
  common_layer("decoder/layer_0");
  layer_norm("decoder/layer_0/attention/layer_norm");
  linear("decoder/layer_0/attention/linear_0", d, d);
  linear("decoder/layer_0/attention/linear_1", 2 * d, d);
  linear("decoder/layer_0/attention/linear_2", d, d);
  layer_norm("decoder/layer_norm");
  model.aliases = {{"decoder/projection/weight", "decoder/embeddings/weight"}};
  return model;
}

std::vector<std::byte> SyntheticModel::serialise() const {
  std::vector<std::byte> out;
  put(out, version);
  put_string(out, spec);
  put(out, revision);
  put(out, static_cast<std::uint32_t>(variables.size()));
  for (const auto& [name, variable] : variables) {
    put_string(out, name);
    put(out, static_cast<std::uint8_t>(variable.dims.size()));
    for (const auto dim : variable.dims) put(out, dim);
    put(out, static_cast<std::uint8_t>(variable.type));
    put(out, static_cast<std::uint32_t>(variable.data.size()));
    out.insert(out.end(), variable.data.begin(), variable.data.end());
  }
  put(out, static_cast<std::uint32_t>(aliases.size()));
  for (const auto& [alias, target] : aliases) {
    put_string(out, alias);
    put_string(out, target);
  }
  return out;
}

}  // namespace quillmere::whisper_convert::testing
