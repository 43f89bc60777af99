#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "convert.hpp"
#include "ggml_file.hpp"
#include "ggml_writer.hpp"
#include "mel_filters.hpp"
#include "synthetic_model.hpp"

namespace quillmere::whisper_convert {
namespace {

using testing::GgmlFile;
using testing::make_synthetic_model;
using testing::SyntheticModel;
constexpr auto d = static_cast<std::int32_t>(SyntheticModel::state);

using ByteChange = std::function<void(std::vector<std::byte>&)>;

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillmere-convert-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the model as `parts` files of model.bin, with its vocabulary and config, and converts it.
  std::expected<ConvertSummary, std::string> convert_model(const SyntheticModel& model, std::size_t parts = 1,
                                                           const ByteChange& change = {}) {
    auto bytes = model.serialise();
    if (change) change(bytes);
    ConvertRequest request{
        .model_parts = {}, .config = dir_ / "config.json", .vocabulary = dir_ / "vocabulary.txt", .output = output()};
    const std::size_t part_size = bytes.size() / parts + 1;
    for (std::size_t part = 0; part < parts; ++part) {
      request.model_parts.push_back(dir_ / ("model.bin.part" + std::to_string(part)));
      std::ofstream out(request.model_parts.back(), std::ios::binary);
      const std::size_t start = std::min(bytes.size(), part * part_size);
      out.write(reinterpret_cast<const char*>(bytes.data() + start),
                static_cast<std::streamsize>(std::min(part_size, bytes.size() - start)));
    }
    std::ofstream vocabulary(request.vocabulary, std::ios::binary);
    for (const auto& line : model.vocabulary) vocabulary << line << '\n';
    vocabulary.close();
    std::ofstream(request.config) << model.config.dump();
    return convert(request);
  }

  GgmlFile converted(const SyntheticModel& model, std::size_t parts = 1) {
    const auto summary = convert_model(model, parts);
    EXPECT_TRUE(summary) << summary.error();
    auto file = testing::read_ggml_file(output());
    EXPECT_TRUE(file) << "the output does not read back";
    return file.value_or(GgmlFile{});
  }

  std::vector<char> output_bytes() const {
    std::ifstream in(output(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path output() const { return dir_ / "ggml-model.bin"; }

 private:
  std::filesystem::path dir_;
};

std::vector<std::byte> widened(std::span<const std::byte> halves) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < halves.size(); i += 2) {
    std::uint16_t half = 0;
    std::memcpy(&half, halves.data() + i, 2);
    const float value = float16_to_float32(half);
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
  }
  return out;
}

std::span<const std::byte> rows(const SyntheticModel& model, const std::string& name, std::size_t first,
                                std::size_t count) {
  const auto& variable = model.variables.at(name);
  const std::size_t row_bytes = variable.dims.size() > 1 ? std::size_t{variable.dims[1]} * 2 : 2;
  return std::span(variable.data).subspan(first * row_bytes, count * row_bytes);
}

TEST_F(ConvertTest, WritesHparamsFiltersAndRawTokenBytes) {
  struct Case {
    bool multilingual;
    std::int32_t n_vocab;
    std::size_t ordinary_tokens;
  };
  for (const Case& c : {Case{true, 51865, 50257}, Case{false, 51864, 50256}}) {
    SCOPED_TRACE(c.multilingual ? "multilingual" : "English only");
    const auto file = converted(make_synthetic_model(c.multilingual), 2);
    EXPECT_EQ(file.magic, 0x67676d6cU);
    EXPECT_EQ(file.hparams, (std::vector<std::int32_t>{c.n_vocab, 6, d, 2, 1, 5, d, 2, 1, 4, 1}));

    EXPECT_EQ(file.filter_mels, 4);
    EXPECT_EQ(file.filter_bins, 201);
    EXPECT_EQ(file.filters, mel_filters(4));

    ASSERT_EQ(file.tokens.size(), c.ordinary_tokens);
    for (std::size_t byte = 0; byte < 256; ++byte) {
      ASSERT_EQ(file.tokens[byte], std::string(1, static_cast<char>(byte))) << "token " << byte;
    }
    EXPECT_EQ(file.tokens[300], " w300");
    EXPECT_EQ(file.tokens.back(), c.multilingual ? "" : " w50255");
  }
}

TEST_F(ConvertTest, WritesWhisperCppsTensorsWithTheirShapesAndTypes) {
  const auto file = converted(make_synthetic_model(true));
  std::vector<std::string> expected = {"encoder.positional_embedding",
                                       "encoder.conv1.weight",
                                       "encoder.conv1.bias",
                                       "encoder.conv2.weight",
                                       "encoder.conv2.bias",
                                       "encoder.ln_post.weight",
                                       "encoder.ln_post.bias",
                                       "decoder.positional_embedding",
                                       "decoder.token_embedding.weight",
                                       "decoder.ln.weight",
                                       "decoder.ln.bias"};
  for (const std::string block : {"encoder.blocks.0", "decoder.blocks.0"}) {
    for (const char* part :
         {"mlp_ln.weight", "mlp_ln.bias", "mlp.0.weight", "mlp.0.bias", "mlp.2.weight", "mlp.2.bias", "attn_ln.weight",
          "attn_ln.bias", "attn.query.weight", "attn.query.bias", "attn.key.weight", "attn.value.weight",
          "attn.value.bias", "attn.out.weight", "attn.out.bias"}) {
      expected.push_back(block + "." + part);
    }
  }
  for (const char* part : {"cross_attn_ln.weight", "cross_attn_ln.bias", "cross_attn.query.weight",
                           "cross_attn.query.bias", "cross_attn.key.weight", "cross_attn.value.weight",
                           "cross_attn.value.bias", "cross_attn.out.weight", "cross_attn.out.bias"}) {
    expected.push_back(std::string("decoder.blocks.0.") + part);
  }
  std::vector<std::string> names = file.tensor_order;
  std::ranges::sort(names);
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);

  struct Case {
    const char* name;
    std::vector<std::int32_t> ne;
    std::int32_t type;  // 0 f32, 1 f16
  };
  const Case cases[] = {
      {"encoder.positional_embedding", {d, 6}, 0},
      {"encoder.conv1.weight", {3, 4, d}, 1},
      {"encoder.conv1.bias", {1, d}, 0},
      {"encoder.conv2.weight", {3, d, d}, 1},
      {"encoder.conv2.bias", {1, d}, 0},
      {"encoder.ln_post.weight", {d}, 0},
      {"encoder.blocks.0.mlp.0.weight", {d, 4 * d}, 1},
      {"encoder.blocks.0.mlp.0.bias", {4 * d}, 0},
      {"encoder.blocks.0.mlp.2.weight", {4 * d, d}, 1},
      {"encoder.blocks.0.attn.key.weight", {d, d}, 1},
      {"encoder.blocks.0.attn.value.bias", {d}, 0},
      {"decoder.positional_embedding", {d, 5}, 0},
      {"decoder.token_embedding.weight", {d, 51865}, 1},
      {"decoder.blocks.0.cross_attn.out.weight", {d, d}, 1},
      {"decoder.blocks.0.cross_attn_ln.bias", {d}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(file.tensors.contains(c.name));
    EXPECT_EQ(file.tensors.at(c.name).ne, c.ne);
    EXPECT_EQ(file.tensors.at(c.name).type, c.type);
  }
}

TEST_F(ConvertTest, SplitsFusedProjectionsAndDropsTheKeyBias) {
  const auto model = make_synthetic_model(true);
  const auto file = converted(model);
  struct Case {
    std::string tensor, variable;
    std::size_t block;
    bool f32;
  };
  const std::string self = "encoder/layer_0/self_attention/linear_0", cross = "decoder/layer_0/attention/linear_1";
  const Case cases[] = {
      {"encoder.blocks.0.attn.query.weight", self + "/weight", 0, false},
      {"encoder.blocks.0.attn.key.weight", self + "/weight", 1, false},
      {"encoder.blocks.0.attn.value.weight", self + "/weight", 2, false},
      {"encoder.blocks.0.attn.query.bias", self + "/bias", 0, true},
      {"encoder.blocks.0.attn.value.bias", self + "/bias", 2, true},
      {"decoder.blocks.0.cross_attn.key.weight", cross + "/weight", 0, false},
      {"decoder.blocks.0.cross_attn.value.weight", cross + "/weight", 1, false},
      {"decoder.blocks.0.cross_attn.value.bias", cross + "/bias", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tensor);
    const auto source = rows(model, c.variable, c.block * SyntheticModel::state, SyntheticModel::state);
    const auto expected = c.f32 ? widened(source) : std::vector<std::byte>(source.begin(), source.end());
    EXPECT_EQ(file.tensors.at(c.tensor).data, expected);
  }
  const auto query = rows(model, "decoder/layer_0/attention/linear_0/weight", 0, SyntheticModel::state);
  EXPECT_EQ(file.tensors.at("decoder.blocks.0.cross_attn.query.weight").data,
            std::vector<std::byte>(query.begin(), query.end()));
  for (const char* key_bias :
       {"encoder.blocks.0.attn.key.bias", "decoder.blocks.0.attn.key.bias", "decoder.blocks.0.cross_attn.key.bias"}) {
    EXPECT_FALSE(file.tensors.contains(key_bias)) << key_bias;
  }
}

TEST_F(ConvertTest, SameModelGivesTheSameBytesHoweverItIsSplit) {
  const auto model = make_synthetic_model(true);
  ASSERT_TRUE(convert_model(model, 1));
  const auto whole = output_bytes();
  ASSERT_TRUE(convert_model(model, 3));
  EXPECT_EQ(output_bytes(), whole);
  ASSERT_TRUE(convert_model(model, 1));
  EXPECT_EQ(output_bytes(), whole);
}

TEST_F(ConvertTest, RefusesWhatWhisperCppCouldNotRun) {
  using testing::float16_variable;
  using testing::scalar_variable;
  using Change = std::function<void(SyntheticModel&)>;
  struct Case {
    const char* what;
    Change change;
    std::string error;
    ByteChange change_bytes = {};
  };
  const std::string fused = "encoder/layer_0/self_attention/linear_0/bias";
  const Case cases[] = {
      {"another format version", [](auto& m) { m.version = 5; }, "format version 5"},
      {"not a CTranslate2 file at all",
       {},
       "format version",
       [](auto& bytes) { std::memcpy(bytes.data(), "PK\3\4", 4); }},
      {"another spec", [](auto& m) { m.spec = "TransformerSpec"; },
       "holds TransformerSpec revision 3, not WhisperSpec"},
      {"another spec revision", [](auto& m) { m.revision = 2; }, "WhisperSpec revision 2"},
      {"cut in the aliases", {}, "truncated", [](auto& bytes) { bytes.resize(bytes.size() - 5); }},
      {"cut in a variable", {}, "truncated", [](auto& bytes) { bytes.resize(bytes.size() / 2); }},
      {"bytes after the aliases",
       {},
       "3 bytes after its last alias",
       [](auto& bytes) { bytes.insert(bytes.end(), 3, std::byte{0}); }},
      {"a variable missing", [](auto& m) { m.variables.erase("decoder/layer_0/ffn/linear_1/bias"); },
       "no variable 'decoder/layer_0/ffn/linear_1/bias'"},
      {"a layer half there",
       [](auto& m) { m.variables["decoder/layer_1/ffn/layer_norm/gamma"] = float16_variable({8}, 90); },
       "no variable 'decoder/layer_1/"},
      {"a bias of the wrong length", [](auto& m) { m.variables["encoder/conv1/bias"] = float16_variable({7}, 91); },
       "encoder/conv1/bias has shape [7], expected [8]"},
      {"a weight in float32",
       [](auto& m) {
         auto& v = m.variables["encoder/layer_0/ffn/linear_0/weight"];
         v.type = Ct2Type::float32;
         v.data.resize(v.data.size() * 2);
       },
       "encoder/layer_0/ffn/linear_0/weight is float32, expected float16"},
      {"an unknown data type", [](auto& m) { m.variables["encoder/conv1/bias"].type = static_cast<Ct2Type>(9); },
       "unknown data type 9"},
      {"a variable left over", [](auto& m) { m.variables["encoder/layer_0/extra/weight"] = float16_variable({8}, 92); },
       "unknown variable 'encoder/layer_0/extra/weight'"},
      {"a decoder wider than the encoder",
       [](auto& m) {
         m.variables["decoder/embeddings/weight"] = float16_variable({51865, 16}, 93);
       },
       "the decoder is 16 wide and the encoder 8"},
      {"a feed-forward layer not 4 x wide",
       [](auto& m) {
         m.variables["encoder/layer_0/ffn/linear_0/weight"] = float16_variable({24, 8}, 94);
       },
       "encoder/layer_0/ffn/linear_0/weight has shape [24, 8], expected [32, 8]"},
      {"a fused projection without the value", [&](auto& m) { m.variables[fused] = float16_variable({16}, 95); },
       fused + " has shape [16], expected [24]"},
      {"heads that do not divide the width",
       [](auto& m) { m.variables["encoder/num_heads"] = scalar_variable(Ct2Type::int16, 3); },
       "3 attention heads do not divide the model's width 8"},
      {"heads of the wrong type",
       [](auto& m) { m.variables["decoder/num_heads"] = scalar_variable(Ct2Type::int32, 2); },
       "decoder/num_heads is a int32 [], expected a int16 scalar"},
      {"another activation", [](auto& m) { m.variables["decoder/activation"] = scalar_variable(Ct2Type::int8, 0); },
       "decoder/activation is 0; whisper.cpp runs 3 only"},
      {"an alias to nothing",
       [](auto& m) {
         m.aliases = {{"decoder/projection/weight", "decoder/nothing"}};
       },
       "points at 'decoder/nothing'"},
      {"no output projection", [](auto& m) { m.aliases.clear(); },
       "decoder/projection/weight must be an alias of decoder/embeddings/weight"},
      {"an unknown alias", [](auto& m) { m.aliases.emplace_back("encoder/other", "encoder/conv1/bias"); },
       "unknown alias 'encoder/other'"},
      {"a token short", [](auto& m) { m.vocabulary.pop_back(); },
       "vocabulary.txt has 51864 tokens, the model's embeddings 51865"},
      {"special tokens out of place", [](auto& m) { std::swap(m.vocabulary[50257], m.vocabulary[50258]); },
       "has '<|startoftranscript|>' at token 50257; whisper.cpp expects '<|endoftext|>' there"},
      {"a language missing", [](auto& m) { m.vocabulary[50300] = "<|translate|>"; },
       "'<|translate|>' at token 50300, where whisper.cpp expects a language"},
      {"a token not in byte-level form", [](auto& m) { m.vocabulary[300] = "a\tb"; },
       "token 300: token 'a\tb' has a character at byte 1 outside the byte-level alphabet"},
      {"a config without lang_ids", [](auto& m) { m.config.erase("lang_ids"); }, "config.json has no list 'lang_ids'"},
      {"lang_ids naming another token", [](auto& m) { m.config["lang_ids"].push_back(50257); },
       "lang_ids holds 50257, not a language token"},
      {"lang_ids short of a language", [](auto& m) { m.config["lang_ids"].erase(98); },
       "lang_ids are not the 99 tokens after <|startoftranscript|>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = make_synthetic_model(true);
    if (c.change) c.change(model);
    std::filesystem::remove(output());
    const auto summary = convert_model(model, 1, c.change_bytes);
    ASSERT_FALSE(summary);
    EXPECT_NE(summary.error().find(c.error), std::string::npos) << summary.error();
    EXPECT_FALSE(std::filesystem::exists(output()));
  }
}

TEST(Float16, WidensEveryKindOfHalfExactly) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  const Case cases[] = {
      {0x0000, 0.0F},     {0x3C00, 1.0F},     {0xC000, -2.0F},      {0x3555, 0.333251953125F}, {0x7BFF, 65504.0F},
      {0x0400, 0x1p-14F}, {0x0001, 0x1p-24F}, {0x03FF, 0x3FFp-24F}, {0x8001, -0x1p-24F},       {0x0200, 0x1p-15F},
  };
  for (const Case& c : cases) EXPECT_EQ(float16_to_float32(c.half), c.value) << std::hex << c.half;
  EXPECT_TRUE(std::signbit(float16_to_float32(0x8000)));
  EXPECT_EQ(float16_to_float32(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_EQ(float16_to_float32(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(float16_to_float32(0x7E00)));
}

}  // namespace
}  // namespace quillmere::whisper_convert
