/*
 * Checks write_wav's output by reading the file back byte by byte: the 44-byte header for 16-bit
 * mono integer PCM, the little-endian samples after it, the permissions of a new file, and refusal
 * of a path that already exists. Each test gets its own directory under the system temp path,
 * named from the process id and the test name, created in SetUp and removed in TearDown, so
 * neither runs nor tests see each other's files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "audio/wav.hpp"

namespace quillmere {
namespace {

class WavFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillmere-wav-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<unsigned char> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t v = 0;
    // Builds the value from the highest address down, so bytes 10 27 00 00 give 0x2710 = 10000.
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | b[at + i];
    return v;
  }
  static std::uint16_t u16(const std::vector<unsigned char>& b, std::size_t at) {
    // Little-endian: b[at] is the low byte and b[at + 1] the high byte.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
  }

  std::filesystem::path dir_;
};

TEST_F(WavFile, OneSecondAt16kHasTheCanonicalHeader) {
  std::vector<std::int16_t> samples(16000, 0);
  samples[0] = -2;
  samples[1] = 0x1234;
  samples.back() = -32767;
  const auto path = dir_ / "one.wav";
  ASSERT_TRUE(write_wav(samples, 16000, path));

  const auto b = read(path);
  // 16000 samples at two bytes each make 32000 data bytes; with the 44-byte header that is 32044,
  // and the RIFF size at offset 4 leaves out its first eight bytes, giving 32036.
  ASSERT_EQ(b.size(), 32044u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), 32036u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 1);  // integer PCM
  EXPECT_EQ(u16(b, 22), 1);  // mono
  EXPECT_EQ(u32(b, 24), 16000u);
  // Byte rate is 16000 frames per second times 2 bytes per mono frame, 32000; block align is 2 and
  // bits per sample 16.
  EXPECT_EQ(u32(b, 28), 32000u);
  EXPECT_EQ(u16(b, 32), 2);
  EXPECT_EQ(u16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), 32000u);
  // Samples are little-endian two's complement: -2 reads back as 0xfffe, and the last one, -32767,
  // sits at 44 + 2 * 15999 = 32042 as 0x8001.
  EXPECT_EQ(u16(b, 44), 0xfffe);
  EXPECT_EQ(u16(b, 46), 0x1234);
  EXPECT_EQ(u16(b, 32042), 0x8001);
}

TEST_F(WavFile, EmptyAudioIsAHeaderInAFreshFileOnlyTheUserMayRead) {
  const auto path = dir_ / "empty.wav";
  ::umask(0);  // the mode must not depend on the umask
  const auto written = write_wav({}, 16000, path);
  ::umask(022);
  ASSERT_TRUE(written) << written.error();
  const auto b = read(path);
  ASSERT_EQ(b.size(), 44u);
  // With no samples the RIFF size is just the 36 header bytes after offset 8, and the data size is
  // 0.
  EXPECT_EQ(u32(b, 4), 36u);
  EXPECT_EQ(u32(b, 40), 0u);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WavFile, AFileOrLinkAlreadyThereIsRefusedAndLeftAlone) {
  const auto target = dir_ / "target";
  std::ofstream(target) << "someone else's file";
  const auto link = dir_ / "link.wav";
  std::filesystem::create_symlink(target, link);
  // The regular file and the symlink to it both fail with "File exists", so the writer does not
  // follow an existing link onto its target.
  for (const auto& path : {target, link}) {
    SCOPED_TRACE(path.string());
    const auto written = write_wav(std::vector<std::int16_t>(10, 1), 16000, path);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("cannot create " + path.string() + ": File exists"), std::string::npos)
        << written.error();
  }
  // The target keeps its contents and the link is still a link.
  const auto kept = read(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's file");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(WavFile, MissingDirectoryIsTheWritersError) {
  const auto path = dir_ / "absent" / "x.wav";
  const auto written = write_wav(std::vector<std::int16_t>(10, 1), 16000, path);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find(path.string()), std::string::npos) << written.error();
  EXPECT_NE(written.error().find("No such file or directory"), std::string::npos) << written.error();
  // A failed create leaves no file behind, and its error gives both the path and the system's
  // reason.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quillmere
