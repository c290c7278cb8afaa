#pragma once

#include <string_view>

namespace morvane {

// The names under which colour attributes and codecs are recorded for a clip.
// They are the names the recordings' own platform gives them, so stored
// metadata, the HDR test and the colour comparison keep one meaning whichever
// media library measured the file; the media layer maps its own values onto
// these and nothing else.
namespace MediaAttributeNames {

namespace ColorPrimaries {
inline constexpr std::string_view itu709 = "ITU_R_709_2";
inline constexpr std::string_view itu2020 = "ITU_R_2020";
inline constexpr std::string_view ebu3213 = "EBU_3213";
inline constexpr std::string_view smpteC = "SMPTE_C";
inline constexpr std::string_view p3D65 = "P3_D65";
inline constexpr std::string_view dciP3 = "DCI_P3";
inline constexpr std::string_view p22 = "P22";
} // namespace ColorPrimaries

namespace TransferFunction {
inline constexpr std::string_view itu709 = "ITU_R_709_2";
inline constexpr std::string_view smpte240M = "SMPTE_240M_1995";
inline constexpr std::string_view itu2020 = "ITU_R_2020";
inline constexpr std::string_view linear = "Linear";
inline constexpr std::string_view sRGB = "IEC_sRGB";
inline constexpr std::string_view hlg = "ITU_R_2100_HLG";
inline constexpr std::string_view pq = "SMPTE_ST_2084_PQ";
inline constexpr std::string_view smpteST428 = "SMPTE_ST_428_1";
} // namespace TransferFunction

namespace YCbCrMatrix {
inline constexpr std::string_view itu709 = "ITU_R_709_2";
inline constexpr std::string_view itu601 = "ITU_R_601_4";
inline constexpr std::string_view smpte240M = "SMPTE_240M_1995";
inline constexpr std::string_view itu2020 = "ITU_R_2020";
} // namespace YCbCrMatrix

// Four-character codec codes.
namespace Codec {
inline constexpr std::string_view h264 = "avc1";
inline constexpr std::string_view hevc = "hvc1";
inline constexpr std::string_view hevcParameterSetsInBand = "hev1";
inline constexpr std::string_view proRes422 = "apcn";
inline constexpr std::string_view proRes4444 = "ap4h";
} // namespace Codec

} // namespace MediaAttributeNames

} // namespace morvane
