#pragma once
// The ten colour-filter-array formats of one depth, which the engine reads and
// writes as mono data of that depth: X(CFA_RBGG##depth) ...

// clang-format off
#define PELLIX_CFA_FORMATS(X, depth) \
    X(CFA_RBGG##depth) X(CFA_BRGG##depth) X(CFA_GGRB##depth) X(CFA_GGBR##depth) \
    X(CFA4by1_WBGR##depth) X(CFA4by1_RGBW##depth) X(CFA1by2_RB##depth) X(CFA1by2_BR##depth) \
    X(CFA2by1_WB##depth) X(CFA2by1_BW##depth)
// clang-format on

// One switch label per named format.
#define PELLIX_CASE_OF(name) case ::Pellix::PixelFormatCode::name:
