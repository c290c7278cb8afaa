/*
 * Maps FFmpeg's colour primaries, transfer and matrix codes to the names clips record them by, and
 * back. Each forward function is a switch whose default gives no name. Each reverse function scans
 * a fixed list of candidates through the matching forward function, so the two directions cannot
 * disagree. The order of a candidate list decides which code is written for a name that several
 * codes share.
 */
#include "MorvaneMedia/Layer/MediaAttributeMapping.h"

#include "MorvaneCore/Sequence/MediaAttributeNames.h"

namespace morvane {

namespace names = MediaAttributeNames;

std::optional<std::string> colorPrimariesName(AVColorPrimaries primaries) {
    switch (primaries) {
    case AVCOL_PRI_BT709: return std::string(names::ColorPrimaries::itu709);
    case AVCOL_PRI_BT470BG: return std::string(names::ColorPrimaries::ebu3213);
    // SMPTE 240M shares SMPTE 170M's primaries.
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: return std::string(names::ColorPrimaries::smpteC);
    case AVCOL_PRI_BT2020: return std::string(names::ColorPrimaries::itu2020);
    case AVCOL_PRI_SMPTE432: return std::string(names::ColorPrimaries::p3D65);
    case AVCOL_PRI_SMPTE431: return std::string(names::ColorPrimaries::dciP3);
    // FFmpeg calls code point 22 "EBU3213"; it is JEDEC P22, not EBU Tech 3213.
    case AVCOL_PRI_JEDEC_P22: return std::string(names::ColorPrimaries::p22);
    default: return std::nullopt;
    }
}

std::optional<std::string> transferFunctionName(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    // BT.601 uses the BT.709 curve.
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M: return std::string(names::TransferFunction::itu709);
    case AVCOL_TRC_SMPTE240M: return std::string(names::TransferFunction::smpte240M);
    case AVCOL_TRC_BT2020_10:
    // Both BT.2020 bit depths record under one name; the reverse lookup writes the 10-bit code
    // because its list has it first.
    case AVCOL_TRC_BT2020_12: return std::string(names::TransferFunction::itu2020);
    case AVCOL_TRC_SMPTE2084: return std::string(names::TransferFunction::pq);
    case AVCOL_TRC_ARIB_STD_B67: return std::string(names::TransferFunction::hlg);
    case AVCOL_TRC_LINEAR: return std::string(names::TransferFunction::linear);
    case AVCOL_TRC_IEC61966_2_1: return std::string(names::TransferFunction::sRGB);
    case AVCOL_TRC_SMPTE428: return std::string(names::TransferFunction::smpteST428);
    default: return std::nullopt;
    }
}

std::optional<std::string> yCbCrMatrixName(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return std::string(names::YCbCrMatrix::itu709);
    case AVCOL_SPC_BT470BG:
    // BT.470BG and SMPTE 170M matrices record under the same ITU-R 601 name.
    case AVCOL_SPC_SMPTE170M: return std::string(names::YCbCrMatrix::itu601);
    case AVCOL_SPC_SMPTE240M: return std::string(names::YCbCrMatrix::smpte240M);
    case AVCOL_SPC_BT2020_NCL: return std::string(names::YCbCrMatrix::itu2020);
    default: return std::nullopt;
    }
}

namespace {

// The first value in `candidates` (listed with the preferred value first
// where several share a name) whose name is `name`.
template <class Value, size_t Count>
std::optional<Value> valueNamed(std::string_view name, const Value (&candidates)[Count],
                                std::optional<std::string> (*nameOf)(Value)) {
    for (Value value : candidates) {
        // An optional string is compared with a string view: a value with no name gives nullopt,
        // which equals no name, so unnamed values are passed over.
        if (nameOf(value) == name) return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<AVColorPrimaries> colorPrimariesValue(std::string_view name) {
    // For shared names this order decides what is written: smpteC gives SMPTE 170M, not SMPTE
    // 240M.
    static constexpr AVColorPrimaries candidates[] = {
        AVCOL_PRI_BT709,    AVCOL_PRI_BT470BG,  AVCOL_PRI_SMPTE170M, AVCOL_PRI_SMPTE240M,
        AVCOL_PRI_BT2020,   AVCOL_PRI_SMPTE432, AVCOL_PRI_SMPTE431,  AVCOL_PRI_JEDEC_P22,
    };
    // Example for the smpteC name: BT.709 and BT.470BG give other names, SMPTE 170M matches and is
    // returned, and SMPTE 240M is never tried.
    return valueNamed(name, candidates, colorPrimariesName);
}

std::optional<AVColorTransferCharacteristic> transferFunctionValue(std::string_view name) {
    // BT.709 precedes SMPTE 170M, so the itu709 name writes back as BT.709.
    static constexpr AVColorTransferCharacteristic candidates[] = {
        AVCOL_TRC_BT709,     AVCOL_TRC_SMPTE170M,    AVCOL_TRC_SMPTE240M, AVCOL_TRC_BT2020_10,
        AVCOL_TRC_BT2020_12, AVCOL_TRC_SMPTE2084,    AVCOL_TRC_ARIB_STD_B67, AVCOL_TRC_LINEAR,
        AVCOL_TRC_IEC61966_2_1, AVCOL_TRC_SMPTE428,
    };
    return valueNamed(name, candidates, transferFunctionName);
}

std::optional<AVColorSpace> yCbCrMatrixValue(std::string_view name) {
    // SMPTE 170M precedes BT.470BG, so the itu601 name writes back as SMPTE 170M.
    static constexpr AVColorSpace candidates[] = {
        AVCOL_SPC_BT709, AVCOL_SPC_SMPTE170M, AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE240M, AVCOL_SPC_BT2020_NCL,
    };
    return valueNamed(name, candidates, yCbCrMatrixName);
}

} // namespace morvane
