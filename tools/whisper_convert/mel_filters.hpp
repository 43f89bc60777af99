#pragma once

#include <vector>

namespace quillmere::whisper_convert {

constexpr int whisper_sample_rate = 16000;
constexpr int whisper_n_fft = 400;
constexpr int whisper_fft_bins = whisper_n_fft / 2 + 1;

// The mel filter bank Whisper was trained with: n_mels triangles on the Slaney mel scale from 0 Hz
// to the Nyquist frequency over the bins of a 400-point FFT at 16 kHz, each scaled to unit area
// (in Hz). Row-major: n_mels rows of whisper_fft_bins weights.
std::vector<float> mel_filters(int n_mels);

// The Slaney mel scale: linear (3 mels per 200 Hz) up to 1 kHz, logarithmic above.
double hz_to_mel(double hz);
double mel_to_hz(double mel);

}  // namespace quillmere::whisper_convert
